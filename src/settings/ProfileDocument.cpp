#include "ProfileDocument.h"

#include "text/Codepage.h"

namespace settings {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// Blanks and tabs off both ends, as the profile functions trim names and values.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The name of a section header line, or nothing when the line is no header.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    std::size_t end = 0;
    while (end < line.size() && line[end] != ']') {
        end += text::IsAnsiLeadByte(static_cast<unsigned char>(line[end])) ? 2 : 1;
    }
    return TrimBlanks(line.substr(0, std::min(end, line.size())));
}

struct KeyLine {
    std::string_view name;
    std::string_view value;
};

// The key and value of a line inside a section, or nothing when it holds none.
std::optional<KeyLine> SplitKeyLine(std::string_view line) {
    const std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return KeyLine{TrimBlanks(trimmed.substr(0, eq)), TrimBlanks(trimmed.substr(eq + 1))};
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::string EncodeValue(std::string_view value) {
    std::string text(value.substr(0, value.find('\0')));
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    const bool readingWouldChangeIt =
        !text.empty() &&
        (IsBlank(text.front()) || IsBlank(text.back()) ||
         (text.size() >= 2 && IsQuote(text.front()) && text.back() == text.front()));
    return readingWouldChangeIt ? '"' + text + '"' : text;
}

}  // namespace

ProfileDocument ProfileDocument::Parse(std::string_view bytes) {
    ProfileDocument doc;
    bool eolSeen = false;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        Line line;
        if (end == std::string_view::npos) {
            line.text = std::string(bytes.substr(pos));
            pos = bytes.size();
        } else {
            line.text = std::string(bytes.substr(pos, end - pos));
            if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') {
                line.eol = Eol::CrLf;
                pos = end + 2;
            } else {
                line.eol = bytes[end] == '\r' ? Eol::Cr : Eol::Lf;
                pos = end + 1;
            }
            if (!eolSeen) {
                doc.newLineEol_ = line.eol;
                eolSeen = true;
            }
        }

        if (const auto name = SectionName(line.text)) {
            const std::size_t index = doc.sections_.size();
            doc.sectionIndex_.emplace(text::FoldAnsiName(*name), index);
            doc.sections_.push_back(Section{std::move(line), {}, {}, 0});
            continue;
        }
        if (doc.sections_.empty()) {
            doc.preamble_.push_back(std::move(line));
            continue;
        }
        Section& section = doc.sections_.back();
        if (const auto key = SplitKeyLine(line.text)) {
            section.keys.emplace(text::FoldAnsiName(key->name), section.body.size());
            section.afterLastKey = section.body.size() + 1;
        }
        section.body.push_back(std::move(line));
    }
    return doc;
}

std::optional<std::string_view> ProfileDocument::Find(std::string_view section,
                                                      std::string_view key) const {
    const auto s = sectionIndex_.find(text::FoldAnsiName(section));
    if (s == sectionIndex_.end()) return std::nullopt;
    const Section& found = sections_[s->second];
    const auto k = found.keys.find(text::FoldAnsiName(key));
    if (k == found.keys.end()) return std::nullopt;
    return Unquote(SplitKeyLine(found.body[k->second].text)->value);
}

void ProfileDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string encoded = EncodeValue(value);
    std::string foldedSection = text::FoldAnsiName(section);
    std::string foldedKey = text::FoldAnsiName(key);

    const auto s = sectionIndex_.find(foldedSection);
    if (s == sectionIndex_.end()) {
        if (Line* last = LastLine(); last != nullptr && last->eol == Eol::None) {
            last->eol = newLineEol_;
        }
        Section added;
        added.header = Line{"[" + std::string(section) + "]", newLineEol_};
        added.body.push_back(Line{std::string(key) + "=" + encoded, newLineEol_});
        added.keys.emplace(std::move(foldedKey), 0);
        added.afterLastKey = 1;
        sectionIndex_.emplace(std::move(foldedSection), sections_.size());
        sections_.push_back(std::move(added));
        return;
    }

    Section& target = sections_[s->second];
    if (const auto k = target.keys.find(foldedKey); k != target.keys.end()) {
        Line& line = target.body[k->second];
        line.text = std::string(SplitKeyLine(line.text)->name) + "=" + encoded;
        return;
    }
    // Only non-key lines follow the insertion point, so no key index moves.
    Line& before = target.afterLastKey == 0 ? target.header : target.body[target.afterLastKey - 1];
    if (before.eol == Eol::None) before.eol = newLineEol_;
    // The new line ends as the one before it: a lone CR of the file's first
    // line end would join an empty LF line after it into one CRLF, and the
    // file would lose that line.
    target.body.insert(target.body.begin() + static_cast<std::ptrdiff_t>(target.afterLastKey),
                       Line{std::string(key) + "=" + encoded, before.eol});
    target.keys.emplace(std::move(foldedKey), target.afterLastKey);
    ++target.afterLastKey;
}

std::vector<std::string> ProfileDocument::Keys(std::string_view section) const {
    std::vector<std::string> names;
    const auto s = sectionIndex_.find(text::FoldAnsiName(section));
    if (s == sectionIndex_.end()) return names;
    const Section& found = sections_[s->second];
    for (std::size_t i = 0; i < found.body.size(); ++i) {
        const auto key = SplitKeyLine(found.body[i].text);
        if (!key) continue;
        const auto first = found.keys.find(text::FoldAnsiName(key->name));
        if (first != found.keys.end() && first->second == i) names.emplace_back(key->name);
    }
    return names;
}

void ProfileDocument::Remove(std::string_view section, std::string_view key) {
    const auto s = sectionIndex_.find(text::FoldAnsiName(section));
    if (s == sectionIndex_.end()) return;
    Section& found = sections_[s->second];
    const auto k = found.keys.find(text::FoldAnsiName(key));
    if (k == found.keys.end()) return;
    found.body.erase(found.body.begin() + static_cast<std::ptrdiff_t>(k->second));
    IndexKeys(found);
}

// The section's key index and insertion point, from its lines as they stand.
void ProfileDocument::IndexKeys(Section& section) {
    section.keys.clear();
    section.afterLastKey = 0;
    for (std::size_t i = 0; i < section.body.size(); ++i) {
        if (const auto key = SplitKeyLine(section.body[i].text)) {
            section.keys.emplace(text::FoldAnsiName(key->name), i);
            section.afterLastKey = i + 1;
        }
    }
}

ProfileDocument::Line* ProfileDocument::LastLine() {
    if (sections_.empty()) return preamble_.empty() ? nullptr : &preamble_.back();
    Section& last = sections_.back();
    return last.body.empty() ? &last.header : &last.body.back();
}

std::string ProfileDocument::Serialize() const {
    std::size_t size = 0;
    const auto measure = [&size](const Line& line) { size += line.text.size() + 2; };
    for (const Line& line : preamble_)
        measure(line);
    for (const Section& section : sections_) {
        measure(section.header);
        for (const Line& line : section.body)
            measure(line);
    }
    std::string out;
    out.reserve(size);
    const auto append = [&out](const Line& line) {
        out += line.text;
        switch (line.eol) {
            case Eol::None:
                break;
            case Eol::CrLf:
                out += "\r\n";
                break;
            case Eol::Lf:
                out += '\n';
                break;
            case Eol::Cr:
                out += '\r';
                break;
        }
    };
    for (const Line& line : preamble_)
        append(line);
    for (const Section& section : sections_) {
        append(section.header);
        for (const Line& line : section.body)
            append(line);
    }
    return out;
}

}  // namespace settings

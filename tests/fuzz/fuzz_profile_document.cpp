// The settings file's reader and writer: one key written into any file text,
// by raw code-page bytes (as PrivateProfile writes them) or by text converted
// to CP932 (as the settings module writes it).
//
// Input: a flag byte, then section, key and value separated by 0x1F, then the
// file text. Flag bit 0: the names and the value are UTF-8 text converted to
// CP932; bit 1: they are UTF-16 text instead (lone surrogates included).
#include "FuzzSupport.h"

#include "settings/ProfileDocument.h"
#include "text/Codepage.h"

#include <QString>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using settings::ProfileDocument;

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Bytes of the file's code page from text, as the settings module converts it.
std::string Converted(std::string_view field, bool utf16) {
    QString text;
    if (utf16) {
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(field.data()),
                                  static_cast<qsizetype>(field.size() / 2));
    } else {
        text = QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size()));
    }
    std::string ansi = text::ToAnsi(text);
    // The conversion keeps what it can hold: converting back and again gives the same bytes.
    FUZZ_CHECK(text::ToAnsi(text::FromAnsi(ansi)) == ansi);
    return ansi;
}

// A name the program could use: a name the file format can hold at all. The
// writer takes names as given; these are the ones that read back as written.
bool UsableName(std::string_view name, bool section) {
    if (name.empty() || Trim(name) != name) return false;
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (text::IsAnsiLeadByte(c)) {
            if (i + 1 == name.size()) return false;  // a lone lead byte takes the next one
            ++i;
            continue;
        }
        if (section && c == ']') return false;
    }
    if (!section &&
        (name.front() == '[' || name.front() == ';' || name.find('=') != std::string_view::npos)) {
        return false;
    }
    return true;
}

// The value as the writer documents it: cut at a NUL, CR and LF as blanks.
std::string AsWritten(std::string_view value) {
    std::string text(value.substr(0, value.find('\0')));
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

struct Line {
    std::string_view text;
    std::string_view eol;
};

std::vector<Line> Lines(std::string_view bytes) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.push_back({bytes.substr(pos), {}});
            break;
        }
        const std::size_t eolLength = bytes.substr(end, 2) == "\r\n" ? 2 : 1;
        lines.push_back({bytes.substr(pos, end - pos), bytes.substr(end, eolLength)});
        pos = end + eolLength;
    }
    return lines;
}

// Section and key names to look up: anything in the file that looks like one.
std::vector<std::pair<std::string, std::string>> Probes(std::string_view file,
                                                        std::string_view section,
                                                        std::string_view key) {
    std::vector<std::string> sections{std::string(section)};
    std::vector<std::string> keys{std::string(key)};
    for (const Line& line : Lines(file)) {
        const std::string_view t = Trim(line.text);
        if (t.starts_with('[')) {
            sections.emplace_back(Trim(t.substr(1, t.find(']') - 1)));
        } else if (const std::size_t eq = t.find('='); eq != std::string_view::npos) {
            keys.emplace_back(Trim(t.substr(0, eq)));
        }
    }
    constexpr std::size_t kMost = 6;
    sections.resize(std::min(sections.size(), kMost));
    keys.resize(std::min(keys.size(), kMost));
    std::vector<std::pair<std::string, std::string>> probes;
    for (const std::string& s : sections) {
        for (const std::string& k : keys)
            probes.emplace_back(s, k);
    }
    return probes;
}

bool SameLine(const Line& a, const Line& b) {
    return a.text == b.text && a.eol == b.eol;
}

// What the write did to the lines: none but the key's own line changed, or one
// key line was added inside the file, or a header and a key line at its end.
// A line that was last may have gained a line end.
void CheckOnlyTheKeyLineChanged(std::string_view before, std::string_view after, bool hadKey) {
    const std::vector<Line> a = Lines(before);
    const std::vector<Line> b = Lines(after);
    FUZZ_CHECK(b.size() >= a.size());
    const std::size_t added = b.size() - a.size();
    FUZZ_CHECK(hadKey ? added == 0 : (added == 1 || added == 2));
    std::size_t head = 0;
    while (head < a.size() &&
           (SameLine(a[head], b[head]) ||
            (head + 1 == a.size() && a[head].eol.empty() && a[head].text == b[head].text))) {
        ++head;
    }
    std::size_t tail = 0;
    while (tail < a.size() - head && SameLine(a[a.size() - 1 - tail], b[b.size() - 1 - tail]))
        ++tail;
    const std::size_t changedBefore = a.size() - head - tail;
    const std::size_t changedAfter = b.size() - head - tail;
    if (hadKey) {
        FUZZ_CHECK(changedBefore <= 1 && changedAfter == changedBefore);
    } else {
        FUZZ_CHECK(changedBefore == 0 && changedAfter == added);
        if (added == 2) FUZZ_CHECK(tail == 0 && b[b.size() - 2].text.starts_with('['));
    }
}

bool SameName(std::string_view a, std::string_view b) {
    return text::FoldAnsiName(a) == text::FoldAnsiName(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Fields fields(data, size);
    const std::uint8_t flags = fields.Byte();
    std::string section(fields.Next());
    std::string key(fields.Next());
    std::string value(fields.Next());
    const std::string_view file = fields.Rest();
    if (flags & 3) {
        const bool utf16 = (flags & 2) != 0;
        section = Converted(section, utf16);
        key = Converted(key, utf16);
        value = Converted(value, utf16);
    }

    // Reading and writing back unchanged gives the file byte for byte.
    const ProfileDocument original = ProfileDocument::Parse(file);
    FUZZ_CHECK(original.Serialize() == file);
    const auto probes = Probes(file, section, key);
    std::vector<std::optional<std::string_view>> before;
    for (const auto& [s, k] : probes)
        before.push_back(original.Find(s, k));
    if (!UsableName(section, true) || !UsableName(key, false)) return 0;

    ProfileDocument doc = ProfileDocument::Parse(file);
    doc.Set(section, key, value);
    const std::string expected = AsWritten(value);
    const std::optional<std::string_view> inMemory = doc.Find(section, key);
    FUZZ_CHECK(inMemory && *inMemory == expected);

    const std::string written = doc.Serialize();
    const ProfileDocument reread = ProfileDocument::Parse(written);
    const std::optional<std::string_view> readBack = reread.Find(section, key);
    FUZZ_CHECK(readBack && *readBack == expected);
    FUZZ_CHECK(reread.Serialize() == written);
    CheckOnlyTheKeyLineChanged(file, written, original.Find(section, key).has_value());

    for (std::size_t i = 0; i < probes.size(); ++i) {
        const auto& [s, k] = probes[i];
        if (SameName(s, section) && SameName(k, key)) continue;
        FUZZ_CHECK(reread.Find(s, k) == before[i]);
        FUZZ_CHECK(doc.Find(s, k) == before[i]);
    }

    // Writing the same value again changes nothing.
    doc.Set(section, key, value);
    FUZZ_CHECK(doc.Serialize() == written);

    // The settings module reads a value through a 256-byte buffer.
    const std::size_t kept = text::AnsiPrefixLength(written, 255);
    FUZZ_CHECK(kept <= 255 && kept <= written.size());
    FUZZ_CHECK(kept == written.size() || kept >= 254);
    (void)text::FromAnsi(value);
    return 0;
}

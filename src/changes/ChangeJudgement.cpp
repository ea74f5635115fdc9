#include "ChangeJudgement.h"

#include <QString>

#include <algorithm>
#include <optional>

namespace changes {
namespace {

bool IsAsciiBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A normalized line with each run of digits as one "0": two lines match as
// rules match exactly when their shapes are equal, for a digit run stays a
// run (the characters around it are no digits).
std::string ShapeOf(std::string_view line) {
    std::string shape;
    shape.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        if (IsDigit(line[i])) {
            shape += '0';
            while (i < line.size() && IsDigit(line[i]))
                ++i;
        } else {
            shape += line[i++];
        }
    }
    return shape;
}

// The lines of a text as the judgement compares them, one at a time: empty
// lines and those a rule matches left out. It counts the lines it saw, so
// that a text without any tells itself from one whose lines all are ignored.
class Lines {
public:
    Lines(std::string_view text, const IgnoreRules& rules) : rest_(text), rules_(rules) {}

    std::optional<std::string> Next() {
        while (!done_) {
            const std::size_t end = rest_.find('\n');
            const std::string_view raw = rest_.substr(0, end);
            if (end == std::string_view::npos) {
                done_ = true;
            } else {
                rest_.remove_prefix(end + 1);
            }
            std::string line = NormalizedLine(raw);
            if (line.empty()) continue;
            ++seen_;
            if (rules_.Ignores(line)) continue;
            return line;
        }
        return std::nullopt;
    }
    int Seen() const { return seen_; }

private:
    std::string_view rest_;
    const IgnoreRules& rules_;
    bool done_ = false;
    int seen_ = 0;
};

enum class Texts { Same, Differ, Unknown };

// Whether the text has anything but ASCII blanks and line ends.
bool HasLine(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return !IsAsciiBlank(c) && c != '\n'; });
}

Texts CompareTexts(const TextView& accepted, const TextView& latest, const IgnoreRules& rules) {
    if (accepted.text == latest.text) {
        if (!HasLine(latest.text)) return Texts::Unknown;
    } else {
        Lines before(accepted.text, rules);
        Lines after(latest.text, rules);
        for (;;) {
            const std::optional<std::string> a = before.Next();
            const std::optional<std::string> b = after.Next();
            if (!a && !b) break;
            if (a != b) return Texts::Differ;
        }
        // Texts without a line say nothing of the page (one its scripts write, say).
        if (before.Seen() == 0 && after.Seen() == 0) return Texts::Unknown;
    }
    if (accepted.cut != latest.cut) return Texts::Differ;
    // Equal as far as both were kept: what lies beyond is not known.
    if (accepted.cut) return Texts::Unknown;
    return Texts::Same;
}

}  // namespace

std::string NormalizedLine(std::string_view utf8Line) {
    const bool ascii = std::all_of(utf8Line.begin(), utf8Line.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        // Qt's blanks, U+3000 and the no-break space among them, collapse as ASCII ones do.
        return QString::fromUtf8(utf8Line.data(), static_cast<qsizetype>(utf8Line.size()))
            .normalized(QString::NormalizationForm_KC)
            .simplified()
            .toStdString();
    }
    std::string line;
    line.reserve(utf8Line.size());
    bool blank = false;
    for (const char c : utf8Line) {
        if (IsAsciiBlank(c)) {
            blank = !line.empty();
            continue;
        }
        if (blank) line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

IgnoreRules::IgnoreRules(const QStringList& rules) {
    for (const QString& rule : rules)
        Add(rule.toStdString());
}

bool IgnoreRules::Add(std::string_view utf8Line) {
    std::string line = NormalizedLine(utf8Line);
    if (line.empty() || !shapes_.insert(ShapeOf(line)).second) return false;
    rules_.push_back(std::move(line));
    return true;
}

bool IgnoreRules::Ignores(std::string_view normalizedLine) const {
    return !shapes_.empty() && shapes_.contains(ShapeOf(normalizedLine));
}

QStringList IgnoreRules::Rules() const {
    QStringList rules;
    rules.reserve(Count());
    for (const std::string& rule : rules_)
        rules << QString::fromStdString(rule);
    return rules;
}

Verdict JudgeChange(const PageMeasurement& measured, std::int64_t storedSize,
                    const TextView* accepted, const IgnoreRules& rules) {
    if (measured.failed) return Verdict::Failed;
    const bool sizeMoved = measured.size != storedSize;
    const Texts texts = measured.text != nullptr && accepted != nullptr
                            ? CompareTexts(*accepted, *measured.text, rules)
                            : Texts::Unknown;
    switch (texts) {
        case Texts::Differ:
            return Verdict::Changed;
        case Texts::Same:
            return sizeMoved ? Verdict::SameText : Verdict::Unchanged;
        case Texts::Unknown:
            break;
    }
    return sizeMoved ? Verdict::Changed : Verdict::Unchanged;
}

}  // namespace changes

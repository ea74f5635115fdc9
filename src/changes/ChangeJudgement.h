#pragma once

#include "changes/PageText.h"

#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace changes {

// One line of a page's text as the judgement compares it: Unicode NFKC
// (full-width digits and letters as their plain forms), runs of blanks as one
// blank, none at either end.
std::string NormalizedLine(std::string_view utf8Line);

// The lines a user taught the program to pass over on one page. Each rule is a
// normalized line; it matches every normalized line that equals it except in
// its runs of ASCII digits, each of which may be any run of digits. Matched by
// comparing the lines' shapes, never run as a pattern.
class IgnoreRules {
public:
    IgnoreRules() = default;
    // Rules as kept: each is normalized again, empty and repeated ones dropped.
    explicit IgnoreRules(const QStringList& rules);

    // A rule for each line (a changed line of the page's text); false when
    // every line was matched by a rule already, or empty.
    bool Add(std::string_view utf8Line);
    bool Ignores(std::string_view normalizedLine) const;

    int Count() const { return static_cast<int>(rules_.size()); }
    bool Empty() const { return rules_.empty(); }
    // The rules in the order they were taught, to keep.
    QStringList Rules() const;

private:
    std::vector<std::string> rules_;          // normalized, UTF-8
    std::unordered_set<std::string> shapes_;  // each with its digit runs as one "0"
};

// What one measurement of a page found, as the judgement takes it.
struct PageMeasurement {
    // No answer, a refused connection, a certificate not verified, a status of
    // 400 or more, too large, an address that is not measured.
    bool failed = false;
    std::int64_t size = 0;
    // The readable text of the body; none when it gives no text (not text, or
    // a mode that reads no body).
    const TextView* text = nullptr;
};

enum class Verdict {
    Unchanged,
    Changed,   // listed, and accepting it stores its size and text
    SameText,  // the size moved but the text did not: not listed, the stored size stays
    Failed,    // listed apart from the changes; accepting it stores nothing
};

// Whether a page changed since its user accepted it. With an accepted text and
// a text of the body, the texts decide, normalized and without the lines the
// rules match, whatever the size says; otherwise (no accepted text, a body of
// no text, texts with no line at all, texts equal up to where both were cut)
// the size decides.
Verdict JudgeChange(const PageMeasurement& measured, std::int64_t storedSize,
                    const TextView* accepted, const IgnoreRules& rules);

}  // namespace changes

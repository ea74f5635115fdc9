#pragma once

#include "changes/PageText.h"

#include <QString>

#include <string_view>
#include <vector>

namespace changes {

// One line of the comparison of two texts.
struct DiffLine {
    enum class Kind { Same, Removed, Added };
    Kind kind = Kind::Same;
    std::string_view text;  // into the compared texts
    // The marker of a text cut at its limit, not a line of the page.
    bool cut = false;

    bool operator==(const DiffLine&) const = default;
};

// The lines of the accepted and the latest text compared: every line of both in
// order, unchanged ones once, removed ones before the added ones that replace
// them. A cut text ends with its marker line, which compares like a line, so a
// cut that appears or goes away shows as a change. The texts must outlive it.
class TextDiff {
public:
    TextDiff(const PageText& before, const PageText& after);

    const std::vector<DiffLine>& Lines() const { return lines_; }
    bool Changed() const { return added_ > 0 || removed_ > 0; }
    int Added() const { return added_; }
    int Removed() const { return removed_; }

private:
    std::vector<DiffLine> lines_;
    int added_ = 0;
    int removed_ = 0;
};

// A removed and an added line of one change that are one line edited.
struct LinePair {
    std::size_t removed;  // index into the change's removed lines
    std::size_t added;    // index into its added lines

    bool operator==(const LinePair&) const = default;
};

// How alike two lines are, from 0 to 1: twice the characters they share in
// order over the characters of both (the ratio the common diff tools use).
double Similarity(std::string_view a, std::string_view b);

// Lines are one line edited when at least this alike.
inline constexpr double kPairingRatio = 0.5;
// A change with more lines than this on either side is shown without pairs.
inline constexpr std::size_t kMostPairedLines = 50;

// The removed and the added lines of one change, paired where a removed line
// and an added one are alike (Similarity at least kPairingRatio): the pairs in
// the order of both sides, chosen so that together they are as alike as can
// be. Lines in no pair were removed or added whole.
std::vector<LinePair> PairLines(const std::vector<std::string_view>& removed,
                                const std::vector<std::string_view>& added);

// A piece of a changed passage, compared word by word.
struct WordPiece {
    QString text;
    bool changed = false;  // removed from the old passage, or added in the new one

    bool operator==(const WordPiece&) const = default;
};

// The removed and the added lines of one change, compared word by word (words
// as Unicode parts them: a run of letters or digits, one ideograph, one kana
// run, a blank, a mark). Line ends are "\n" pieces. A passage too long to compare
// word by word comes back whole, as changed.
struct WordDiff {
    std::vector<WordPiece> removed;
    std::vector<WordPiece> added;
};
WordDiff CompareWords(const std::vector<std::string_view>& removed,
                      const std::vector<std::string_view>& added);

}  // namespace changes

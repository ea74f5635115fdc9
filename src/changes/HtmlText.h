#pragma once

// The parts of the page text builder that its tests and benchmarks reach into.

#include "changes/PageText.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace changes {

// Gathers text into lines up to a limit: in collapsing mode blanks become one,
// lines are trimmed and empty ones dropped; characters that are not text
// (controls) are left out in both modes.
class LineBuilder {
public:
    explicit LineBuilder(std::size_t limit) : limit_(limit) {}

    // Text of a page: blanks collapse; in preformatted text a line end ends the line.
    void Text(std::string_view utf8, bool preformatted = false);
    // A blank between two pieces of a line, as between table cells.
    void Blank() { blank_ = true; }
    // Ends the line, if it has anything on it.
    void Break() { lineEnd_ = lineOpen_; }
    // Text kept as it is, with its line ends made '\n'.
    void Verbatim(std::string_view utf8);

    bool Full() const { return full_; }
    void MarkCut() { cut_ = full_ = true; }

    // Where the lines stand, to take back what came after.
    struct Mark {
        std::size_t size;
        bool lineOpen, blank, lineEnd, carriageReturn, full, cut;
    };
    Mark Marked() const {
        return {out_.size(), lineOpen_, blank_, lineEnd_, carriageReturn_, full_, cut_};
    }
    void Rewind(const Mark& mark) {
        out_.resize(mark.size);
        lineOpen_ = mark.lineOpen;
        blank_ = mark.blank;
        lineEnd_ = mark.lineEnd;
        carriageReturn_ = mark.carriageReturn;
        full_ = mark.full;
        cut_ = mark.cut;
    }
    PageText Take() { return PageText{std::move(out_), cut_}; }

private:
    void Append(std::string_view characters);
    void AppendVerbatim(std::string_view characters);
    void MakeRoom(std::size_t more);

    std::size_t limit_;
    std::string out_;
    bool lineOpen_ = false;        // the line has text
    bool blank_ = false;           // a blank is due before the line's next character
    bool lineEnd_ = false;         // a line end is due before the next character
    bool carriageReturn_ = false;  // verbatim text's last character was a CR
    bool full_ = false;
    bool cut_ = false;
};

// The text of HTML markup that arrives in pieces, parsed chunk by chunk.
class HtmlText {
public:
    HtmlText(LineBuilder& lines, const MarkupLimits& limits, ParseCost& cost)
        : lines_(lines), limits_(limits), cost_(cost) {
        // A chunk must hold a whole tag besides the one it starts in.
        limits_.chunkTags = std::max<std::size_t>(limits_.chunkTags, 3);
    }

    // Reads on from where another reader stopped: the markup taken next is read
    // after `context` (the open elements written again), as a chunk after the last;
    // `bytes` and `tags` of the page have been worked on. Before the first Take.
    void Continue(std::string context, bool standards, std::size_t bytes, std::size_t tags);
    void Take(std::string_view utf8);
    void Finish();
    // No more markup is worked on.
    bool Done() const { return done_ || lines_.Full(); }

private:
    struct Parse;

    // Counts the tags of the first take bytes; true when the chunk ends after
    // the '<' at take - 1 (take then says so).
    bool ScanTags(std::string_view utf8, std::size_t& take);
    void ParseChunk(bool last);
    void Restart(std::size_t at, std::string prefix);

    LineBuilder& lines_;
    MarkupLimits limits_;
    ParseCost& cost_;
    std::string buffer_;            // the context written again, then the markup not yet final
    std::size_t prefixLength_ = 0;  // of the context
    std::size_t tags_ = 0;          // '<' in the markup not yet final
    std::size_t tagWeight_ = 0;     // of the tags since the chunk began
    bool inTag_ = false;            // the markup taken so far ends inside a start tag
    bool tagOpened_ = false;        // ... just after a '<'
    bool wordInTag_ = false;        // ... inside a word of it
    std::size_t totalBytes_ = 0;
    std::size_t totalTags_ = 0;
    bool started_ = false;     // a chunk has been parsed
    bool standards_ = false;   // the document is not in quirks mode
    bool pageHidden_ = false;  // its html or body element is hidden
    bool done_ = false;
};

}  // namespace changes

#pragma once

#include "text/TextSink.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace changes {

// The readable text of a page: what a browser shows of it, one line per block,
// lines separated by '\n'.
struct PageText {
    std::string text;  // UTF-8
    // Only the start of the page's text is here: the text went beyond kMaxTextBytes,
    // or its markup beyond what is parsed. Shown as a marker after the last line.
    bool cut = false;

    bool operator==(const PageText&) const = default;
};

// A text where it stands, in a file's bytes or a PageText, not copied, and when it was taken.
struct TextView {
    std::string_view text;
    bool cut = false;
    std::int64_t taken = 0;
    // The same text, whenever it was taken.
    bool operator==(const TextView& other) const { return text == other.text && cut == other.cut; }
};

// The most text kept of one page.
inline constexpr std::size_t kMaxTextBytes = 4u << 20;

// Whether the bytes are strict UTF-8: no overlongs, surrogates, code points
// beyond U+10FFFF or sequences cut short.
bool IsUtf8(std::string_view bytes);

// How many bytes of the UTF-8 text are kept when it is cut to at most
// maxBytes: the most that end at a character boundary.
std::size_t CutLength(std::string_view utf8, std::size_t maxBytes = kMaxTextBytes);

// How much of a page's markup is worked on. The HTML parser takes a whole
// buffer and its time grows with the square of the nesting depth, so the markup
// is parsed in chunks of bounded size and tag count, each continuing the last
// with its open elements written again; the totals bound a page's work.
// The parser copies every open formatting element, attributes and all, at each
// new block, so a chunk is bounded by the weight of its tags too: their bytes,
// and kAttributeWeight for each attribute (each word inside a tag).
struct MarkupLimits {
    std::size_t chunkBytes = 256u << 10;
    std::size_t chunkTags = 512;  // '<' characters in one chunk, at least 3
    std::size_t chunkTagWeight = 16u << 10;
    std::size_t totalBytes = 16u << 20;
    std::size_t totalTags = 1u << 19;
    std::size_t textBytes = kMaxTextBytes;
    // Markup is read by the streamed reader, which hands what it does not read
    // itself to the tree-building one; false: the tree-building reader reads it all.
    bool streamed = true;
};

// What the parser cost for one page, for the benchmarks.
inline constexpr std::size_t kAttributeWeight = 16;

struct ParseCost {
    std::size_t chunks = 0;
    std::size_t peakParserBytes = 0;  // the most memory the parser held at once
    bool treeBuilt = false;           // the tree-building reader read some of the markup
};

// Builds a page's text from its decoded body as the body streams in (hand it to
// the body's text::TextDecoder as its text sink). The Content-Type decides:
// HTML and XHTML are parsed as HTML; other text types stay as they are, with
// their line ends made '\n'; images, sound, video, fonts, PDF, archives and
// application/octet-stream give no text; a missing or other type is sniffed as a browser
// does, as HTML when it begins with an HTML tag, as no text when its start has
// bytes only binary data has, else as plain text.
//
// From HTML, the text is what a browser with scripts shows: scripts, styles,
// comments, templates, noscript (shown only without scripts), head and title,
// iframe and media fallbacks, ruby parentheses and elements marked hidden are
// dropped; blocks, rows, list items and <br> end lines; table cells are parted
// by a blank; runs of blanks (no-break spaces too) become one and lines are
// trimmed, empty lines dropped; in pre, textarea and listing the line ends stay.
class PageTextBuilder final : public text::TextSink {
public:
    explicit PageTextBuilder(std::string_view contentType, const MarkupLimits& limits = {});
    ~PageTextBuilder() override;
    PageTextBuilder(const PageTextBuilder&) = delete;
    PageTextBuilder& operator=(const PageTextBuilder&) = delete;

    void Take(std::string_view utf8) override;
    bool Full() const override;
    void Cut() override;

    // The body has ended. Once only.
    PageText Finish();
    // After Finish: whether the body was read as text at all. A body of another
    // type (an image, a PDF) gives an empty text that says nothing of the page.
    bool GaveText() const;

    const ParseCost& Cost() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace changes

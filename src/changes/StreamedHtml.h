#pragma once

// The reader of HTML that most pages go through: a tokenizer and the part of
// the tree building that decides a page's text, building no tree.

#include "changes/HtmlText.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace changes {

// Reads HTML as it streams in with the HTML standard's tokenizer and those of
// its tree-building rules that decide which elements are open around a text
// (so whether it is shown, preformatted, in a block or a cell), keeping only
// the stack of open elements: its time is a scan's, its memory that stack and
// an unfinished token. Markup whose reading needs the whole tree building
// (misnested formatting, text moved out of a table, foreign content, forms
// closed out of order, a reference it does not know ...) is handed, from that
// token on, to the tree-building reader, with the open elements written before
// it as between two of its chunks; that reader then reads the rest of the page.
class StreamedHtmlText {
public:
    StreamedHtmlText(LineBuilder& lines, const MarkupLimits& limits, ParseCost& cost);

    void Take(std::string_view utf8);
    void Finish();
    bool Done() const;
    // Whether the rest of the page went to the tree-building reader (for tests and benchmarks).
    bool HandedOver() const { return handedOver_; }

    enum class Tag : std::uint8_t;
    enum class Mode : std::uint8_t;

private:
    enum class Lexer : std::uint8_t;
    struct Open {
        Tag tag;
        bool dropped;  // it or an element around it is not shown
        bool pre;      // its text keeps its line ends
        bool hidden;   // marked hidden itself
        bool unknown;  // a name the tree-building reader does not know, which it takes all as one
        bool foreign;  // an element of SVG
        std::string name;  // of an element the reader does not know by its tag, or of SVG
    };
    struct Token;

    // What the context of a handing on is made of: the open elements up to depth.
    struct ContextState {
        std::size_t depth;
        Mode mode;
        bool framesetOk;
        bool skipNewline;
        std::vector<Tag> closedFormatting;  // written as closed, to be opened again
    };
    // Reads what it can of `in`; the bytes it could not read yet stay for the next piece.
    std::size_t Read(std::string_view in, bool atEnd);
    std::size_t ReadTokens(std::string_view in, bool atEnd);
    void KeepRegion();
    void StopKeeping();
    // Each reads from in[i]; false when the token needs more bytes, or the page was handed on.
    bool ReadText(std::string_view in, std::size_t& i, bool atEnd);
    // Passes a line end that is not text at in[i]; true when it did.
    bool SkipLineEnd(std::string_view in, std::size_t& i);
    bool ReadMarkup(std::string_view in, std::size_t& i, bool atEnd);
    bool ReadReference(std::string_view in, std::size_t& i, bool atEnd);
    bool ReadRawText(std::string_view in, std::size_t& i, bool atEnd);
    bool ReadScript(std::string_view in, std::size_t& i, bool atEnd);
    bool ReadComment(std::string_view in, std::size_t& i, bool atEnd);
    // Reads a start or end tag (token.end says which) from its '<' at in[i] by the
    // tokenizer's rules into token; the index after its '>', or npos when `in`
    // ends inside it.
    static std::size_t ReadTag(std::string_view in, std::size_t i, Token& token);
    // The end tag of a script, style, title or text area at in[i]: the element closes.
    bool CloseText(std::string_view in, std::size_t& i);

    // The tree building, for each kind of token; false when the page is handed on.
    bool Characters(std::string_view text, bool fromReference = false);
    bool StartTag(const Token& token);
    bool EndTag(const Token& token);
    bool StartTagInBody(const Token& token);
    bool EndTagInBody(const Token& token);
    bool StartTagInTable(const Token& token);
    bool StartTagInSelect(const Token& token);
    // Inside a template, whose content shows nothing.
    bool InTemplate() const;
    bool StartTagInTemplate(const Token& token);
    bool EndTagInSelect(const Token& token);
    void CloseCaption();
    // Closes the open elements down to one of these (or a template), a table's context.
    void ClearBackTo(std::initializer_list<Tag> context);
    // Opens an element whose content is text up to its end tag (scripts, styles,
    // titles, text areas ...).
    bool OpenText(const Token& token);
    // An element the head's rules read, wherever it stands.
    bool HeadElement(const Token& token);
    // Where text outside cells would be moved before the table.
    bool InTableText() const;
    bool EndTagInTable(const Token& token);

    void ImplyBody();
    // Whether the start tag of tag, marked hidden, joins its attributes to the
    // element there is, which hides all the body holds; HideAll hides it.
    bool JoinsHidden(Tag tag) const;
    void HideAll();
    void Push(Tag tag, bool hidden, std::string name = {}, bool unknown = false,
              bool foreign = false);
    // In SVG, outside the elements that hold HTML.
    bool InForeignContent() const;
    bool ForeignStartTag(const Token& token);
    bool ForeignEndTag(const Token& token);
    void Pop(bool byItsEnd = false);
    void PopUntil(Tag tag);
    void GenerateImpliedEnds(Tag except);
    bool InScope(Tag tag, Tag extraBoundary, Tag secondBoundary) const;
    bool InScope(Tag tag) const;
    bool InButtonScope(Tag tag) const;
    bool InTableScope(Tag tag) const;
    bool CloseParagraph();
    void CloseCell();
    void ResetMode();
    // Opens again the formatting elements others closed; false when too deep.
    bool Reconstruct();
    std::size_t Closed(Tag tag) const;
    bool ReconstructionPending() const { return closedFormatting_.size() > levelStarts_.back(); }

    // Hands the rest of the page, from `rest`, to the tree-building reader.
    void HandOver(std::string_view rest);
    // The same from in[i]; false, for the readers to stop.
    bool HandOverAt(std::string_view in, std::size_t& i);
    ContextState CurrentContext() const;
    std::string Context(const ContextState& state) const;

    // A table, or a formatting element, is read again from its start by the
    // tree-building reader when anything in it is handed on: the tree building
    // moves what stands in a table outside its cells before the table, and
    // misnested formatting takes blocks out of the elements around them, both
    // before text already read.
    struct RegionStart {
        LineBuilder::Mark lines;
        ContextState context;
        std::size_t bytes = 0;
        std::size_t tags = 0;
        std::size_t depth = 0;  // of its element among the open ones
    };

    LineBuilder& lines_;
    MarkupLimits limits_;
    ParseCost& cost_;
    HtmlText tree_;
    std::string held_;            // the start of a token the last piece cut
    std::string_view reading_;    // what Read reads now
    std::size_t tokenStart_ = 0;  // in it, of the token read now
    bool keeping_ = false;        // the markup of a region is kept
    RegionStart region_;
    std::size_t regionFrom_ = 0;  // where in what Read reads the region starts
    std::string regionMarkup_;    // the region's markup read before
    std::vector<Open> open_;
    // Formatting elements closed by other elements' ends, which the tree building
    // would open again before more content; from levelStarts_.back() on, those
    // since the last marker (cells, objects), which are the ones opened again.
    std::vector<Tag> closedFormatting_;
    std::vector<std::size_t> levelStarts_{0};
    std::vector<std::uint32_t> openCounts_;
    Mode mode_;
    Lexer lexer_;
    std::uint8_t scriptState_ = 0;
    Tag rawTag_;                   // whose end tag ends the raw text
    bool skipNewline_ = false;     // a line end just after this start tag is not text
    bool carriageReturn_ = false;  // preformatted text's last character was a CR
    bool standards_ = false;
    bool framesetOk_ = true;  // a frameset would still take the body's place
    bool formOpen_ = false;   // a form was opened and not closed by its end tag
    bool handedOver_ = false;
    bool done_ = false;
    std::size_t totalBytes_ = 0;
    std::size_t totalTags_ = 0;
};

}  // namespace changes

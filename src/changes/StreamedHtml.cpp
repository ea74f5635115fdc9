/*
 * Turns HTML that arrives in pieces into lines of shown text, keeping a stack of open elements
 * instead of a tree. Take joins each piece to the unfinished token held from the last one, and
 * ReadTokens sends it to the reader that lexer_ names; tags then go by mode_ through StartTag or
 * EndTag to Push and Pop, and text mostly goes through Characters into lines_. What these rules do
 * not cover makes a method return false or call HandOver, which writes the open elements again as
 * markup and gives tree_ the rest. From then on Take and Finish only pass calls on. While a table,
 * template or formatting element is kept as a region, its markup is saved so that tree_ can read
 * it again from its start.
 */
#include "StreamedHtml.h"

#include "HtmlReferences.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace changes {

namespace {

enum TagFlag : std::uint16_t {
    kSpecial = 1 << 0,          // ends the search of an end tag for its element
    kBlock = 1 << 1,            // stands on lines of its own
    kClosesParagraph = 1 << 2,  // its start tag closes an open p
    kBlockEnd = 1 << 3,         // its end tag closes what is open inside it
    kDropped = 1 << 4,          // its content is not shown
    kVoid = 1 << 5,             // has no content and no end tag
    kFormatting = 1 << 6,       // opened again by the tree building when closed by others
    kImpliedEnd = 1 << 7,       // closed by the end of what holds it
    kScopeBoundary = 1 << 8,    // ends the search whether an element is in scope
    kMarker = 1 << 9,           // formatting elements from outside are not opened again inside
    kHeadElement = 1 << 10,     // read by the head's rules wherever it stands
    kPreformatted = 1 << 11,    // keeps its line ends
    // Puts a blank, not a line break, before its text (see Push), so the cells of a row stay on
    // one line.
    kCell = 1 << 12,
};

// The one list of tags, expanded once into the enum Tag and once into kTagInfo, so that a Tag's
// value is its index there. An entry may be added anywhere but between h1 and h6, which IsHeading
// takes as a range. Names are written in lower case, as ReadTag gives them.
#define PAGOLIN_TAGS(X)                                                                    \
    X(A, "a", kFormatting)                                                                 \
    X(Address, "address", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                \
    X(Applet, "applet", kSpecial | kScopeBoundary | kMarker)                               \
    X(Area, "area", kSpecial | kVoid)                                                      \
    X(Article, "article", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                \
    X(Aside, "aside", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                    \
    X(Audio, "audio", kDropped)                                                            \
    X(B, "b", kFormatting)                                                                 \
    X(Base, "base", kSpecial | kVoid | kHeadElement)                                       \
    X(Basefont, "basefont", kSpecial | kVoid | kHeadElement)                               \
    X(Bgsound, "bgsound", kSpecial | kVoid | kHeadElement)                                 \
    X(Big, "big", kFormatting)                                                             \
    X(Blockquote, "blockquote", kSpecial | kBlock | kClosesParagraph | kBlockEnd)          \
    X(Body, "body", kSpecial | kBlock)                                                     \
    X(Br, "br", kSpecial | kVoid)                                                          \
    X(Button, "button", kSpecial | kBlockEnd)                                              \
    X(Canvas, "canvas", kDropped)                                                          \
    X(Caption, "caption", kSpecial | kBlock | kScopeBoundary | kMarker)                    \
    X(Center, "center", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                  \
    X(Code, "code", kFormatting)                                                           \
    X(Col, "col", kSpecial | kVoid)                                                        \
    X(Colgroup, "colgroup", kSpecial)                                                      \
    X(Datalist, "datalist", kDropped)                                                      \
    X(Dd, "dd", kSpecial | kBlock | kImpliedEnd)                                           \
    X(Details, "details", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                \
    X(Dialog, "dialog", kBlock)                                                            \
    X(Dir, "dir", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                        \
    X(Div, "div", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                        \
    X(Dl, "dl", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                          \
    X(Dt, "dt", kSpecial | kBlock | kImpliedEnd)                                           \
    X(Em, "em", kFormatting)                                                               \
    X(Embed, "embed", kSpecial | kVoid)                                                    \
    X(Fieldset, "fieldset", kSpecial | kBlock | kClosesParagraph | kBlockEnd)              \
    X(Figcaption, "figcaption", kSpecial | kBlock | kClosesParagraph | kBlockEnd)          \
    X(Figure, "figure", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                  \
    X(Font, "font", kFormatting)                                                           \
    X(Footer, "footer", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                  \
    X(Form, "form", kSpecial | kBlock)                                                     \
    X(Frame, "frame", kSpecial | kVoid)                                                    \
    X(Frameset, "frameset", kSpecial | kBlock)                                             \
    X(H1, "h1", kSpecial | kBlock)                                                         \
    X(H2, "h2", kSpecial | kBlock)                                                         \
    X(H3, "h3", kSpecial | kBlock)                                                         \
    X(H4, "h4", kSpecial | kBlock)                                                         \
    X(H5, "h5", kSpecial | kBlock)                                                         \
    X(H6, "h6", kSpecial | kBlock)                                                         \
    X(Head, "head", kSpecial | kDropped)                                                   \
    X(Header, "header", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                  \
    X(Hgroup, "hgroup", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                  \
    X(Hr, "hr", kSpecial | kBlock | kVoid)                                                 \
    X(Html, "html", kSpecial | kBlock | kScopeBoundary)                                    \
    X(I, "i", kFormatting)                                                                 \
    X(Iframe, "iframe", kSpecial | kDropped)                                               \
    X(Image, "image", 0)                                                                   \
    X(Img, "img", kSpecial | kVoid)                                                        \
    X(Input, "input", kSpecial | kVoid)                                                    \
    X(Isindex, "isindex", kSpecial)                                                        \
    X(Keygen, "keygen", kSpecial | kVoid)                                                  \
    X(Legend, "legend", kBlock)                                                            \
    X(Li, "li", kSpecial | kBlock | kImpliedEnd)                                           \
    X(Link, "link", kSpecial | kVoid | kHeadElement)                                       \
    X(Listing, "listing", kSpecial | kBlock | kPreformatted | kBlockEnd)                   \
    X(Main, "main", kBlock | kClosesParagraph | kBlockEnd)                                 \
    X(Marquee, "marquee", kSpecial | kScopeBoundary | kMarker)                             \
    X(Math, "math", 0)                                                                     \
    X(Menu, "menu", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                      \
    X(Menuitem, "menuitem", 0)                                                             \
    X(Meta, "meta", kSpecial | kVoid | kHeadElement)                                       \
    X(Nav, "nav", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                        \
    X(Nobr, "nobr", kFormatting)                                                           \
    X(Noembed, "noembed", kSpecial | kDropped)                                             \
    X(Noframes, "noframes", kSpecial | kDropped | kHeadElement)                            \
    X(Noscript, "noscript", kSpecial | kDropped)                                           \
    X(Object, "object", kSpecial | kScopeBoundary | kMarker)                               \
    X(Ol, "ol", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                          \
    X(Optgroup, "optgroup", kBlock | kImpliedEnd)                                          \
    X(Option, "option", kBlock | kImpliedEnd)                                              \
    X(P, "p", kSpecial | kBlock | kClosesParagraph | kImpliedEnd)                          \
    X(Param, "param", kSpecial | kVoid)                                                    \
    X(Plaintext, "plaintext", kSpecial | kBlock | kPreformatted)                           \
    X(Pre, "pre", kSpecial | kBlock | kPreformatted | kBlockEnd)                           \
    X(Rb, "rb", kImpliedEnd)                                                               \
    X(Rp, "rp", kDropped | kImpliedEnd)                                                    \
    X(Rt, "rt", kImpliedEnd)                                                               \
    X(Rtc, "rtc", kImpliedEnd)                                                             \
    X(Ruby, "ruby", 0)                                                                     \
    X(S, "s", kFormatting)                                                                 \
    X(Script, "script", kSpecial | kDropped | kHeadElement)                                \
    X(Search, "search", kBlock)                                                            \
    X(Section, "section", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                \
    X(Select, "select", kSpecial | kBlock)                                                 \
    X(Small, "small", kFormatting)                                                         \
    X(Source, "source", kSpecial | kVoid)                                                  \
    X(Strike, "strike", kFormatting)                                                       \
    X(Strong, "strong", kFormatting)                                                       \
    X(Style, "style", kSpecial | kDropped | kHeadElement)                                  \
    X(Summary, "summary", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                \
    X(Svg, "svg", 0)                                                                       \
    X(Table, "table", kSpecial | kBlock | kScopeBoundary)                                  \
    X(Tbody, "tbody", kSpecial | kBlock)                                                   \
    X(Td, "td", kSpecial | kScopeBoundary | kMarker | kCell)                               \
    X(Template, "template", kSpecial | kDropped | kScopeBoundary | kMarker | kHeadElement) \
    X(Textarea, "textarea", kSpecial | kBlock | kPreformatted)                             \
    X(Tfoot, "tfoot", kSpecial | kBlock)                                                   \
    X(Th, "th", kSpecial | kScopeBoundary | kMarker | kCell)                               \
    X(Thead, "thead", kSpecial | kBlock)                                                   \
    X(Title, "title", kSpecial | kDropped | kHeadElement)                                  \
    X(Tr, "tr", kSpecial | kBlock)                                                         \
    X(Track, "track", kSpecial | kVoid)                                                    \
    X(Tt, "tt", kFormatting)                                                               \
    X(U, "u", kFormatting)                                                                 \
    X(Ul, "ul", kSpecial | kBlock | kClosesParagraph | kBlockEnd)                          \
    X(Video, "video", kDropped)                                                            \
    X(Wbr, "wbr", kSpecial | kVoid)                                                        \
    X(Xmp, "xmp", kSpecial | kBlock | kPreformatted)

}  // namespace

// Other is 0 and stands for every name the list does not have; Count, the number of values before
// it, sizes kTagInfo and openCounts_.
enum class StreamedHtmlText::Tag : std::uint8_t {
    Other,
#define PAGOLIN_TAG_ENUM(id, name, flags) id,
    PAGOLIN_TAGS(PAGOLIN_TAG_ENUM)
#undef PAGOLIN_TAG_ENUM
        Count
};

// The order carries meaning: "mode_ < InBody" is read as "no body yet" and "mode_ < InHead" as "no
// head yet". A new mode has to go on the right side of both, or Characters, StartTag and Context
// take it for the wrong part of the page.
enum class StreamedHtmlText::Mode : std::uint8_t {
    Initial,
    BeforeHead,
    InHead,
    InHeadNoscript,
    AfterHead,
    InBody,
    InTable,
    InTableBody,
    InRow,
    InCell,
    InCaption,
    InColumnGroup,
    InSelect,
};

// Which reader the next byte belongs to. It outlives a piece, so a script or comment cut in two
// goes on where it was. RcData and RawText share ReadRawText, but references count only in RcData.
enum class StreamedHtmlText::Lexer : std::uint8_t { Data, RcData, RawText, Script, Comment };

// What is kept of a tag once it is read: its name and a few facts about its attributes. Values are
// not kept, so a rule that depends on one has to give the tag to the tree-building reader.
struct StreamedHtmlText::Token {
    bool end = false;
    bool hidden = false;
    bool unknown = false;  // to the tree-building reader
    bool typed = false;    // has an attribute "type"
    // Looked at for SVG elements only; on an HTML element "/>" closes nothing.
    bool selfClosing = false;
    bool odd = false;  // a NUL among its attributes
    Tag tag = Tag::Other;
    std::string name;  // in lower case
};

namespace {

using Tag = StreamedHtmlText::Tag;
using Mode = StreamedHtmlText::Mode;

struct TagInfo {
    std::string_view name;
    std::uint16_t flags;
};

// Entry 0 belongs to Tag::Other and has no flags, so an unknown element is neither a block nor
// special, is shown, and does not stop the search of an end tag.
constexpr std::array<TagInfo, static_cast<std::size_t>(Tag::Count)> kTagInfo = {
    {{"", 0},
#define PAGOLIN_TAG_INFO(id, name, flags) {name, flags},
     PAGOLIN_TAGS(PAGOLIN_TAG_INFO)
#undef PAGOLIN_TAG_INFO
    }};

bool Has(Tag tag, std::uint16_t flag) {
    return (kTagInfo[static_cast<std::size_t>(tag)].flags & flag) != 0;
}

// A name of at most eight bytes as a number, for a quick search.
constexpr std::uint64_t ShortName(std::string_view name) {
    // The bytes are shifted in from the left: "br" gives 0x6272. Eight bytes just fill the 64
    // bits; a longer name would lose its first ones and could pass for another, so callers check
    // the length. ReadTag leaves no NUL in a name, so a name that is not empty does not give 0.
    std::uint64_t key = 0;
    for (const char c : name)
        key = key << 8 | static_cast<unsigned char>(c);
    return key;
}

// The tags of short names in an open-addressed table: a name is looked up for
// every tag of a page, so it costs one multiplication and a probe or two.
class ShortNames {
public:
    // Fills the table by linear probing: a name whose slot is taken goes into the next free one,
    // going round at the end. Key 0 marks a free slot.
    constexpr ShortNames() {
        for (std::size_t i = 1; i < kTagInfo.size(); ++i) {
            // Does not fit a key; TagNamed looks these up in its map.
            if (kTagInfo[i].name.size() > 8) continue;
            const std::uint64_t key = ShortName(kTagInfo[i].name);
            std::size_t slot = Slot(key);
            while (entries_[slot].key != 0)
                slot = (slot + 1) % kSlots;
            entries_[slot] = {key, static_cast<Tag>(i)};
        }
    }
    // Other for a name of no tag; key 0 (an empty name) is none.
    constexpr Tag Find(std::uint64_t key) const {
        // A free slot ends the search, because the constructor would have put the name there. The
        // loop ends for an unknown name too, since most slots are free.
        for (std::size_t slot = Slot(key); entries_[slot].key != 0; slot = (slot + 1) % kSlots) {
            if (entries_[slot].key == key) return entries_[slot].tag;
        }
        return Tag::Other;
    }

private:
    static constexpr std::size_t kBits = 9;
    static constexpr std::size_t kSlots = std::size_t{1} << kBits;  // at most a third in use
    // Up to 170 entries pass (170 * 3 = 510, below 512). When the list outgrows that, raise kBits.
    static_assert(kTagInfo.size() * 3 < kSlots);
    static constexpr std::size_t Slot(std::uint64_t key) {
        // The top nine bits of the product, so a slot from 0 to 511.
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - kBits));
    }
    struct Entry {
        std::uint64_t key = 0;
        Tag tag = Tag::Other;
    };
    std::array<Entry, kSlots> entries_{};
};

// Built by the compiler, so it is ready before any code runs and costs nothing at start.
constexpr ShortNames kShortNames;

// Names of up to eight bytes go to the quick table, longer ones such as "blockquote" to a map made
// at the first call. The map's keys are views of the literals in kTagInfo, which outlive it. The
// name has to be in lower case already.
Tag TagNamed(std::string_view name) {
    if (name.size() <= 8) return name.empty() ? Tag::Other : kShortNames.Find(ShortName(name));
    static const std::unordered_map<std::string_view, Tag> kByName = [] {
        std::unordered_map<std::string_view, Tag> byName;
        for (std::size_t i = 1; i < kTagInfo.size(); ++i)
            byName.emplace(kTagInfo[i].name, static_cast<Tag>(i));
        return byName;
    }();
    const auto found = kByName.find(name);
    return found == kByName.end() ? Tag::Other : found->second;
}

// Holds only as long as the six headings stand next to each other, in order, in PAGOLIN_TAGS.
bool IsHeading(Tag tag) {
    return tag >= Tag::H1 && tag <= Tag::H6;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiAlphanumeric(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9');
}

// ASCII letters only, whatever the locale, so the bytes of longer UTF-8 characters pass unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The deepest nesting read here; deeper pages go to the tree-building reader,
// which reads them in chunks, so that no search through the open elements is long.
constexpr std::size_t kMaxDepth = 256;
// The longest names of references, with ';' and without.
constexpr std::size_t kLongestReference = 32;
// Bounds the search for names that stand without ';' in ReadReference: at most five lookups, from
// six letters down to two.
constexpr std::size_t kLongestLegacyReference = 6;
// The longest unfinished token held between pieces.
constexpr std::size_t kMaxHeld = 64u << 10;
// The longest table or formatting element kept to be read again.
constexpr std::size_t kMaxRegionBytes = 1u << 20;

// What ends a tag's name: a blank, '/', '>' and a NUL (U+FFFD in the name).
constexpr std::array<bool, 256> kEndsName = [] {
    std::array<bool, 256> ends{};
    for (const char c : {' ', '\t', '\n', '\r', '\f', '/', '>', '\0'})
        ends[static_cast<unsigned char>(c)] = true;
    return ends;
}();

// What ends an attribute's name: a blank, '/', '=', '>' and a NUL (read on its own).
constexpr std::array<bool, 256> kEndsAttributeName = [] {
    std::array<bool, 256> ends{};
    for (const char c : {' ', '\t', '\n', '\r', '\f', '/', '=', '>', '\0'})
        ends[static_cast<unsigned char>(c)] = true;
    return ends;
}();

// What stops a run of text: markup, a reference, a CR (which preformatted text
// makes a line end), and the first bytes of what the tree building replaces.
constexpr std::array<bool, 256> kStopsText = [] {
    std::array<bool, 256> stops{};
    // NUL and CR are settled by the next two lines; tab, line feed and form feed are blanks that
    // lines_ takes as they come.
    for (int c = 0; c < 0x20; ++c)
        stops[c] = c != '\t' && c != '\n' && c != '\f' && c != 0;
    stops['\r'] = false;  // a blank, but in preformatted text
    stops[0] = true;      // nothing in a body, U+FFFD elsewhere
    stops['<'] = stops['&'] = stops[0x7F] = true;
    // 0xC2 begins the C1 controls but also the no-break space, and 0xEF and 0xF0 to 0xF4 likewise
    // begin ordinary characters. A stop here therefore only means that ReplacedLength has to look
    // closer.
    stops[0xC2] = stops[0xEF] = true;
    for (int c = 0xF0; c <= 0xF4; ++c)
        stops[c] = true;
    return stops;
}();

constexpr std::array<bool, 256> kStopsPreformattedText = [] {
    std::array<bool, 256> stops = kStopsText;
    stops['\r'] = true;
    return stops;
}();

// The length of a character at s[i] that the tree building makes U+FFFD (a
// control, a C1 control, a noncharacter); 0 for any other; npos when s ends
// before it can tell.
std::size_t ReplacedLength(std::string_view s, std::size_t i) {
    // Reads the bytes after the first without checking that they continue a character, so s has to
    // be valid UTF-8 but for a cut at its end. It also counts a tab or a line feed as replaced, so
    // it is to be asked only about bytes that kStopsText marks.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = at(0);
    if (c < 0x20 || c == 0x7F) return 1;
    const std::size_t left = s.size() - i;
    if (c == 0xC2) {
        if (left < 2) return std::string_view::npos;
        // C2 85 (U+0085) gives 2, C2 A0 (the no-break space) gives 0.
        return at(1) >= 0x80 && at(1) <= 0x9F ? 2 : 0;
    }
    if (c == 0xEF) {
        if (left < 3) return std::string_view::npos;
        // EF B7 90 to EF B7 AF are U+FDD0 to U+FDEF; the next line takes U+FFFE and U+FFFF,
        // written EF BF BE and EF BF BF. A byte order mark, EF BB BF, is neither and stays.
        const bool fdd0 = at(1) == 0xB7 && at(2) >= 0x90 && at(2) <= 0xAF;
        const bool fffe = at(1) == 0xBF && (at(2) == 0xBE || at(2) == 0xBF);
        return fdd0 || fffe ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) return std::string_view::npos;
        // The last two code points of each plane above the first: U+1FFFE is F0 9F BF BE, with the
        // low four bits of its second byte all set.
        return (at(1) & 0x0F) == 0x0F && at(2) == 0xBF && (at(3) == 0xBE || at(3) == 0xBF) ? 4 : 0;
    }
    return 0;
}

// Where a run of text that `in` cuts off must end so that no character is cut
// in two: before the start of a last character that is not whole.
std::size_t WholeCharacters(std::string_view in, std::size_t end) {
    // Steps back over at most four bytes to the last lead byte and compares the length it asks for
    // with the bytes there. With E2 82 as the last two bytes before end, E2 asks for three, so the
    // run ends before it and both bytes wait for the next piece. A run that ends in an ASCII byte
    // stays whole.
    std::size_t start = end;
    for (std::size_t back = 0; back < 4 && start > 0; ++back) {
        const auto c = static_cast<unsigned char>(in[start - 1]);
        if (c < 0x80) return end;
        --start;
        if (c >= 0xC0) {
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            return end - start >= length ? end : start;
        }
    }
    return end;
}

// Does not check c: callers pass characters that IsPlainCharacter let through or that stand in the
// table of named references. U+20AC takes the third branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A binary search, so kNamedReferences has to be sorted by name in byte order. The name is given
// without '&' and ';' and has to match in case too.
const NamedReference* FindReference(std::string_view name) {
    const auto* found =
        std::lower_bound(kNamedReferences.begin(), kNamedReferences.end(), name,
                         [](const NamedReference& r, std::string_view n) { return r.name < n; });
    return found != kNamedReferences.end() && found->name == name ? found : nullptr;
}

// Whether the tree building gives this character for a numeric reference as it is.
bool IsPlainCharacter(std::uint32_t c) {
    // CR is missing here on purpose: it falls under the controls of the next line. A number this
    // refuses makes ReadReference hand over, because the tree building puts another character in
    // its place: "&#128;" is 0x80, which HTML turns into the euro sign.
    if (c == '\t' || c == '\n' || c == '\f') return true;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (c >= 0xFDD0 && c <= 0xFDEF) return false;
    // Masks out the plane and the lowest bit, so U+FFFE, U+FFFF, U+1FFFE and so on up to U+10FFFF
    // are all caught.
    if ((c & 0xFFFE) == 0xFFFE) return false;
    return c <= 0x10FFFF;
}

// Whether `in` at i starts with the letters of `name`, in any case.
bool StartsWithName(std::string_view in, std::size_t i, std::string_view name) {
    // Only `in` is lowered, so name has to be in lower case. i may not lie beyond the end of `in`,
    // or the subtraction would wrap round.
    if (in.size() - i < name.size()) return false;
    for (std::size_t k = 0; k < name.size(); ++k) {
        if (Lower(in[i + k]) != name[k]) return false;
    }
    return true;
}

}  // namespace

StreamedHtmlText::StreamedHtmlText(LineBuilder& lines, const MarkupLimits& limits, ParseCost& cost)
    : lines_(lines),
      limits_(limits),
      cost_(cost),
      tree_(lines, limits, cost),
      openCounts_(static_cast<std::size_t>(Tag::Count), 0),
      mode_(Mode::Initial),
      lexer_(Lexer::Data),
      rawTag_(Tag::Other) {
    // The html element goes in at once and stays at the bottom, so open_.back() has an element to
    // give wherever it is read. The loops that close elements stop at size 1 to keep it.
    Push(Tag::Html, false);
    // Without the streamed reading, every page is read by the tree-building reader.
    if (!limits_.streamed) handedOver_ = cost_.treeBuilt = true;
}

// True means that more markup would not change the text, so the caller may stop sending it. After
// a handing over only tree_ can tell.
bool StreamedHtmlText::Done() const {
    return handedOver_ ? tree_.Done() : done_ || lines_.Full();
}

// Cuts the piece to the bytes the page has left, reads it together with what the last piece left
// unfinished, and holds the part still unread. If the read hands over, nothing is held, because
// HandOver has already given the rest to tree_.
void StreamedHtmlText::Take(std::string_view utf8) {
    if (handedOver_) {
        tree_.Take(utf8);
        return;
    }
    if (Done() || utf8.empty()) return;
    bool beyond = false;
    // totalBytes_ stays at or below the limit, so the subtraction cannot wrap. A piece that just
    // reaches the limit counts as going beyond it: it is read whole and the text is then marked as
    // cut.
    if (utf8.size() >= limits_.totalBytes - totalBytes_) {
        // The page's markup goes on beyond what is worked on.
        utf8 = utf8.substr(0, limits_.totalBytes - totalBytes_);
        beyond = true;
    }
    totalBytes_ += utf8.size();
    if (held_.empty()) {
        // With nothing held, the piece is read where it lies, and only its unread end is copied.
        const std::size_t read = Read(utf8, false);
        if (!handedOver_) held_.assign(utf8.substr(read));
    } else if (held_.size() > 64 && lexer_ == Lexer::Data && held_.front() == '<' &&
               utf8.find('>') == std::string_view::npos) {
        // A long tag ends only at a '>': it is not read again from its start before one comes.
        held_.append(utf8);
    } else {
        held_.append(utf8);
        const std::size_t read = Read(held_, false);
        // Only after Read has returned, which works on a view of held_. Most of what was read
        // goes, so held_ stays as short as one unfinished token.
        if (!handedOver_) held_.erase(0, read);
    }
    if (lines_.Full()) {
        // The text is whole: what is left of the markup is not read.
        held_ = std::string();
        done_ = true;
        return;
    }
    if (!handedOver_ && held_.size() > kMaxHeld) {
        // A token longer than this one reads in chunks.
        HandOver(held_);
        held_.clear();
    }
    if (handedOver_) {
        held_ = std::string();
        if (beyond) {
            // The rest of the page will not come, so the tree-building reader ends its text here,
            // before the mark is set.
            tree_.Finish();
            lines_.MarkCut();
        }
        return;
    }
    // Counts what this reader itself holds: the unfinished token, the markup of a kept region and
    // the open elements.
    cost_.peakParserBytes =
        std::max(cost_.peakParserBytes,
                 held_.capacity() + regionMarkup_.capacity() + open_.capacity() * sizeof(Open));
    // Looked at once for each piece, not for each tag, so the count may go past the limit by the
    // tags of the piece that reached it.
    if (beyond || totalTags_ >= limits_.totalTags) {
        lines_.MarkCut();
        done_ = true;
    }
}

// Reads what is held once more with atEnd set, which settles what was waiting for more bytes: a
// last '&' becomes text, and a run of text no longer waits for its last character.
void StreamedHtmlText::Finish() {
    if (handedOver_) {
        tree_.Finish();
        return;
    }
    if (done_) return;
    done_ = true;
    if (held_.empty()) return;
    const std::size_t read = Read(held_, true);
    if (handedOver_) {
        // HandOver has given the rest to tree_ during the read; only the end is left to tell.
        tree_.Finish();
        return;
    }
    if (read == held_.size() || lines_.Full()) return;
    // What is left at the end is inside a script, a comment or raw text, which
    // shows nothing, or an unfinished token, whose reading at the end the
    // tree-building reader knows.
    const bool rawTextShown =
        (lexer_ == Lexer::RcData || lexer_ == Lexer::RawText) && !open_.back().dropped;
    // Textarea and xmp are the raw texts that can be shown: without an end tag their text still
    // counts, as does an unfinished tag such as "<p" at the end. The rest of a script, a comment
    // or a dropped element is left unread.
    if (lexer_ == Lexer::Data || rawTextShown) {
        HandOver(std::string_view(held_).substr(read));
        tree_.Finish();
    }
}

// ---------------------------------------------------------------------------
// The tokenizer

std::size_t StreamedHtmlText::Read(std::string_view in, bool atEnd) {
    // Sets up what KeepRegion and HandOver need during the read. regionFrom_ starts at 0 because a
    // region kept since an earlier piece takes in this one from its first byte; a region that
    // starts in this piece moves it to its own first token.
    reading_ = in;
    regionFrom_ = 0;
    const std::size_t read = ReadTokens(in, atEnd);
    if (keeping_ && !handedOver_) {
        // Only the bytes that were read: the rest comes again at the front of the next read and
        // would otherwise be in the region twice.
        regionMarkup_.append(in.substr(regionFrom_, read - std::min(read, regionFrom_)));
        // A region longer than this is not read again whole.
        if (regionMarkup_.size() > kMaxRegionBytes) StopKeeping();
    }
    // The view is good only during the read. HandOver also takes an empty reading_ as the sign
    // that it is called between reads, when all that was read of the region is in regionMarkup_
    // already.
    reading_ = {};
    return read;
}

void StreamedHtmlText::KeepRegion() {
    // One region at a time, the outermost: a table inside a kept table is read again with it.
    if (keeping_) return;
    keeping_ = true;
    // Everything needed to go back to this token. totalBytes_ already counts the whole piece, so
    // the bytes from the token on are taken off: at 1000 bytes in all, with 300 being read and the
    // token at 100, the region starts at 800. A tag that opens a region has been counted by then,
    // hence the 1. Has to be called before the region's element is pushed, since the depth tells
    // Pop which element ends it.
    region_ = {lines_.Marked(), CurrentContext(), totalBytes_ - (reading_.size() - tokenStart_),
               totalTags_ - 1, open_.size()};
    regionFrom_ = tokenStart_;
    regionMarkup_.clear();
}

void StreamedHtmlText::StopKeeping() {
    keeping_ = false;
    // A new string rather than clear(), which would keep up to a megabyte of capacity for the rest
    // of the page.
    regionMarkup_ = std::string();
}

std::size_t StreamedHtmlText::ReadTokens(std::string_view in, bool atEnd) {
    // Each turn calls the reader for the state the last one left. A reader that takes something
    // moves i and returns true. False ends the loop: either the token goes on beyond this piece,
    // and the bytes from i on are to be held, or the page was handed over.
    std::size_t i = 0;
    while (i < in.size() && !handedOver_ && !lines_.Full()) {
        // Where a region would start if this token opens one.
        tokenStart_ = i;
        bool read = false;
        switch (lexer_) {
            case Lexer::Data:
                read = in[i] == '<'   ? ReadMarkup(in, i, atEnd)
                       : in[i] == '&' ? ReadReference(in, i, atEnd)
                                      : ReadText(in, i, atEnd);
                break;
            case Lexer::RcData:
            case Lexer::RawText:
                read = ReadRawText(in, i, atEnd);
                break;
            case Lexer::Script:
                read = ReadScript(in, i, atEnd);
                break;
            case Lexer::Comment:
                read = ReadComment(in, i, atEnd);
                break;
        }
        if (!read) break;
    }
    return i;
}

// Returns true when it has taken a byte, and the caller then starts over at the next one. Both
// flags may have been set in an earlier piece, so a CR LF split between two pieces is still one
// line end.
bool StreamedHtmlText::SkipLineEnd(std::string_view in, std::size_t& i) {
    if (!skipNewline_ && !carriageReturn_) return false;
    // The line end just after <pre> is not text; nor the LF of a CR LF already made a line end.
    const bool skip = skipNewline_;
    // Cleared whatever comes, because only the byte that follows directly counts.
    skipNewline_ = carriageReturn_ = false;
    if (in[i] == '\n') {
        ++i;
        return true;
    }
    if (in[i] == '\r' && skip) {
        // For "<pre>" and CR LF: the CR is skipped here, and the flag has the LF skipped by the
        // next call.
        carriageReturn_ = true;
        ++i;
        return true;
    }
    return false;
}

// Takes one thing for each call: a run of ordinary text, or a single NUL, replaced character or
// CR. A run that stops at one of these is given out first, and the next call starts on it.
bool StreamedHtmlText::ReadText(std::string_view in, std::size_t& i, bool atEnd) {
    if (InTemplate()) {
        // A template's text is never shown.
        const void* less = std::memchr(in.data() + i, '<', in.size() - i);
        i = less == nullptr ? in.size()
                            : static_cast<std::size_t>(static_cast<const char*>(less) - in.data());
        return true;
    }
    if (InTableText()) {
        // Text in a table outside its cells is moved before the table, unless it is all blanks.
        const std::size_t end = std::min(in.find('<', i), in.size());
        // Whether the run is all blanks is known only at the '<' that ends it, so a run that goes
        // on in the next piece is held whole.
        if (end == in.size() && !atEnd) return false;
        const std::string_view run = in.substr(i, end - i);
        if (!std::all_of(run.begin(), run.end(), IsBlank)) {
            HandOver(in.substr(i));
            return false;
        }
        if (!Characters(run)) return HandOverAt(in, i);
        i = end;
        return true;
    }
    const bool pre = open_.back().pre;
    if (SkipLineEnd(in, i)) return true;
    const std::array<bool, 256>& stops = pre ? kStopsPreformattedText : kStopsText;
    std::size_t end = i;
    while (end < in.size()) {
        const auto c = static_cast<unsigned char>(in[end]);
        if (!stops[c]) {
            ++end;
            continue;
        }
        if (c == '<' || c == '&') break;
        if (c == '\r') break;
        if (c == '\0') {
            // A token of its own, wherever the pieces end.
            if (end > i) break;
            // The NUL goes to Characters rather than being skipped, because what becomes of it
            // depends on where it stands: it is nothing in the body, but in SVG it makes
            // Characters refuse.
            if (!Characters(std::string_view("\0", 1))) return HandOverAt(in, i);
            ++i;
            return true;
        }
        const std::size_t replaced = ReplacedLength(in, end);
        if (replaced == 0) {
            ++end;
            continue;
        }
        if (replaced == std::string_view::npos) {
            // The run ends before the cut character. If there was nothing before it, the call
            // returns false and its bytes are held until the rest comes.
            if (!atEnd) break;
            ++end;  // a character cut off by the end is left to the line builder
            continue;
        }
        if (end > i) break;
        if (!Characters(kReplacement)) return HandOverAt(in, i);
        i += replaced;
        return true;
    }
    // The loop passes over most characters without looking whether they are whole, so a run that
    // reaches the end of the piece is checked here. If only a cut character is there, end comes
    // back to i and nothing is taken.
    if (end == in.size() && !atEnd) end = std::max(i, WholeCharacters(in, end));
    if (end > i) {
        if (!Characters(in.substr(i, end - i))) return HandOverAt(in, i);
        i = end;
        return true;
    }
    if (end < in.size() && in[end] == '\r') {
        // In preformatted text a CR, or a CR LF, is a line end.
        if (!Characters("\n")) return HandOverAt(in, i);
        ++i;
        // An LF that follows belongs to this line end; SkipLineEnd takes it.
        carriageReturn_ = true;
        return true;
    }
    // A character the piece cut off.
    return false;
}

// Reads the reference at i, numeric or named, and gives its characters on as text. Where there is
// no reference, only the '&' is taken and what follows is read as ordinary text.
bool StreamedHtmlText::ReadReference(std::string_view in, std::size_t& i, bool atEnd) {
    if (InTemplate()) {
        ++i;
        return true;
    }
    if (InTableText()) {
        HandOver(in.substr(i));  // text in a table outside its cells
        return false;
    }
    // Before the body the shortcut does not hold: a reference there has to reach Characters, which
    // makes the body.
    if (open_.back().dropped && lexer_ == Lexer::Data && mode_ >= Mode::InBody && !framesetOk_) {
        // Text not shown: what the reference stands for does not matter (once a
        // frameset can no longer take the body's place, which text, shown or not, ends).
        ++i;
        return true;
    }
    if (skipNewline_) {
        // A reference to a line end would be the line end not taken as text.
        HandOver(in.substr(i));
        return false;
    }
    std::size_t j = i + 1;
    if (j == in.size()) {
        // What follows the '&' decides, and it is in the next piece.
        if (!atEnd) return false;
        if (!Characters("&")) return HandOverAt(in, i);
        i = j;
        return true;
    }
    std::string text;
    if (in[j] == '#') {
        ++j;
        const bool hex = j < in.size() && (in[j] == 'x' || in[j] == 'X');
        if (hex) ++j;
        std::uint32_t value = 0;
        std::size_t digits = 0;
        for (; j < in.size(); ++j, ++digits) {
            const char c = Lower(in[j]);
            const int digit = c >= '0' && c <= '9'          ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                            : -1;
            if (digit < 0) break;
            // Eight digits fit into 32 bits, in hexadecimal up to FFFFFFFF. A ninth could overflow
            // value, so the reference goes to the tree-building reader, leading zeros included.
            if (digits == 8) {
                HandOver(in.substr(i));
                return false;
            }
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        }
        // More digits or the ';' may still come.
        if (j == in.size() && !atEnd) return false;
        if (digits == 0) {
            // "&#" without digits is text.
            if (!Characters("&")) return HandOverAt(in, i);
            i += 1;
            return true;
        }
        if (!IsPlainCharacter(value)) {
            HandOver(in.substr(i));
            return false;
        }
        // The ';' may be missing: "&#65 " gives "A" and leaves the blank as text.
        if (j < in.size() && in[j] == ';') ++j;
        AppendUtf8(text, value);
    } else if (IsAsciiAlphanumeric(in[j])) {
        // The longest name of a reference there: with its ';', or one that stands
        // without; the rest is text ("&notit;" is "¬it;").
        std::size_t end = j;
        // Stops at kLongestReference letters, so that a long word after '&' does not have to be
        // held to its end.
        while (end < in.size() && IsAsciiAlphanumeric(in[end]) && end - j < kLongestReference)
            ++end;
        if (end == in.size() && !atEnd) return false;
        const std::string_view name = in.substr(j, end - j);
        const NamedReference* found = nullptr;
        std::size_t taken = 0;
        // With a ';' right after it the whole name is tried first, and the ';' is taken with it.
        if (end < in.size() && in[end] == ';' && (found = FindReference(name)) != nullptr) {
            taken = name.size() + 1;
        } else {
            // From the longest prefix down, so that the longer of two names wins. In "&notit;" the
            // name is "notit": five and four letters find nothing, three find "not", so taken is 3
            // and "it;" is read next as text.
            for (std::size_t k = std::min(name.size(), kLongestLegacyReference); k >= 2; --k) {
                const NamedReference* prefix = FindReference(name.substr(0, k));
                if (prefix != nullptr && prefix->legacy) {
                    found = prefix;
                    taken = k;
                    break;
                }
            }
        }
        if (found == nullptr) {
            if (!Characters("&")) return HandOverAt(in, i);  // not a reference: the '&' is text
            i += 1;
            return true;
        }
        j += taken;
        AppendUtf8(text, found->first);
        // Some names stand for two characters; 0 means there is no second.
        if (found->second != 0) AppendUtf8(text, found->second);
    } else {
        if (!Characters("&")) return HandOverAt(in, i);
        i += 1;
        return true;
    }
    if (lexer_ == Lexer::RcData) {
        // In a title or a text area the text goes straight to the lines: no formatting elements
        // are opened again there and no body has to be made.
        if (!open_.back().dropped) lines_.Text(text, open_.back().pre);
    } else if (!Characters(text, true)) {
        return HandOverAt(in, i);
    }
    i = j;
    return true;
}

// Reads the tag whose '<' is at i and returns the place after its '>', or npos when the tag does
// not end in this piece. Nothing is kept between calls: an unfinished tag is read again from its
// '<' once more has come.
std::size_t StreamedHtmlText::ReadTag(std::string_view in, std::size_t i, Token& token) {
    std::string& name = token.name;
    bool& hidden = token.hidden;
    bool& typed = token.typed;
    bool& selfClosing = token.selfClosing;
    bool& odd = token.odd;
    const bool end = token.end;
    enum State {
        Name,
        BeforeAttribute,
        Attribute,
        AfterAttribute,
        BeforeValue,
        Unquoted,
        AfterQuoted,
        SelfClosing
    };
    name.clear();
    hidden = typed = selfClosing = odd = false;
    // Past "<" or "</", to the first letter of the name.
    std::size_t j = i + (end ? 2 : 1);
    State state = Name;
    std::size_t attributeLength = 0;
    bool attributeIsHidden = false;
    bool attributeIsType = false;
    const auto endAttribute = [&] {
        // The two flags say only that the name begins so; the length rules out longer ones such as
        // "hidden-until".
        if (attributeIsHidden && attributeLength == 6) hidden = true;
        if (attributeIsType && attributeLength == 4) typed = true;
    };
    // The name's run at once; what ends it is read next.
    const auto startAttribute = [&] {
        // The first byte belongs to the name whatever it is, a '=' too, so the search for the end
        // starts at the one after it.
        std::size_t k = j + 1;
        while (k < in.size() && !kEndsAttributeName[static_cast<unsigned char>(in[k])])
            ++k;
        attributeLength = k - j;
        const auto named = [&](std::string_view lower) {
            return attributeLength >= lower.size() &&
                   std::equal(lower.begin(), lower.end(), in.begin() + std::ptrdiff_t(j),
                              [](char a, char b) { return a == Lower(b); });
        };
        // As far as it goes: a NUL or the piece's end may come before its end.
        attributeIsHidden = named("hidden");
        attributeIsType = named("type");
        // The loop's own step then lands on the byte that ends the name, which is read in the
        // state Attribute.
        j = k - 1;
    };
    for (; j < in.size(); ++j) {
        const char c = in[j];
        // A NUL in a tag's attributes is read the tree-building reader's way.
        if (c == '\0' && state != Name) odd = true;
        switch (state) {
            case Name:
                if (name.empty()) {
                    // The name's run at once, in lower case.
                    std::size_t k = j;
                    while (k < in.size() && !kEndsName[static_cast<unsigned char>(in[k])])
                        ++k;
                    if (k > j) {
                        name.resize(k - j);
                        for (std::size_t n = 0; n < k - j; ++n)
                            name[n] = Lower(in[j + n]);
                        j = k - 1;
                        break;
                    }
                }
                if (IsBlank(c)) {
                    state = BeforeAttribute;
                } else if (c == '/') {
                    state = SelfClosing;
                } else if (c == '>') {
                    return j + 1;
                } else if (c == '\0') {
                    // A name with a NUL goes on byte by byte from here, since the run above is
                    // taken only while the name is empty.
                    name += kReplacement;
                } else {
                    name += Lower(c);
                }
                break;
            case SelfClosing:
                if (c == '>') {
                    selfClosing = true;
                    return j + 1;
                }
                // A '/' not followed by '>' only parts attributes: in "<br/class=x>" the 'c'
                // begins one, so it is read by the next case at once.
                state = BeforeAttribute;
                [[fallthrough]];
            case BeforeAttribute:
                if (IsBlank(c) || c == '/') {
                    if (c == '/') state = SelfClosing;
                } else if (c == '>') {
                    return j + 1;
                } else {
                    state = Attribute;
                    startAttribute();
                }
                break;
            case Attribute:
                if (IsBlank(c)) {
                    endAttribute();
                    state = AfterAttribute;
                } else if (c == '/') {
                    endAttribute();
                    state = SelfClosing;
                } else if (c == '=') {
                    endAttribute();
                    state = BeforeValue;
                } else if (c == '>') {
                    endAttribute();
                    return j + 1;
                } else {
                    // The name's run was taken at once, so this is reached only from a NUL on. The
                    // NUL matches no letter and clears both flags.
                    attributeIsHidden = attributeIsHidden && attributeLength < 6 &&
                                        Lower(c) == "hidden"[attributeLength];
                    attributeIsType = attributeIsType && attributeLength < 4 &&
                                      Lower(c) == "type"[attributeLength];
                    ++attributeLength;
                }
                break;
            case AfterAttribute:
                if (IsBlank(c)) break;
                if (c == '/') {
                    state = SelfClosing;
                } else if (c == '=') {
                    state = BeforeValue;
                } else if (c == '>') {
                    return j + 1;
                } else {
                    state = Attribute;
                    startAttribute();
                }
                break;
            case BeforeValue:
                if (IsBlank(c)) break;
                if (c == '"' || c == '\'') {
                    // The value is jumped over whole, so a '>' inside the quotes does not end the
                    // tag.
                    const std::size_t close = in.find(c, j + 1);
                    if (close == std::string_view::npos) return std::string_view::npos;
                    j = close;
                    state = AfterQuoted;
                } else if (c == '>') {
                    return j + 1;
                } else {
                    state = Unquoted;
                }
                break;
            // A '/' is part of an unquoted value, so "<a href=x/>" is not self-closing.
            case Unquoted:
                if (IsBlank(c)) {
                    state = BeforeAttribute;
                } else if (c == '>') {
                    return j + 1;
                }
                break;
            case AfterQuoted:
                if (IsBlank(c)) {
                    state = BeforeAttribute;
                } else if (c == '/') {
                    state = SelfClosing;
                } else if (c == '>') {
                    return j + 1;
                } else {
                    state = Attribute;
                    startAttribute();
                }
                break;
        }
    }
    return std::string_view::npos;
}

bool StreamedHtmlText::CloseText(std::string_view in, std::size_t& i) {
    // Called by the readers of raw text and script when the end tag's name is known to stand at i.
    // The tag is read only to find its '>', so its attributes have no effect. mode_ is left alone,
    // because OpenText did not change it.
    Token token;
    token.end = true;
    const std::size_t close = ReadTag(in, i, token);
    // The '>' is still to come; the element stays open and the tag is found again with the next
    // piece.
    if (close == std::string_view::npos) return false;
    ++totalTags_;
    Pop();
    lexer_ = Lexer::Data;
    scriptState_ = 0;
    i = close;
    return true;
}

bool StreamedHtmlText::ReadMarkup(std::string_view in, std::size_t& i, bool atEnd) {
    // Markup parts a CR from a later LF: in preformatted text a CR, a "<b>" and an LF are two line
    // ends.
    carriageReturn_ = false;
    if (in.size() - i < 2) {
        if (!atEnd) return false;
        // A '<' at the end is text.
        HandOver(in.substr(i));
        return false;
    }
    const char next = in[i + 1];
    if (IsAsciiLetter(next) || (next == '/' && i + 2 < in.size() && IsAsciiLetter(in[i + 2]))) {
        Token token;
        token.end = next == '/';
        tokenStart_ = i;
        const std::size_t end = ReadTag(in, i, token);
        if (end == std::string_view::npos) return false;
        token.tag = TagNamed(token.name);
        // Names that are missing from the list or that the parser behind the tree-building reader
        // might not know. It is asked because EndTagInBody lets the end tag of one unknown element
        // close any other unknown one.
        if (token.tag == Tag::Other || token.tag == Tag::Dialog || token.tag == Tag::Search) {
            token.unknown =
                gumbo_tagn_enum(token.name.c_str(), static_cast<unsigned>(token.name.size())) ==
                GUMBO_TAG_UNKNOWN;
        }
        ++totalTags_;
        const bool read = !token.odd && (token.end ? EndTag(token) : StartTag(token));
        if (!read) {
            // The whole tag goes to the tree-building reader, in the context as StartTag or EndTag
            // left it. Whatever they closed before they returned false must therefore be what the
            // tag closes there too.
            HandOver(in.substr(i));
            return false;
        }
        i = end;
        return true;
    }
    if (next == '!') {
        if (in.size() - i < 4) return false;
        if (in.substr(i, 4) == "<!--") {
            // "<!-->" and "<!--->" are whole comments.
            if (in.size() - i < 6) return false;
            if (in[i + 4] == '>') {
                i += 5;
            } else if (in.substr(i + 4, 2) == "->") {
                i += 6;
            } else {
                // The content goes to ReadComment, so a long comment is not held until it ends.
                i += 4;
                lexer_ = Lexer::Comment;
            }
            return true;
        }
        if (in[i + 2] == '[') {
            HandOver(in.substr(i));
            return false;
        }
        const std::size_t close = in.find('>', i);
        if (close == std::string_view::npos) return false;
        if (StartsWithName(in, i + 2, "doctype") && mode_ == Mode::Initial) {
            // The nine bytes of "<!doctype". Only "html" and blanks may follow, in any case; any
            // public or system identifier makes k differ from close.
            std::size_t k = i + 9;
            while (k < close && IsBlank(in[k]))
                ++k;
            const bool html = StartsWithName(in, k, "html");
            k += 4;
            while (k < close && IsBlank(in[k]))
                ++k;
            if (!html || k != close) {
                // Other doctypes set modes of their own.
                HandOver(in.substr(i));
                return false;
            }
            // Tells the start tag of a table to close an open paragraph, and is written out as a
            // doctype when the page is handed over.
            standards_ = true;
            mode_ = Mode::BeforeHead;
        }
        i = close + 1;  // a doctype out of place, or a bogus comment
        return true;
    }
    if (next == '?' || next == '/') {
        if (next == '/' && in.size() - i < 3) return false;
        if (next == '/' && in[i + 2] == '>') {
            HandOver(in.substr(i));  // "</>", which the tree-building reader takes its own way
            return false;
        }
        // "</" before other than a letter, and "<?", start bogus comments.
        const std::size_t close = in.find('>', i + 2);
        if (close == std::string_view::npos) return false;
        // Up to the first '>' whatever stands before it, quotes included.
        i = close + 1;
        return true;
    }
    if (!Characters("<")) return HandOverAt(in, i);
    // Only the '<' is text: in "a < b" the blank and the "b" are read next as usual.
    i += 1;
    return true;
}

bool StreamedHtmlText::ReadComment(std::string_view in, std::size_t& i, bool) {
    // Looks for "-->" or "--!>". i moves on even when false is returned, so what was read of a
    // long comment does not stay in held_.
    for (;;) {
        const std::size_t dashes = in.find("--", i);
        if (dashes == std::string_view::npos) {
            // Keep a last '-': it may begin the end.
            i = in.back() == '-' ? in.size() - 1 : in.size();
            return false;
        }
        // Goes past every further '-', so that "--->" ends a comment too.
        std::size_t k = dashes + 2;
        while (k < in.size() && in[k] == '-')
            ++k;
        if (k >= in.size() || (in[k] == '!' && k + 1 >= in.size())) {
            // Holds the last two dashes, and a '!' after them, because the next byte decides
            // whether they end the comment.
            i = k - 2;
            return false;
        }
        if (in[k] == '>') {
            i = k + 1;
            lexer_ = Lexer::Data;
            return true;
        }
        if (in[k] == '!' && in[k + 1] == '>') {
            i = k + 2;
            lexer_ = Lexer::Data;
            return true;
        }
        i = k;
    }
}

bool StreamedHtmlText::ReadRawText(std::string_view in, std::size_t& i, bool atEnd) {
    // Reads the content of title, textarea, xmp, style, iframe, noembed and noframes. No tag
    // counts in it but the end tag of rawTag_. When the element is not shown, the same steps only
    // look for that end tag.
    const Open& element = open_.back();
    const bool shown = !element.dropped;
    const std::string_view name = kTagInfo[static_cast<std::size_t>(rawTag_)].name;
    // A line end right after "<textarea>" is not part of its text.
    if (shown && SkipLineEnd(in, i)) return true;
    skipNewline_ = false;
    std::size_t end = i;
    // Nothing but a '<' matters when the text is not shown, so all before it is jumped over.
    if (!shown) {
        const void* less = std::memchr(in.data() + i, '<', in.size() - i);
        end = less == nullptr ? in.size() : static_cast<const char*>(less) - in.data();
    }
    while (end < in.size()) {
        const char c = in[end];
        if (c == '<' || (shown && (c == '\r' || (c == '&' && lexer_ == Lexer::RcData)))) break;
        const std::size_t replaced =
            shown && kStopsText[static_cast<unsigned char>(c)] ? ReplacedLength(in, end) : 0;
        if (shown && c == '\0') {
            // The text of a text area makes it U+FFFD: handed on from there.
            if (end > i) lines_.Text(in.substr(i, end - i), element.pre);
            return HandOverAt(in, end);
        }
        if (replaced == 0) {
            ++end;
            continue;
        }
        if (replaced == std::string_view::npos) {
            if (!atEnd) break;
            ++end;
            continue;
        }
        // What stands before the replaced character is given out first; the next call starts at
        // it.
        if (end > i) break;
        lines_.Text(kReplacement, element.pre);
        i += replaced;
        return true;
    }
    if (end == in.size() && !atEnd) end = std::max(i, WholeCharacters(in, end));
    if (end > i) {
        if (shown) lines_.Text(in.substr(i, end - i), element.pre);
        i = end;
        return true;
    }
    // Only a character cut off by the piece is left.
    if (end == in.size()) return false;
    if (in[i] == '&') return ReadReference(in, i, atEnd);
    if (in[i] == '\r') {
        lines_.Text("\n", element.pre);
        carriageReturn_ = true;
        ++i;
        return true;
    }
    // At a '<': the end tag of the element, or text.
    if (in.size() - i < name.size() + 3) {
        if (!atEnd) return false;
    } else if (in[i + 1] == '/' && StartsWithName(in, i + 2, name)) {
        const char after = in[i + 2 + name.size()];
        // The byte after the name has to end it: "</textareas>" does not close a textarea.
        if (IsBlank(after) || after == '/' || after == '>') return CloseText(in, i);
    }
    if (shown) lines_.Text("<", element.pre);
    i += 1;
    return true;
}

bool StreamedHtmlText::ReadScript(std::string_view in, std::size_t& i, bool) {
    // The states of script data: 0 plain; 1 escaped ("<!--" seen), 2 and 3 after
    // one and two '-' in it; 4 double escaped ("<script" inside the escape), 5
    // and 6 after one and two '-' in that.
    const auto endTagAt = [&](std::size_t k, bool& whole) {
        // "</script" and a blank, '/' or '>' at k; whole is false when in ends first.
        whole = in.size() - k >= 9;
        // "</script" takes eight bytes and the ninth decides. Too few is told apart from no end
        // tag, because the caller then has to wait.
        if (!whole) return false;
        const char after = in[k + 8];
        return in[k + 1] == '/' && StartsWithName(in, k + 2, "script") &&
               (IsBlank(after) || after == '/' || after == '>');
    };
    while (i < in.size()) {
        // A reference to the member, so the state goes on in the next piece.
        std::uint8_t& state = scriptState_;
        if (state == 0 || state == 1 || state == 4) {
            // Skip to what can change the state.
            if (state == 0) {
                // In plain script only a '<' can change anything, and memchr finds it quickly.
                const void* less = std::memchr(in.data() + i, '<', in.size() - i);
                i = less == nullptr ? in.size() : static_cast<const char*>(less) - in.data();
            } else {
                // Inside an escape dashes count as well. A '>' matters only right after dashes, in
                // states that this skipping does not touch.
                while (i < in.size() && in[i] != '<' && in[i] != '-')
                    ++i;
            }
            if (i == in.size()) return false;
        }
        const char c = in[i];
        if (c == '<') {
            bool whole = false;
            const bool endTag = endTagAt(i, whole);
            if (!whole) return false;
            if (state <= 3) {
                // Escaped or not, "</script>" closes the element here; only in a double escape
                // does it not.
                if (endTag) return CloseText(in, i);
                if (state == 0) {
                    if (in.substr(i, 4) == "<!--") {
                        // The dashes of "<!--" count as the two of an end, so "<!-->" leads
                        // straight back to plain script.
                        state = 3;
                        i += 4;
                    } else {
                        i += 1;
                    }
                    continue;
                }
                const char after = in[i + 7];
                if (StartsWithName(in, i + 1, "script") &&
                    (IsBlank(after) || after == '/' || after == '>')) {
                    // From here one "</script>" ends just the double escape: in
                    // "<!--<script></script>--></script>" it is the second that closes the
                    // element.
                    state = 4;
                    i += 8;
                } else {
                    state = 1;
                    i += 1;
                }
                continue;
            }
            if (endTag) {
                state = 1;  // the double escape ends
                i += 9;
            } else {
                state = 4;
                i += 1;
            }
            continue;
        }
        if (c == '-') {
            // 1 goes to 2, 2 to 3, and 3 stays; 4 goes to 5, 5 to 6, and 6 stays, so any longer
            // row of dashes still counts as two.
            state = state == 1 ? 2 : state == 4 ? 5 : state <= 3 ? 3 : 6;
        } else if (c == '>') {
            // "-->" in state 1 goes to 2, 3 and then 0. After fewer than two dashes a '>' is an
            // ordinary byte.
            state = state == 3 || state == 6 ? 0 : state <= 3 ? 1 : 4;
        } else {
            state = state <= 3 ? 1 : 4;
        }
        ++i;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The tree building, as far as the text needs it

void StreamedHtmlText::Push(Tag tag, bool hidden, std::string name, bool unknown, bool foreign) {
    // Whether text is dropped or keeps its line ends is passed down from the parent, so the top
    // element alone answers both and no reader has to search the stack. kNone is the parent of the
    // html element.
    static const Open kNone{Tag::Html, false, false, false, false, false, {}};
    const Open& parent = open_.empty() ? kNone : open_.back();
    const bool dropped = parent.dropped || Has(tag, kDropped) || hidden;
    const bool pre = parent.pre || Has(tag, kPreformatted);
    if (!dropped) {
        if (Has(tag, kBlock)) lines_.Break();
        if (Has(tag, kCell)) lines_.Blank();
    }
    open_.push_back(Open{tag, dropped, pre, hidden, unknown, foreign, std::move(name)});
    // SVG elements are left out of the counts, so that a "title" or "a" in SVG is not taken for an
    // open HTML element. Pop leaves them out in the same way.
    if (foreign) return;
    // How many HTML elements of each tag are open. Push and Pop have to keep it exact, because the
    // scope searches and InTemplate trust a 0 without looking at the stack.
    ++openCounts_[static_cast<std::size_t>(tag)];
    // Starts a new level: formatting elements closed before this one are out of sight until it
    // closes.
    if (Has(tag, kMarker)) levelStarts_.push_back(closedFormatting_.size());
}

// byItsEnd is true only for a formatting element closed by its own end tag. Closed any other way
// it is remembered and opened again around the next text: in "<p><b>x</p>y" the end of the p
// closes the b, and "y" is inside a b again.
void StreamedHtmlText::Pop(bool byItsEnd) {
    const Open& top = open_.back();
    if (!top.dropped && Has(top.tag, kBlock)) lines_.Break();
    // The element that opened the region is closing, so all of it was read here and it need not be
    // read again.
    if (keeping_ && open_.size() == region_.depth + 1) StopKeeping();
    if (top.foreign) {
        open_.pop_back();
        return;
    }
    --openCounts_[static_cast<std::size_t>(top.tag)];
    if (Has(top.tag, kMarker)) {
        // Formatting elements closed inside a cell, caption or the like are forgotten with it.
        closedFormatting_.resize(levelStarts_.back());
        levelStarts_.pop_back();
    }
    if (Has(top.tag, kFormatting) && !byItsEnd) closedFormatting_.push_back(top.tag);
    open_.pop_back();
}

void StreamedHtmlText::PopUntil(Tag tag) {
    // Closes the nearest element of this tag and all inside it. Without one it would close
    // everything but html, so callers make sure first that one is open.
    while (open_.size() > 1) {
        const bool last = open_.back().tag == tag;
        Pop();
        if (last) return;
    }
}

void StreamedHtmlText::GenerateImpliedEnds(Tag except) {
    // Tag::Other as the exception means none, since it has no flag for an implied end.
    while (Has(open_.back().tag, kImpliedEnd) && open_.back().tag != except)
        Pop();
}

bool StreamedHtmlText::InScope(Tag tag, Tag extraBoundary, Tag secondBoundary) const {
    // The count answers most questions without a walk through the stack. The element itself is
    // compared before the boundaries, so a button is found even when buttons are the boundary.
    if (openCounts_[static_cast<std::size_t>(tag)] == 0) return false;
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        if (it->tag == tag) return true;
        if (Has(it->tag, kScopeBoundary) || it->tag == extraBoundary || it->tag == secondBoundary)
            return false;
    }
    return false;
}

bool StreamedHtmlText::InScope(Tag tag) const {
    // Html ends the search anyway, so passing it adds no boundary.
    return InScope(tag, Tag::Html, Tag::Html);
}

bool StreamedHtmlText::InButtonScope(Tag tag) const {
    // A paragraph outside a button is not closed by what stands inside the button.
    return InScope(tag, Tag::Button, Tag::Button);
}

bool StreamedHtmlText::InTableScope(Tag tag) const {
    // Cells and captions do not stop this search, unlike InScope: from inside a cell "</tr>" finds
    // its row. Only a nearer table or template hides it, so the row of an outer table is not
    // found.
    if (openCounts_[static_cast<std::size_t>(tag)] == 0) return false;
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        if (it->tag == tag) return true;
        if (it->tag == Tag::Html || it->tag == Tag::Table || it->tag == Tag::Template) return false;
    }
    return false;
}

// Closes an open paragraph with all that is inside it; false when there was none.
bool StreamedHtmlText::CloseParagraph() {
    if (!InButtonScope(Tag::P)) return false;
    GenerateImpliedEnds(Tag::P);
    PopUntil(Tag::P);
    return true;
}

void StreamedHtmlText::CloseCell() {
    // Closes the nearest td or th, whichever it is, with all inside it. Used in the mode InCell,
    // where one is open.
    GenerateImpliedEnds(Tag::Other);
    while (open_.size() > 1 && open_.back().tag != Tag::Td && open_.back().tag != Tag::Th)
        Pop();
    if (open_.size() > 1) Pop();
    mode_ = Mode::InRow;
}

bool StreamedHtmlText::OpenText(const Token& token) {
    // Opens an element whose content is not markup and switches the reader. The mode stays, so
    // after CloseText the tree building goes on where it was.
    Push(token.tag, token.hidden);
    rawTag_ = token.tag;
    // Only title and textarea have their references read; a script needs states of its own.
    lexer_ = token.tag == Tag::Script                                ? Lexer::Script
             : token.tag == Tag::Title || token.tag == Tag::Textarea ? Lexer::RcData
                                                                     : Lexer::RawText;
    scriptState_ = 0;
    return true;
}

void StreamedHtmlText::CloseCaption() {
    // The caption has to be open: callers check it or are in the mode InCaption.
    GenerateImpliedEnds(Tag::Other);
    PopUntil(Tag::Caption);
    mode_ = Mode::InTable;
}

bool StreamedHtmlText::StartTagInSelect(const Token& token) {
    // In a select only options, groups and scripts are opened; most other start tags are ignored,
    // though their text is still shown.
    const Tag tag = token.tag;
    const auto popIf = [&](Tag current) {
        if (open_.back().tag == current) Pop();
    };
    switch (tag) {
        case Tag::Option:
            popIf(Tag::Option);
            Push(tag, token.hidden);
            return true;
        case Tag::Optgroup:
            // The order matters: an option may stand inside the group, and the group is the top
            // element only once the option is closed.
            popIf(Tag::Option);
            popIf(Tag::Optgroup);
            Push(tag, token.hidden);
            return true;
        case Tag::Select:
        case Tag::Input:
        case Tag::Keygen:
        case Tag::Textarea:
            // They end the select; the select's own start tag is nothing more.
            PopUntil(Tag::Select);
            ResetMode();
            // The select is closed and the mode set anew first, so that StartTag reads the tag by
            // the rules around the select and does not come back here.
            return tag == Tag::Select || StartTag(token);
        case Tag::Script:
            return OpenText(token);
        case Tag::Style:
        case Tag::Hr:
            return false;
        default:
            return true;  // nothing in a select
    }
}

bool StreamedHtmlText::EndTagInSelect(const Token& token) {
    switch (token.tag) {
        case Tag::Optgroup:
            // "</optgroup>" also closes an option still open in the group. The size is checked so
            // that there is a parent to look at.
            if (open_.back().tag == Tag::Option && open_.size() > 2 &&
                open_[open_.size() - 2].tag == Tag::Optgroup)
                Pop();
            if (open_.back().tag == Tag::Optgroup) Pop();
            return true;
        case Tag::Option:
            if (open_.back().tag == Tag::Option) Pop();
            return true;
        case Tag::Select:
            PopUntil(Tag::Select);
            ResetMode();
            return true;
        case Tag::Template:
            return false;
        default:
            return true;
    }
}

void StreamedHtmlText::ResetMode() {
    // The mode the nearest of these open elements reads in.
    static constexpr std::pair<Tag, Mode> kModes[] = {{Tag::Td, Mode::InCell},
                                                      {Tag::Th, Mode::InCell},
                                                      {Tag::Tr, Mode::InRow},
                                                      {Tag::Tbody, Mode::InTableBody},
                                                      {Tag::Thead, Mode::InTableBody},
                                                      {Tag::Tfoot, Mode::InTableBody},
                                                      {Tag::Table, Mode::InTable},
                                                      {Tag::Caption, Mode::InCaption},
                                                      {Tag::Colgroup, Mode::InColumnGroup},
                                                      {Tag::Select, Mode::InSelect},
                                                      {Tag::Body, Mode::InBody}};
    // From the innermost outwards: after a table inside a cell has ended, the cell is found before
    // the outer table and reading goes on in InCell.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        for (const auto& [tag, mode] : kModes) {
            if (it->tag == tag) {
                mode_ = mode;
                return;
            }
        }
    }
    mode_ = Mode::InBody;
}

std::size_t StreamedHtmlText::Closed(Tag tag) const {
    // Counts only from the start of the current level, so those closed outside a cell do not count
    // in it.
    return static_cast<std::size_t>(
        std::count(closedFormatting_.begin() + static_cast<std::ptrdiff_t>(levelStarts_.back()),
                   closedFormatting_.end(), tag));
}

bool StreamedHtmlText::Reconstruct() {
    // Opens again the formatting elements that others' ends closed, as the tree building does
    // before text and most inline elements. False means the caller has to hand over.
    if (!ReconstructionPending()) return true;
    const std::size_t first = levelStarts_.back();
    // With 250 open and six to open again the limit of 256 is reached, and none is opened.
    if (open_.size() + closedFormatting_.size() - first >= kMaxDepth) return false;
    // Before the first Push, so that the region starts outside these elements and they stand in
    // its context as closed.
    KeepRegion();
    for (std::size_t k = first; k < closedFormatting_.size(); ++k)
        Push(closedFormatting_[k], false);
    // They are open now; left in the list, they would be opened once more at the next text.
    closedFormatting_.resize(first);
    return true;
}

bool StreamedHtmlText::JoinsHidden(Tag tag) const {
    // A template's content and its own start tags of these are not the page's.
    if (InTemplate()) return false;
    // In SVG an html start tag is SVG's; a body one ends the SVG first.
    if (tag == Tag::Html) return !InForeignContent();
    // The body stands right above html when it is open. Without one, the tag starts the body
    // itself, and Push takes its hidden attribute.
    return tag == Tag::Body && open_.size() > 1 && open_[1].tag == Tag::Body;
}

void StreamedHtmlText::HideAll() {
    // All that is shown is in the body: none of it now, what came before too.
    lines_.Rewind(LineBuilder::Mark{});
    // The region's mark lies in text that has just been taken back, so it can no longer be
    // returned to.
    StopKeeping();
    // Elements already open inherited their state when they were pushed, so each has to be set by
    // hand; later ones inherit it. The body, or html without one, is marked hidden as well, so
    // that Context writes it so.
    for (Open& element : open_)
        element.dropped = true;
    (open_.size() > 1 && open_[1].tag == Tag::Body ? open_[1] : open_[0]).hidden = true;
}

void StreamedHtmlText::ImplyBody() {
    // Only in these two modes is a head open. A noscript inside it closes with it.
    if (mode_ == Mode::InHead || mode_ == Mode::InHeadNoscript) PopUntil(Tag::Head);
    Push(Tag::Body, false);
    mode_ = Mode::InBody;
}

bool StreamedHtmlText::InTemplate() const {
    // A count rather than a mode: templates may stand in one another, and the page's own mode has
    // to be there again after the last one ends.
    return openCounts_[static_cast<std::size_t>(Tag::Template)] > 0;
}

bool StreamedHtmlText::StartTagInTemplate(const Token& token) {
    // Only nested templates and elements with raw text are opened, because they decide which
    // "</template>" ends this one. Other tags leave no trace, so the stack inside a template stays
    // short.
    const Tag tag = token.tag;
    switch (tag) {
        case Tag::Template:
            Push(tag, token.hidden);
            return true;
        case Tag::Script:
        case Tag::Style:
        case Tag::Textarea:
        case Tag::Title:
        case Tag::Xmp:
        case Tag::Iframe:
        case Tag::Noembed:
        case Tag::Noframes:
            return OpenText(token);  // text that ends only at its end tag
        case Tag::Plaintext:
        case Tag::Svg:
        case Tag::Math:
            // Handed over. The region kept since the outermost template, or since before it, makes
            // the tree-building reader start early enough.
            return false;
        default:
            return true;
    }
}

bool StreamedHtmlText::InTableText() const {
    // The modes in which text stands between a table's parts. InCell and InCaption are missing
    // because text there is read as in the body.
    return mode_ == Mode::InTable || mode_ == Mode::InTableBody || mode_ == Mode::InRow ||
           mode_ == Mode::InColumnGroup;
}

bool StreamedHtmlText::InForeignContent() const {
    const Open& top = open_.back();
    // foreignobject, desc and title are SVG elements with HTML inside, so directly in them text is
    // read by the rules of the body.
    return top.foreign && top.name != "foreignobject" && top.name != "desc" && top.name != "title";
}

bool StreamedHtmlText::ForeignStartTag(const Token& token) {
    // These end the SVG, and font by attributes this reader does not keep.
    const Tag tag = token.tag;
    const bool breaksOut =
        tag == Tag::B || tag == Tag::Big || tag == Tag::Blockquote || tag == Tag::Body ||
        tag == Tag::Br || tag == Tag::Center || tag == Tag::Code || tag == Tag::Dd ||
        tag == Tag::Div || tag == Tag::Dl || tag == Tag::Dt || tag == Tag::Em ||
        tag == Tag::Embed || IsHeading(tag) || tag == Tag::Head || tag == Tag::Hr ||
        tag == Tag::I || tag == Tag::Img || tag == Tag::Li || tag == Tag::Listing ||
        tag == Tag::Menu || tag == Tag::Meta || tag == Tag::Nobr || tag == Tag::Ol ||
        tag == Tag::P || tag == Tag::Pre || tag == Tag::Ruby || tag == Tag::S ||
        tag == Tag::Small || tag == Tag::Strong || tag == Tag::Strike || tag == Tag::Table ||
        tag == Tag::Tt || tag == Tag::U || tag == Tag::Ul || tag == Tag::Font || tag == Tag::Math ||
        token.name == "span" || token.name == "sub" || token.name == "sup" || token.name == "var";
    // False hands the page over at this tag, with the SVG still open.
    if (breaksOut || open_.size() >= kMaxDepth) return false;
    // The name is kept because most SVG elements have no Tag. The Tag still goes along for its
    // flags, so a style, script or title in SVG is dropped as well; the lexer stays in Data, since
    // their content is markup there.
    Push(tag, token.hidden, token.name, false, true);
    if (token.selfClosing) Pop();
    return true;
}

bool StreamedHtmlText::ForeignEndTag(const Token& token) {
    // The nearest element of SVG of that name closes, with those inside it.
    for (auto it = open_.rbegin(); it != open_.rend() && it->foreign; ++it) {
        if (it->name == token.name) {
            // The index of the element found, which is the number that stay: found fourth of six,
            // rend - it is 4, keep is 3, and the fourth to sixth are closed.
            const std::size_t keep = static_cast<std::size_t>(open_.rend() - it) - 1;
            while (open_.size() > keep)
                Pop();
            return true;
        }
    }
    return false;  // read by the rules of HTML around it
}

bool StreamedHtmlText::Characters(std::string_view text, bool fromReference) {
    // The way of all text but that of raw text elements. It decides what the text brings about (a
    // body, formatting elements opened again, the end of the chance for a frameset) before the
    // lines get it. False means nothing of it was written and the caller has to hand over at this
    // text.
    if (InTemplate()) return true;
    if (InForeignContent()) {
        if (text.find('\0') != std::string_view::npos) return false;  // U+FFFD there
        if (framesetOk_ && !std::all_of(text.begin(), text.end(), IsBlank)) framesetOk_ = false;
        if (!open_.back().dropped) lines_.Text(text, open_.back().pre);
        return true;
    }
    if (mode_ < Mode::InBody) {
        // Blanks before the body are dropped and make no body. Blanks that come from a reference
        // do make one.
        if (!fromReference && std::all_of(text.begin(), text.end(), IsBlank)) return true;
        ImplyBody();
    }
    if (mode_ == Mode::InSelect) {
        // Formatting elements are not opened again inside a select, so the text goes out as it is.
        if (!open_.back().dropped) lines_.Text(text, open_.back().pre);
        return true;
    }
    if (InTableText()) {
        // Only blanks come here: others are moved before the table.
        if (!open_.back().dropped) lines_.Text(text, false);
        return true;
    }
    // A NUL is nothing here.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c == '\0'; })) return true;
    // Formatting elements closed by others' ends are opened again around it.
    if (!Reconstruct()) return false;
    // Any text between uses up the wait for a line end after "<pre>".
    skipNewline_ = false;
    // (A NUL is no text: it leaves a frameset free to take the body's place.)
    if (framesetOk_ &&
        !std::all_of(text.begin(), text.end(), [](char c) { return IsBlank(c) || c == '\0'; }))
        framesetOk_ = false;
    // Last, after Reconstruct: that may have kept the place in the lines to go back to, and text
    // written earlier would come twice when the region is read again.
    if (!open_.back().dropped) lines_.Text(text, open_.back().pre);
    return true;
}

bool StreamedHtmlText::StartTag(const Token& token) {
    // Sorts a start tag by what surrounds it: attributes that join html or body, then SVG, depth
    // and template, and at last the mode. False asks the caller to hand over. Where a rule closes
    // or opens something and reads the tag again, the call to itself runs in another mode, which
    // keeps it from going on for ever.
    if (token.hidden && JoinsHidden(token.tag)) {
        HideAll();
        return true;
    }
    if (InForeignContent()) return ForeignStartTag(token);
    // In SVG's elements that hold HTML: not read here.
    if (open_.back().foreign) return false;
    const Tag tag = token.tag;
    // Looked at before the tag is read, so a page nested this deep is handed over at the tag that
    // would go further.
    if (open_.size() >= kMaxDepth) return false;
    if (InTemplate()) return StartTagInTemplate(token);
    if (tag == Tag::Template) {
        // Its content is never shown: only where it ends is read.
        if (mode_ == Mode::InHeadNoscript) {
            // A template is not allowed in the head's noscript: that closes first and the template
            // stands in the head.
            Pop();
            mode_ = Mode::InHead;
        }
        if (mode_ < Mode::InHead) {
            Push(Tag::Head, false);
            mode_ = Mode::InHead;
        }
        // Read past, not followed: anything inside it handed on reads it again whole.
        KeepRegion();
        // The template counts as open from here, which turns every later tag and text to the
        // template's rules until its end tag.
        Push(tag, token.hidden);
        skipNewline_ = false;
        framesetOk_ = false;
        return true;
    }
    if (tag == Tag::Html) return !token.hidden;  // its attributes join the element there is
    const bool inHeadRules = Has(tag, kHeadElement);
    switch (mode_) {
        case Mode::Initial:
        case Mode::BeforeHead:
            if (tag == Tag::Head) {
                Push(Tag::Head, token.hidden);
                mode_ = Mode::InHead;
                return true;
            }
            if (inHeadRules) {
                // An element of the head without "<head>" makes the head; read again, it falls
                // under InHead.
                Push(Tag::Head, false);
                mode_ = Mode::InHead;
                return StartTag(token);
            }
            [[fallthrough]];
        case Mode::InHead:
        case Mode::AfterHead:
            // It would take the place of the body, which is not followed here.
            if (tag == Tag::Frameset) return false;
            if (tag == Tag::Head) return true;
            if (tag == Tag::Noscript && mode_ != Mode::AfterHead) {
                // In the head, it holds only what the head may.
                if (mode_ != Mode::InHead) Push(Tag::Head, false);
                Push(tag, token.hidden);
                mode_ = Mode::InHeadNoscript;
                return true;
            }
            // These show nothing and do not begin the body, not even after the head has ended.
            if (inHeadRules) break;
            if (tag == Tag::Body) {
                if (mode_ == Mode::InHead) PopUntil(Tag::Head);
                Push(Tag::Body, token.hidden);
                mode_ = Mode::InBody;
                skipNewline_ = false;
                framesetOk_ = false;
                return true;
            }
            // Any other start tag ends the head and makes the body it stands in.
            ImplyBody();
            return StartTagInBody(token);
        case Mode::InHeadNoscript:
            if (tag == Tag::Head || tag == Tag::Noscript) return true;
            if (tag == Tag::Basefont || tag == Tag::Bgsound || tag == Tag::Link ||
                tag == Tag::Meta || tag == Tag::Noframes || tag == Tag::Style)
                break;
            // Whatever the noscript may not hold closes it and is read by the head's rules.
            Pop();
            mode_ = Mode::InHead;
            return StartTag(token);
        case Mode::InBody:
            return StartTagInBody(token);
        case Mode::InSelect:
            return StartTagInSelect(token);
        case Mode::InCaption:
            if (tag == Tag::Caption || tag == Tag::Col || tag == Tag::Colgroup ||
                tag == Tag::Tbody || tag == Tag::Td || tag == Tag::Tfoot || tag == Tag::Th ||
                tag == Tag::Thead || tag == Tag::Tr) {
                // Another part of the table ends a caption that was left open; the tag is then
                // read in the table.
                CloseCaption();
                return StartTag(token);
            }
            return StartTagInBody(token);
        case Mode::InColumnGroup:
            if (tag == Tag::Col) return true;
            // Only col may stand in a column group; all else closes it first.
            Pop();
            mode_ = Mode::InTable;
            return StartTag(token);
        case Mode::InCell:
            if (tag == Tag::Caption || tag == Tag::Col || tag == Tag::Colgroup ||
                tag == Tag::Tbody || tag == Tag::Td || tag == Tag::Tfoot || tag == Tag::Th ||
                tag == Tag::Thead || tag == Tag::Tr) {
                // "<td>a<td>b" closes the first cell here, and the tag opens the second from
                // InRow.
                CloseCell();
                return StartTag(token);
            }
            return StartTagInBody(token);
        default:
            return StartTagInTable(token);
    }
    return HeadElement(token);
}

bool StreamedHtmlText::HeadElement(const Token& token) {
    // The head's elements, wherever they stand: all of them show nothing.
    skipNewline_ = false;
    // These have no content to read past. The others end only at their own end tag; template has
    // the flag too, but StartTag takes it before it comes here.
    if (Has(token.tag, kVoid)) return true;
    return OpenText(token);
}

bool StreamedHtmlText::StartTagInBody(const Token& token) {
    // The first switch takes what is handed over or ignored, the second notes what keeps a
    // frameset out, and the rest opens the element. The order matters: a tag that is ignored must
    // not close a paragraph or open formatting elements again.
    const Tag tag = token.tag;
    if (Has(tag, kHeadElement)) return HeadElement(token);
    // What the next start tags may not come upon.
    switch (tag) {
        case Tag::Body:
            framesetOk_ = false;
            return !token.hidden;  // its attributes join the body there is
        case Tag::Frameset:
            // While a frameset could still replace the body, the tag is handed over.
            return !framesetOk_;  // a frameset after content is nothing
        case Tag::Plaintext:
        case Tag::Image:
        case Tag::Isindex:
        case Tag::Math:
        case Tag::Nobr:
        case Tag::Menuitem:
            return false;
        case Tag::Caption:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Frame:
        case Tag::Head:
        case Tag::Tbody:
        case Tag::Td:
        case Tag::Tfoot:
        case Tag::Th:
        case Tag::Thead:
        case Tag::Tr:
            skipNewline_ = false;
            return true;  // out of place: nothing
        default:
            break;
    }
    skipNewline_ = false;
    switch (tag) {
        case Tag::Pre:
        case Tag::Listing:
        case Tag::Li:
        case Tag::Dd:
        case Tag::Dt:
        case Tag::Button:
        case Tag::Applet:
        case Tag::Marquee:
        case Tag::Object:
        case Tag::Table:
        case Tag::Area:
        case Tag::Br:
        case Tag::Embed:
        case Tag::Img:
        case Tag::Keygen:
        case Tag::Wbr:
        case Tag::Hr:
        case Tag::Textarea:
        case Tag::Xmp:
        case Tag::Iframe:
            framesetOk_ = false;  // a frameset would no longer take the page's place
            break;
        case Tag::Input:
            // Unless of type "hidden", which is not read here.
            if (framesetOk_ && token.typed) return false;
            framesetOk_ = false;
            break;
        default:
            break;
    }
    if (Has(tag, kClosesParagraph)) {
        // A new block ends an open paragraph before it is pushed, so "<p>a<div>b" does not put the
        // div in the p.
        CloseParagraph();
        Push(tag, token.hidden);
        return true;
    }
    if (IsHeading(tag)) {
        CloseParagraph();
        // Only a heading that is the current element is closed; one further out stays open around
        // the new one.
        if (IsHeading(open_.back().tag)) Pop();
        Push(tag, token.hidden);
        return true;
    }
    switch (tag) {
        case Tag::Pre:
        case Tag::Listing:
            CloseParagraph();
            Push(tag, token.hidden);
            // After Push, for the line end that may follow directly.
            skipNewline_ = true;
            return true;
        case Tag::Form:
            // Forms do not nest: a second start tag is ignored while formOpen_ is set.
            if (formOpen_) return true;
            CloseParagraph();
            Push(tag, token.hidden);
            formOpen_ = true;
            return true;
        case Tag::Li:
        case Tag::Dd:
        case Tag::Dt:
            // Looks outwards for an open item of the same kind to close. A special element stops
            // the search, address, div and p excepted: in "<ul><li>a<ul><li>b" the inner ul does,
            // and the outer item stays open.
            for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
                const bool same =
                    tag == Tag::Li ? it->tag == Tag::Li : it->tag == Tag::Dd || it->tag == Tag::Dt;
                if (same) {
                    // Copied, because closing elements makes the iterator unusable; the loop is
                    // left right after.
                    const Tag found = it->tag;
                    GenerateImpliedEnds(found);
                    PopUntil(found);
                    break;
                }
                if (Has(it->tag, kSpecial) && it->tag != Tag::Address && it->tag != Tag::Div &&
                    it->tag != Tag::P)
                    break;
            }
            CloseParagraph();
            Push(tag, token.hidden);
            return true;
        case Tag::Button:
            // A button in a button closes the first in ways left to the tree-building reader.
            if (InScope(Tag::Button) || !Reconstruct()) return false;
            Push(tag, token.hidden);
            return true;
        case Tag::A:
            // A link inside a link, or after one that is to be opened again, needs the tree
            // building's rules for misnested elements.
            if (openCounts_[static_cast<std::size_t>(Tag::A)] > 0 || Closed(Tag::A) > 0)
                return false;
            break;
        case Tag::Table:
            // Without the standard doctype a table may stand inside a paragraph and leaves it
            // open.
            if (standards_) CloseParagraph();
            // Text found later between the cells belongs before the table, whose first lines may
            // be written by then. With the region kept, HandOver takes them back and the table is
            // read again from its start tag.
            KeepRegion();  // with the open elements below the table as they stay
            Push(tag, token.hidden);
            mode_ = Mode::InTable;
            return true;
        case Tag::Hr:
            CloseParagraph();
            if (!open_.back().dropped && !token.hidden) {
                lines_.Break();
            }
            return true;
        case Tag::Textarea:
            // OpenText does not touch skipNewline_, so the flag set next holds for the first byte
            // of the text.
            OpenText(token);
            skipNewline_ = true;
            return true;
        case Tag::Xmp:
            CloseParagraph();
            if (!Reconstruct()) return false;
            return OpenText(token);
        case Tag::Iframe:
        case Tag::Noembed:
            return OpenText(token);
        case Tag::Optgroup:
        case Tag::Option:
            // An option ends the one before it, also outside a select.
            if (open_.back().tag == Tag::Option) Pop();
            break;
        case Tag::Param:
        case Tag::Source:
        case Tag::Track:
            return true;
        case Tag::Select:
            // Inside a table it has rules of its own: not read here.
            if (openCounts_[static_cast<std::size_t>(Tag::Table)] > 0 || !Reconstruct())
                return false;
            Push(tag, token.hidden);
            framesetOk_ = false;
            mode_ = Mode::InSelect;
            return true;
        case Tag::Svg:
            if (!Reconstruct()) return false;
            // Marked as foreign, which sends the tags and text that follow to the rules for SVG
            // until it closes.
            Push(tag, token.hidden, token.name, false, true);
            if (token.selfClosing) Pop();
            return true;
        case Tag::Rb:
        case Tag::Rtc:
            // The parts of a ruby end one another without end tags.
            if (InScope(Tag::Ruby)) GenerateImpliedEnds(Tag::Other);
            Push(tag, token.hidden);
            return true;
        case Tag::Rp:
        case Tag::Rt:
            // Here an open rtc stays, since rt and rp may stand inside it.
            if (InScope(Tag::Ruby)) GenerateImpliedEnds(Tag::Rtc);
            Push(tag, token.hidden);
            return true;
        default:
            break;
    }
    // A fourth formatting element of one name makes the tree building forget the
    // first, by attributes this reader does not keep.
    if (Has(tag, kFormatting) &&
        (token.hidden || openCounts_[static_cast<std::size_t>(tag)] + Closed(tag) >= 3))
        return false;
    // The rest open again the formatting elements others closed.
    if (!Reconstruct()) return false;
    if (tag == Tag::Br) {
        // A <br> has no content and is not pushed, so the line ends here.
        if (!open_.back().dropped) lines_.Break();
        return true;
    }
    if (Has(tag, kVoid)) return true;
    // A later end tag may turn out misnested, and the tree building would then move elements
    // already read. The region lets it begin at the outermost formatting element.
    if (Has(tag, kFormatting)) KeepRegion();
    // The name is kept only where the Tag does not tell it: end tags are compared with it, and
    // Context writes it.
    Push(tag, token.hidden, tag == Tag::Other ? token.name : std::string(), token.unknown);
    return true;
}

bool StreamedHtmlText::EndTag(const Token& token) {
    // An end tag in SVG looks for an SVG element first, "</svg>" too, which closes the whole of
    // it.
    if (open_.back().foreign) return ForeignEndTag(token);
    const Tag tag = token.tag;
    if (InTemplate()) {
        // Closes the innermost template only; with others still open the stack stays under these
        // rules.
        if (tag == Tag::Template) PopUntil(Tag::Template);
        return true;
    }
    switch (mode_) {
        case Mode::Initial:
        case Mode::BeforeHead:
        case Mode::InHead:
        case Mode::AfterHead:
            // The ends of the head, the body and the page imply what comes before them.
            if (tag == Tag::Head) {
                if (mode_ == Mode::InHead) PopUntil(Tag::Head);
                if (mode_ != Mode::AfterHead) mode_ = Mode::AfterHead;
                return true;
            }
            if (tag != Tag::Body && tag != Tag::Html && tag != Tag::Br) return true;
            ImplyBody();
            // "</br>" makes a body and is then read as <br>; the ends of body and html just make
            // the body.
            return tag != Tag::Br || EndTagInBody(token);
        case Mode::InHeadNoscript:
            if (tag == Tag::Noscript) {
                Pop();
                mode_ = Mode::InHead;
                return true;
            }
            if (tag != Tag::Br) return true;
            Pop();
            mode_ = Mode::InHead;
            return EndTag(token);
        case Mode::InBody:
            return EndTagInBody(token);
        case Mode::InSelect:
            return EndTagInSelect(token);
        case Mode::InCaption:
            switch (tag) {
                case Tag::Caption:
                case Tag::Table:
                    // Without a caption of this table the end tag means nothing.
                    if (!InTableScope(Tag::Caption)) return true;
                    CloseCaption();
                    // "</table>" closes the caption and is then read as the end of the table.
                    return tag == Tag::Caption || EndTag(token);
                case Tag::Body:
                case Tag::Col:
                case Tag::Colgroup:
                case Tag::Html:
                case Tag::Tbody:
                case Tag::Td:
                case Tag::Tfoot:
                case Tag::Th:
                case Tag::Thead:
                case Tag::Tr:
                    return true;
                default:
                    return EndTagInBody(token);
            }
        case Mode::InColumnGroup:
            if (tag == Tag::Colgroup) {
                Pop();
                mode_ = Mode::InTable;
                return true;
            }
            if (tag == Tag::Col) return true;
            if (tag == Tag::Template) return false;
            // Any other end tag closes the column group and counts for the table around it.
            Pop();
            mode_ = Mode::InTable;
            return EndTag(token);
        case Mode::InCell:
            switch (tag) {
                case Tag::Td:
                case Tag::Th:
                    // "</th>" in a td finds no th of this table and is ignored; the cell stays
                    // open.
                    if (!InTableScope(tag)) return true;
                    GenerateImpliedEnds(Tag::Other);
                    PopUntil(tag);
                    mode_ = Mode::InRow;
                    return true;
                case Tag::Body:
                case Tag::Caption:
                case Tag::Col:
                case Tag::Colgroup:
                case Tag::Html:
                    return true;
                case Tag::Table:
                case Tag::Tbody:
                case Tag::Tfoot:
                case Tag::Thead:
                case Tag::Tr:
                    // The end of a part that is not open, such as "</tfoot>" in a tbody, must not
                    // close the cell.
                    if (!InTableScope(tag)) return true;
                    CloseCell();
                    return EndTag(token);
                default:
                    return EndTagInBody(token);
            }
        default:
            return EndTagInTable(token);
    }
}

bool StreamedHtmlText::EndTagInBody(const Token& token) {
    const Tag tag = token.tag;
    skipNewline_ = false;
    if (Has(tag, kBlockEnd)) {
        // An end tag without its element in scope is ignored, so a stray "</div>" in a cell does
        // not close a div around the table.
        if (!InScope(tag)) return true;
        GenerateImpliedEnds(Tag::Other);
        PopUntil(tag);
        return true;
    }
    if (Has(tag, kFormatting)) {
        // Closing the current element is all there is; anything else is the
        // tree building's adoption of misnested formatting, not read here.
        if (Closed(tag) > 0) return false;
        if (open_.back().tag == tag) {
            // Closed by its own end tag, so it is not remembered for opening again.
            Pop(true);
            return true;
        }
        if (openCounts_[static_cast<std::size_t>(tag)] == 0) return true;
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
            if (it->tag == tag) break;
            // With a block between, as in "<b><div></b>", the tree building splits the formatting
            // element around the block.
            if (Has(it->tag, kSpecial)) return false;
        }
        // In "<b><i>x</b>y" the i is closed with the b but remembered, so that "y" is in an i
        // again.
        while (open_.back().tag != tag)
            Pop();
        Pop(true);
        return true;
    }
    switch (tag) {
        case Tag::Template:
            return false;
        case Tag::Body:
        case Tag::Html:
            return true;  // what follows is still read into the body
        case Tag::Form: {
            if (!formOpen_) return true;
            // Cleared even if the form is out of scope, so that the next form can open.
            formOpen_ = false;
            if (!InScope(Tag::Form)) return true;
            // The form leaves the open elements even when others inside it stay open.
            auto it = open_.rbegin();
            // Looks past what the form's end would close by itself. If another element then stands
            // on top, the form would have to leave the middle of the stack, which open_ does not
            // model.
            while (Has(it->tag, kImpliedEnd))
                ++it;
            if (it->tag != Tag::Form) return false;
            GenerateImpliedEnds(Tag::Other);
            Pop();
            return true;
        }
        case Tag::P:
            if (!InButtonScope(Tag::P)) {
                // An end without a start is an empty paragraph.
                if (!open_.back().dropped) lines_.Break();
                return true;
            }
            GenerateImpliedEnds(Tag::P);
            PopUntil(Tag::P);
            return true;
        case Tag::Li:
            // Lists stop this search, so "</li>" in an inner list does not close the item around
            // that list.
            if (!InScope(Tag::Li, Tag::Ol, Tag::Ul)) return true;
            GenerateImpliedEnds(Tag::Li);
            PopUntil(Tag::Li);
            return true;
        case Tag::Dd:
        case Tag::Dt:
            if (!InScope(tag)) return true;
            GenerateImpliedEnds(tag);
            PopUntil(tag);
            return true;
        case Tag::H1:
        case Tag::H2:
        case Tag::H3:
        case Tag::H4:
        case Tag::H5:
        case Tag::H6: {
            bool inScope = false;
            // The end tag of any heading closes whichever heading is open: "<h1>a</h2>" ends the
            // h1.
            for (Tag heading = Tag::H1; heading <= Tag::H6;
                 heading = static_cast<Tag>(static_cast<int>(heading) + 1))
                inScope = inScope || InScope(heading);
            if (!inScope) return true;
            GenerateImpliedEnds(Tag::Other);
            while (open_.size() > 1) {
                const bool heading = IsHeading(open_.back().tag);
                Pop();
                if (heading) break;
            }
            return true;
        }
        case Tag::Applet:
        case Tag::Marquee:
        case Tag::Object:
            // Whether they close through one another is the tree-building reader's to say.
            return false;
        case Tag::Br:
            // Read as <br>.
            if (!Reconstruct()) return false;
            if (!open_.back().dropped) lines_.Break();
            return true;
        default:
            break;
    }
    // Any other end tag closes the nearest open element of its name, unless an
    // element of the kinds that stop it stands between.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        // Three ways to match: unknown names match one another, as one kind; a known name without
        // a Tag is compared by name; the rest by Tag.
        const bool same = token.unknown       ? it->unknown
                          : tag == Tag::Other ? it->tag == Tag::Other && it->name == token.name
                                              : it->tag == tag;
        if (same) {
            GenerateImpliedEnds(tag);
            const std::size_t keep = static_cast<std::size_t>(open_.rend() - it) - 1;
            while (open_.size() > keep)
                Pop();
            return true;
        }
        // The end tag is ignored when a special element stands in between: "</span>" inside a div
        // does not close a span around the div.
        if (Has(it->tag, kSpecial)) return true;
    }
    return true;
}

void StreamedHtmlText::ClearBackTo(std::initializer_list<Tag> context) {
    // Closes down to one of these but leaves that one open. A template and html stop it as well.
    while (open_.size() > 1 && open_.back().tag != Tag::Template &&
           std::find(context.begin(), context.end(), open_.back().tag) == context.end())
        Pop();
}

bool StreamedHtmlText::StartTagInTable(const Token& token) {
    // Parts of a table that were left out are made on the way, and the tag is read again in the
    // mode that follows. "<table><td>" first makes a tbody, then a tr, and then opens the cell.
    const Tag tag = token.tag;
    switch (mode_) {
        case Mode::InTableBody:
            if (tag == Tag::Tr || tag == Tag::Td || tag == Tag::Th) {
                ClearBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead});
                // A row made for a cell does not take the cell's hidden attribute; that stays with
                // the tag, which is read again.
                Push(Tag::Tr, tag == Tag::Tr && token.hidden);
                mode_ = Mode::InRow;
                return tag == Tag::Tr || StartTag(token);
            }
            if (tag == Tag::Tbody || tag == Tag::Tfoot || tag == Tag::Thead) {
                ClearBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead});
                // Closes the section that is open, so that the new one stands beside it and not
                // inside.
                Pop();
                mode_ = Mode::InTable;
                return StartTag(token);
            }
            break;
        case Mode::InRow:
            if (tag == Tag::Td || tag == Tag::Th) {
                ClearBackTo({Tag::Tr});
                Push(tag, token.hidden);
                mode_ = Mode::InCell;
                return true;
            }
            if (tag == Tag::Tr || tag == Tag::Tbody || tag == Tag::Tfoot || tag == Tag::Thead) {
                ClearBackTo({Tag::Tr});
                // A row ends at the next row or section; the tag is then read in the section.
                Pop();
                mode_ = Mode::InTableBody;
                return StartTag(token);
            }
            break;
        default:
            break;
    }
    switch (tag) {
        case Tag::Tbody:
        case Tag::Tfoot:
        case Tag::Thead:
            ClearBackTo({Tag::Table});
            Push(tag, token.hidden);
            mode_ = Mode::InTableBody;
            return true;
        case Tag::Tr:
        case Tag::Td:
        case Tag::Th:
            ClearBackTo({Tag::Table});
            Push(Tag::Tbody, false);
            mode_ = Mode::InTableBody;
            return StartTag(token);
        case Tag::Caption:
            ClearBackTo({Tag::Table});
            Push(tag, token.hidden);
            mode_ = Mode::InCaption;
            return true;
        case Tag::Colgroup:
        case Tag::Col:
            ClearBackTo({Tag::Table});
            // A col without its group makes one, without the col's hidden attribute.
            Push(Tag::Colgroup, tag == Tag::Colgroup && token.hidden);
            mode_ = Mode::InColumnGroup;
            return tag == Tag::Colgroup || StartTag(token);
        case Tag::Style:
        case Tag::Script:
            return OpenText(token);
        default:
            // What is moved before the table: not read here.
            return false;
    }
}

bool StreamedHtmlText::EndTagInTable(const Token& token) {
    // "</table>" climbs out one level at a time: InRow closes the row, InTableBody the section,
    // and InTable the table itself, each reading the tag again in the mode below.
    const Tag tag = token.tag;
    switch (tag) {
        case Tag::Body:
        case Tag::Caption:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Html:
        case Tag::Td:
        case Tag::Th:
            return true;
        default:
            break;
    }
    if (mode_ == Mode::InRow) {
        if (tag == Tag::Tr || tag == Tag::Table || tag == Tag::Tbody || tag == Tag::Tfoot ||
            tag == Tag::Thead) {
            // The end of a section that is not open leaves the row open.
            if (tag != Tag::Tr && tag != Tag::Table && !InTableScope(tag)) return true;
            if (!InTableScope(Tag::Tr)) return true;
            ClearBackTo({Tag::Tr});
            Pop();
            mode_ = Mode::InTableBody;
            return tag == Tag::Tr || EndTag(token);
        }
    }
    if (mode_ == Mode::InTableBody) {
        if (tag == Tag::Tbody || tag == Tag::Tfoot || tag == Tag::Thead) {
            if (!InTableScope(tag)) return true;
            ClearBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead});
            Pop();
            mode_ = Mode::InTable;
            return true;
        }
        if (tag == Tag::Table) {
            // Without a section in this table there is nothing to climb out of.
            if (!InTableScope(Tag::Tbody) && !InTableScope(Tag::Thead) && !InTableScope(Tag::Tfoot))
                return true;
            ClearBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead});
            Pop();
            mode_ = Mode::InTable;
            return EndTag(token);
        }
        if (tag == Tag::Tr) return true;
    }
    if (tag == Tag::Table) {
        if (!InTableScope(Tag::Table)) return true;
        PopUntil(Tag::Table);
        // The table may have stood in a cell, in a caption or in the body; the stack tells which.
        ResetMode();
        return true;
    }
    if (tag == Tag::Tbody || tag == Tag::Tfoot || tag == Tag::Thead || tag == Tag::Tr) return true;
    return false;  // read by the body's rules with text moved before the table
}

// ---------------------------------------------------------------------------
// Handing on

StreamedHtmlText::ContextState StreamedHtmlText::CurrentContext() const {
    // Only the number of open elements is kept, not a copy. While a region is kept those below it
    // stay as they are, so Context can still read them from open_.
    ContextState state{open_.size(), mode_, framesetOk_, skipNewline_, {}};
    // Only where the next text would open them again; in raw text or between the parts of a table
    // it would not.
    if (ReconstructionPending() && lexer_ == Lexer::Data && !InTableText()) {
        state.closedFormatting.assign(
            closedFormatting_.begin() + static_cast<std::ptrdiff_t>(levelStarts_.back()),
            closedFormatting_.end());
    }
    return state;
}

std::string StreamedHtmlText::Context(const ContextState& state) const {
    // Writes markup that brings the tree-building reader to the state this reader was in: the
    // doctype, the page's own elements, the open elements from the outermost in, and the
    // formatting elements still to be opened again.
    std::string context = standards_ ? "<!DOCTYPE html>" : "";
    if (open_[0].hidden) context += "<html hidden>";
    if (state.mode == Mode::InHead || state.mode == Mode::InHeadNoscript) context += "<head>";
    if (state.mode == Mode::AfterHead) context += "<head></head>";
    // The body written too, so that the reader does not take it for one it makes
    // before the rest, which would begin a line.
    // While a frameset could still take its place, an element makes it, as the
    // page's own did: a start tag of the body would keep the frameset out.
    if (state.mode >= Mode::InBody) {
        context += state.framesetOk                      ? "<span></span>"
                   : open_.size() > 1 && open_[1].hidden ? "<body hidden>"
                                                         : "<body>";
    }
    // The open elements, all of them: what is written again costs little once, and
    // an element far out can still keep line ends or hide the text.
    std::vector<const Open*> chain;
    // Collected from the inside out and written in reverse. html, head and body are left out, as
    // they are written above.
    for (std::size_t k = state.depth; k-- > 0;) {
        const Open& element = open_[k];
        const bool page =
            element.tag == Tag::Html || element.tag == Tag::Head || element.tag == Tag::Body;
        if (page && !element.foreign) continue;
        chain.push_back(&element);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Open& element = **it;
        // Only names made of these characters can be written as a tag and read back as the same
        // one; others become "x-unknown", which keeps the depth and whether the element is hidden.
        const bool plain = std::all_of(element.name.begin(), element.name.end(), [](char c) {
            return IsAsciiAlphanumeric(c) || c == '-' || c == '_' || c == ':' || c == '.';
        });
        const std::string_view name = element.tag != Tag::Other
                                          ? kTagInfo[static_cast<std::size_t>(element.tag)].name
                                      : plain ? std::string_view(element.name)
                                              : std::string_view("x-unknown");
        context += '<';
        context += name;
        context += element.hidden ? " hidden>" : ">";
        const bool last = it + 1 == chain.rend();
        // The reader drops one line end after such a start tag. One is added for it to drop, so
        // that a line end of the text itself is not lost. When the element has just been opened
        // here and its line end is still to come, none is added, and the page's own is dropped.
        if ((element.tag == Tag::Pre || element.tag == Tag::Listing ||
             element.tag == Tag::Textarea) &&
            !element.foreign && !(last && state.skipNewline)) {
            context += '\n';  // the line end the tree building drops after the start tag
        }
    }
    // Formatting elements closed by others, to be opened again: closed the same way
    // inside an element that shows nothing.
    if (!state.closedFormatting.empty()) {
        // The end of the span closes them without end tags of their own, which is just what makes
        // the reader open them again at the next text.
        context += "<span hidden>";
        for (const Tag tag : state.closedFormatting) {
            context += '<';
            context += kTagInfo[static_cast<std::size_t>(tag)].name;
            context += '>';
        }
        context += "</span>";
    }
    return context;
}

bool StreamedHtmlText::HandOverAt(std::string_view in, std::size_t& i) {
    // For the readers, which can then return false in one step. i stays where it is; nothing reads
    // from it after this.
    HandOver(in.substr(i));
    return false;
}

// Takes the markup from the first byte that had no effect here yet. Within a call to Read, a kept
// region is used instead and `rest` is not looked at, since the region takes it in.
void StreamedHtmlText::HandOver(std::string_view rest) {
    // A text already whole needs no more markup read, wherever the pieces ended.
    if (lines_.Full()) {
        done_ = true;
        return;
    }
    handedOver_ = true;
    cost_.treeBuilt = true;
    if (keeping_) {
        // The region from its start, in the context it started in.
        std::string again = std::move(regionMarkup_);
        // Between reads, all that was read of the region is in regionMarkup_ and rest follows it.
        // During a read, the part in the current piece has not been added yet and is taken from
        // reading_, from the region's start or the piece's.
        again.append(reading_.empty() ? rest : reading_.substr(regionFrom_));
        // Takes back the lines the region has written, before the tree-building reader writes them
        // again.
        lines_.Rewind(region_.lines);
        // The counts are those from before the region, because its bytes and tags are counted
        // again as they are read.
        tree_.Continue(Context(region_.context), standards_, region_.bytes, region_.tags);
        tree_.Take(again);
        return;
    }
    // Before anything but blanks and comments, the reader starts on the page as it is.
    if (mode_ != Mode::Initial)
        tree_.Continue(Context(CurrentContext()), standards_, totalBytes_ - rest.size(),
                       totalTags_);
    tree_.Take(rest);
}

}  // namespace changes

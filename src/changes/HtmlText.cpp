#include "HtmlText.h"

#include "text/AsciiText.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

namespace changes {
namespace {

bool IsAsciiBlank(unsigned char b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f';
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 character at s[i], or 0 when there is none:
// the parser has been seen to give bytes that are not UTF-8 (from a character
// reference beyond Unicode), and the text must be UTF-8 to be kept and shown.
std::size_t ValidLength(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - i < n || at(1) < low || at(1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (at(k) < 0x80 || at(k) > 0xBF) return 0;
    }
    return n;
}

// A C1 control (U+0080 to U+009F) or a no-break space (U+00A0) at s[i].
bool IsC1OrNoBreakSpace(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
           static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(s[i + 1]) <= 0xA0;
}

// Whether eight bytes are all printable ASCII (from floor to '~'): most of a page's text.
bool AllPrintableAscii(std::uint64_t word, unsigned char floor) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const std::uint64_t below = (word - floor * kOnes) & ~word & kHighs;
    const std::uint64_t delOrBeyond = (word | ((word & ~kHighs) + kOnes)) & kHighs;
    return (below | delOrBeyond) == 0;
}

// The end of the run of ordinary characters (no blank, control or invalid byte) from i.
std::size_t RunEnd(std::string_view s, std::size_t i, bool blanksEnd) {
    const unsigned char floor = blanksEnd ? 0x21 : 0x20;
    for (std::uint64_t word; s.size() - i >= sizeof word; i += sizeof word) {
        std::memcpy(&word, s.data() + i, sizeof word);
        if (!AllPrintableAscii(word, floor)) break;
    }
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= floor && c < 0x7F) {
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F || (blanksEnd && c == ' ') || IsC1OrNoBreakSpace(s, i)) break;
        const std::size_t n = ValidLength(s, i);
        if (n == 0) break;
        i += n;
    }
    return i;
}

// The start of the character that holds byte i.
std::size_t CharacterStart(std::string_view s, std::size_t i) {
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII whole: a kept text is mostly ASCII.
        i += text::ascii::AsciiRun(p + i, bytes.size() - i);
        if (i == bytes.size()) break;
        const std::size_t n = ValidLength(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Lines

// Past this, the text takes room up to its limit at once: doubling would hold
// the text and a copy of it in twice its room together, near twice the limit
// as a long page ends.
constexpr std::size_t kWholeRoomAfter = 1u << 20;

void LineBuilder::MakeRoom(std::size_t more) {
    const std::size_t needed = out_.size() + more;
    if (needed > out_.capacity() && needed > kWholeRoomAfter && needed <= limit_) {
        out_.reserve(limit_);
    }
}

void LineBuilder::Append(std::string_view characters) {
    if (full_) return;
    const std::size_t before = (lineEnd_ && !out_.empty()) || (blank_ && lineOpen_ && !lineEnd_);
    if (out_.size() + before + characters.size() > limit_) {
        // Whatever fits, up to a whole character.
        const std::size_t room = out_.size() + before < limit_ ? limit_ - out_.size() - before : 0;
        std::size_t fits = CharacterStart(characters, std::min(room, characters.size()));
        // A run of words ends at a word, as each word would.
        while (fits > 0 && characters[fits - 1] == ' ')
            --fits;
        if (fits > 0) Append(characters.substr(0, fits));
        MarkCut();
        return;
    }
    MakeRoom(before + characters.size());
    if (lineEnd_) {
        if (!out_.empty()) out_ += '\n';
    } else if (blank_ && lineOpen_) {
        out_ += ' ';
    }
    out_.append(characters);
    lineOpen_ = true;
    lineEnd_ = blank_ = false;
}

void LineBuilder::Text(std::string_view utf8, bool preformatted) {
    std::size_t i = 0;
    while (i < utf8.size() && !full_) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (IsAsciiBlank(b)) {
            if (preformatted && b == '\n') {
                Break();
            } else {
                blank_ = true;
            }
            ++i;
        } else if (b < 0x20 || b == 0x7F) {
            ++i;  // a control character is not text
        } else if (IsC1OrNoBreakSpace(utf8, i)) {
            // U+0080 to U+009F are controls; U+00A0 is a no-break space, a blank here.
            if (static_cast<unsigned char>(utf8[i + 1]) == 0xA0) blank_ = true;
            i += 2;
        } else if (ValidLength(utf8, i) == 0) {
            Append(kReplacement);
            ++i;
        } else {
            // A run of ordinary characters goes in whole, and with it the words
            // after it that single spaces part, as the collapsing leaves them.
            std::size_t end = RunEnd(utf8, i, true);
            while (end + 1 < utf8.size() && utf8[end] == ' ') {
                const std::size_t next = RunEnd(utf8, end + 1, true);
                if (next == end + 1) break;
                end = next;
            }
            Append(utf8.substr(i, end - i));
            i = end;
        }
    }
}

void LineBuilder::Verbatim(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size() && !full_) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b == '\n' || b == '\r') {
            // CR LF is one line end, even when a piece ends between them.
            if (!(b == '\n' && carriageReturn_)) AppendVerbatim("\n");
            carriageReturn_ = b == '\r';
            ++i;
            continue;
        }
        carriageReturn_ = false;
        if (b == '\t') {
            AppendVerbatim("\t");
            ++i;
        } else if (b < 0x20 || b == 0x7F) {
            ++i;  // a control character is not text
        } else if (IsC1OrNoBreakSpace(utf8, i) && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
            i += 2;
        } else if (ValidLength(utf8, i) == 0) {
            AppendVerbatim(kReplacement);
            ++i;
        } else {
            const std::size_t end = std::max(RunEnd(utf8, i, false), i + ValidLength(utf8, i));
            AppendVerbatim(utf8.substr(i, end - i));
            i = end;
        }
    }
}

void LineBuilder::AppendVerbatim(std::string_view characters) {
    if (out_.size() + characters.size() > limit_) {
        out_.append(characters.substr(0, CharacterStart(characters, limit_ - out_.size())));
        MarkCut();
        return;
    }
    MakeRoom(characters.size());
    out_.append(characters);
}

// ---------------------------------------------------------------------------
// One parse of a chunk

namespace {

// Every block the parser asks for is on a list, so that a whole tree is freed
// at once without the parser's own freeing, which recurses once per level.
class ParserMemory {
public:
    ParserMemory() = default;
    ParserMemory(const ParserMemory&) = delete;
    ParserMemory& operator=(const ParserMemory&) = delete;
    ~ParserMemory() {
        while (first_ != nullptr) {
            Header* next = first_->next;
            std::free(first_);
            first_ = next;
        }
    }

    std::size_t Peak() const { return peak_; }

    static void* Allocate(void* self, std::size_t size) {
        return static_cast<ParserMemory*>(self)->Get(size);
    }
    static void Deallocate(void* self, void* block) {
        if (block != nullptr) static_cast<ParserMemory*>(self)->Put(block);
    }

private:
    struct alignas(alignof(std::max_align_t)) Header {
        Header* prev;
        Header* next;
        std::size_t size;
    };

    void* Get(std::size_t size) {
        auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
        // The parser does not look for a failed allocation.
        if (header == nullptr) std::abort();
        header->prev = nullptr;
        header->next = first_;
        header->size = size;
        if (first_ != nullptr) first_->prev = header;
        first_ = header;
        live_ += size;
        peak_ = std::max(peak_, live_);
        return header + 1;
    }

    void Put(void* block) {
        Header* header = static_cast<Header*>(block) - 1;
        if (header->prev != nullptr) header->prev->next = header->next;
        if (header->next != nullptr) header->next->prev = header->prev;
        if (first_ == header) first_ = header->next;
        live_ -= header->size;
        std::free(header);
    }

    Header* first_ = nullptr;
    std::size_t live_ = 0;
    std::size_t peak_ = 0;
};

constexpr unsigned kSourceLess =
    GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_IMPLIED | GUMBO_INSERTION_CONVERTED_FROM_END_TAG |
    GUMBO_INSERTION_FROM_ISINDEX | GUMBO_INSERTION_FROM_IMAGE |
    GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;
// A node the parser put elsewhere than its markup stands: it and what it holds
// cannot be where a chunk starts, since their context is not their ancestors.
constexpr unsigned kMoved = GUMBO_INSERTION_FOSTER_PARENTED | GUMBO_INSERTION_ADOPTION_AGENCY_MOVED;

bool IsElement(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool IsTextual(const GumboNode* node) {
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
           node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_COMMENT;
}

const GumboVector* Children(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (IsElement(node)) return &node->v.element.children;
    return nullptr;
}

std::size_t RawStart(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return 0;
    return IsElement(node) ? node->v.element.start_pos.offset : node->v.text.start_pos.offset;
}

// Whether the parser put the node before markup that comes earlier (as text
// moved out of a table is put before the table), which it does not always flag.
bool StandsBeforeItsMarkup(const GumboNode* node) {
    if (node->parent == nullptr) return false;
    const GumboVector* siblings = Children(node->parent);
    const std::size_t next = node->index_within_parent + 1;
    return siblings != nullptr && next < siblings->length &&
           RawStart(static_cast<const GumboNode*>(siblings->data[next])) < RawStart(node);
}

// Where the node's own markup starts, if it has markup of its own.
std::optional<std::size_t> SourceStart(const GumboNode* node) {
    if (IsElement(node)) {
        if ((node->parse_flags & kSourceLess) != 0 || node->v.element.original_tag.length == 0) {
            return std::nullopt;
        }
        return node->v.element.start_pos.offset;
    }
    if (node->type == GUMBO_NODE_DOCUMENT) return std::nullopt;
    return node->v.text.start_pos.offset;
}

// The element's name as its markup spells it (foreign elements keep their case).
std::string ElementName(const GumboNode* node) {
    const GumboElement& element = node->v.element;
    std::string name;
    if (element.tag != GUMBO_TAG_UNKNOWN && element.tag_namespace == GUMBO_NAMESPACE_HTML) {
        name = gumbo_normalized_tagname(element.tag);
    } else {
        GumboStringPiece piece = element.original_tag;
        if (piece.length > 0) gumbo_tag_from_original_text(&piece);
        name.assign(piece.data, piece.length);
    }
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == ':' || c == '.';
    });
    return plain ? name : std::string();
}

bool HasName(const GumboNode* node, std::initializer_list<std::string_view> names) {
    if (node->v.element.tag != GUMBO_TAG_UNKNOWN) return false;
    std::string name = ElementName(node);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsHidden(const GumboNode* node) {
    return gumbo_get_attribute(&node->v.element.attributes, "hidden") != nullptr;
}

// Whether the page's html or body element is hidden: an attribute of a later
// start tag of either joins it, and then hides what came before as well.
bool PageHidden(const GumboNode* document) {
    for (unsigned i = 0; i < document->v.document.children.length; ++i) {
        const auto* html = static_cast<const GumboNode*>(document->v.document.children.data[i]);
        if (html->type != GUMBO_NODE_ELEMENT || html->v.element.tag != GUMBO_TAG_HTML) continue;
        if (IsHidden(html)) return true;
        for (unsigned k = 0; k < html->v.element.children.length; ++k) {
            const auto* child = static_cast<const GumboNode*>(html->v.element.children.data[k]);
            if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY &&
                IsHidden(child)) {
                return true;
            }
        }
    }
    return false;
}

// Elements whose content a browser with scripts does not show as text.
bool IsDropped(const GumboNode* node) {
    if (node->type == GUMBO_NODE_TEMPLATE) return true;
    switch (node->v.element.tag) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_CANVAS:
        case GUMBO_TAG_VIDEO:
        case GUMBO_TAG_AUDIO:
        case GUMBO_TAG_DATALIST:
        case GUMBO_TAG_RP:
            return true;
        default:
            return IsHidden(node);
    }
}

bool IsPreformatted(const GumboNode* node) {
    switch (node->v.element.tag) {
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_LISTING:
        case GUMBO_TAG_PLAINTEXT:
        case GUMBO_TAG_XMP:
            return true;
        default:
            return false;
    }
}

// Elements that stand on lines of their own.
bool IsBlock(const GumboNode* node) {
    switch (node->v.element.tag) {
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_DIR:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_LEGEND:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_LISTING:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_MENU:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_OPTGROUP:
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_P:
        case GUMBO_TAG_PLAINTEXT:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_XMP:
            return true;
        default:
            return HasName(node, {"dialog", "search"});
    }
}

// Elements that have no content and no end tag.
bool IsVoid(const GumboNode* node) {
    switch (node->v.element.tag) {
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BASEFONT:
        case GUMBO_TAG_BGSOUND:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_WBR:
            return true;
        default:
            return false;
    }
}

bool IsCell(const GumboNode* node) {
    return node->v.element.tag == GUMBO_TAG_TD || node->v.element.tag == GUMBO_TAG_TH;
}

// Visits every node in tree order without recursion: enter(node, parent's state)
// gives the node's state and whether to go into it; leave(node) follows its children.
template <typename State, typename Enter, typename Leave>
void Walk(const GumboNode* root, State rootState, Enter enter, Leave leave) {
    struct Frame {
        const GumboNode* node;
        unsigned next;
        State state;
    };
    std::vector<Frame> stack;
    stack.push_back({root, 0, rootState});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const GumboVector* children = Children(top.node);
        if (children == nullptr || top.next >= children->length) {
            const GumboNode* done = top.node;
            stack.pop_back();
            leave(done);
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children->data[top.next++]);
        const State parentState = top.state;
        if (std::optional<State> state = enter(child, parentState)) {
            stack.push_back({child, 0, *state});
        } else {
            leave(child);
        }
    }
}

// Whether a text node's text is part of the page's text.
bool IsShown(const GumboNode* node) {
    if (node->type == GUMBO_NODE_COMMENT) return false;
    for (const GumboNode* up = node->parent; up != nullptr; up = up->parent) {
        if (IsElement(up) && IsDropped(up)) return false;
    }
    return true;
}

// The text, whitespace, CDATA or comment node whose markup starts last.
const GumboNode* LastText(const GumboNode* document) {
    const GumboNode* found = nullptr;
    Walk(
        document, false,
        [&](const GumboNode* node, bool) -> std::optional<bool> {
            if (IsTextual(node) && (found == nullptr || RawStart(node) >= RawStart(found))) {
                found = node;
            }
            return false;
        },
        [](const GumboNode*) {});
    return found;
}

// Where a chunk whose last node runs to its end can be cut inside that node's
// text, so that no markup is cut in two: at a blank, else before '&' or '<',
// else between characters (in a comment, not inside its closing "-->").
std::optional<std::size_t> CutInsideText(std::string_view markup, const GumboNode* node,
                                         std::size_t after) {
    if (node == nullptr) return std::nullopt;
    // Within a few bytes: a character cut off by the chunk's end is not in the node.
    const GumboText& text = node->v.text;
    if (text.start_pos.offset + text.original_text.length + 4 < markup.size()) return std::nullopt;
    const std::size_t from = std::max<std::size_t>(text.start_pos.offset, after) + 1;
    if (from >= markup.size()) return std::nullopt;
    const std::string_view inside = markup.substr(from);
    std::size_t cut = inside.find_last_of(" \t\n\r\f");
    if (cut == std::string_view::npos && node->type != GUMBO_NODE_COMMENT) {
        cut = inside.find_last_of("&<");
    }
    if (cut == std::string_view::npos) {
        cut = CharacterStart(inside, inside.size() - 1);
        while (cut > 0 &&
               (inside[cut - 1] == '-' || inside[cut - 1] == '!' || inside[cut - 1] == ']'))
            --cut;
    }
    return from + cut;
}

}  // namespace

struct HtmlText::Parse {
    ParserMemory memory;
    GumboOutput* output = nullptr;

    Parse(std::string_view markup) {
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = &ParserMemory::Allocate;
        options.deallocator = &ParserMemory::Deallocate;
        options.userdata = &memory;
        options.max_errors = 0;  // nothing reads them
        output = gumbo_parse_with_options(&options, markup.data(), markup.size());
    }
};

// ---------------------------------------------------------------------------
// Chunks

void HtmlText::Take(std::string_view utf8) {
    while (!utf8.empty() && !Done()) {
        if (totalBytes_ >= limits_.totalBytes || totalTags_ >= limits_.totalTags) {
            // The page's markup goes on beyond what is worked on.
            ParseChunk(true);
            lines_.MarkCut();
            done_ = true;
            return;
        }
        // A chunk ends after chunkBytes, or just after a '<' once it holds chunkTags
        // of them (left from the last chunk or new) or tags of chunkTagWeight,
        // wherever the pieces end.
        const std::size_t pending = buffer_.size() - prefixLength_;
        std::size_t take =
            std::min({utf8.size(), limits_.chunkBytes - std::min(pending, limits_.chunkBytes),
                      limits_.totalBytes - totalBytes_});
        const bool ends = ScanTags(utf8, take);
        buffer_.append(utf8.substr(0, take));
        utf8.remove_prefix(take);
        totalBytes_ += take;
        if (ends || buffer_.size() - prefixLength_ >= limits_.chunkBytes) ParseChunk(false);
    }
}

bool HtmlText::ScanTags(std::string_view utf8, std::size_t& take) {
    for (std::size_t at = 0; at < take; ++at) {
        if (!inTag_ && !tagOpened_) {
            const void* found = std::memchr(utf8.data() + at, '<', take - at);
            if (found == nullptr) return false;
            at = static_cast<std::size_t>(static_cast<const char*>(found) - utf8.data());
        }
        const auto c = static_cast<unsigned char>(utf8[at]);
        if (tagOpened_) {
            // Only a start tag has attributes: "<" then a letter ("a < b" in a script is none).
            tagOpened_ = false;
            inTag_ = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
            wordInTag_ = false;
        }
        if (c == '<') {
            ++tags_;
            ++totalTags_;
            inTag_ = false;
            tagOpened_ = true;
            if (tags_ >= limits_.chunkTags || totalTags_ >= limits_.totalTags ||
                tagWeight_ >= limits_.chunkTagWeight) {
                take = at + 1;
                return true;
            }
        } else if (c == '>') {
            inTag_ = false;
        } else if (inTag_) {
            const bool blank = IsAsciiBlank(c) || c == '/';
            tagWeight_ += blank || wordInTag_ ? 1 : 1 + kAttributeWeight;
            wordInTag_ = !blank;
        }
    }
    return false;
}

void HtmlText::Continue(std::string context, bool standards, std::size_t bytes, std::size_t tags) {
    buffer_ = std::move(context);
    prefixLength_ = buffer_.size();
    started_ = true;
    standards_ = standards;
    totalBytes_ = bytes;
    totalTags_ = tags;
}

void HtmlText::Finish() {
    if (!Done()) ParseChunk(true);
    done_ = true;
}

void HtmlText::ParseChunk(bool last) {
    if (buffer_.size() == prefixLength_) return;
    const std::string_view markup(buffer_);
    auto parse = std::make_unique<Parse>(markup);
    ++cost_.chunks;
    const GumboNode* document = parse->output->document;
    if (!started_) {
        started_ = true;
        standards_ = document->v.document.has_doctype &&
                     document->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_NO_QUIRKS;
    }

    // Where the next chunk starts: the last place after this chunk's own start
    // where a node's markup starts, a text ends or a start tag ends, among the
    // nodes that stand where their markup is; restartIn is the element it is in.
    const GumboNode* restartIn = nullptr;
    std::size_t restartAt = last ? markup.size() : prefixLength_;
    const auto consider = [&](std::size_t at, const GumboNode* inside) {
        if (at > restartAt && at < markup.size()) {
            restartAt = at;
            restartIn = inside;
        }
    };
    if (!last) {
        Walk(
            document, false,
            [&](const GumboNode* node, bool moved) -> std::optional<bool> {
                moved = moved || (node->parse_flags & kMoved) != 0 || StandsBeforeItsMarkup(node);
                const std::optional<std::size_t> start = SourceStart(node);
                if (moved || !start) return moved;
                consider(*start, node->parent);
                if (IsTextual(node)) {
                    consider(*start + node->v.text.original_text.length, node->parent);
                } else if (IsElement(node)) {
                    consider(*start + node->v.element.original_tag.length,
                             IsVoid(node) ? node->parent : node);
                }
                return moved;
            },
            [](const GumboNode*) {});
    }

    // A chunk that is all one node (a long text, script or comment) is cut inside
    // that node's text.
    std::string continuation;
    if (!last && restartIn == nullptr) {
        const GumboNode* lastNode = LastText(document);
        const std::optional<std::size_t> cut = CutInsideText(markup, lastNode, prefixLength_);
        if (!cut) {
            lastNode = nullptr;
        } else if (IsShown(lastNode)) {
            // Parse the chunk up to the cut; its last text then ends there. (A text
            // not shown, as a long script, needs no second parse.)
            cost_.peakParserBytes = std::max(cost_.peakParserBytes, parse->memory.Peak());
            parse.reset();
            parse = std::make_unique<Parse>(markup.substr(0, *cut));
            document = parse->output->document;
            lastNode = LastText(document);
        }
        if (lastNode == nullptr) {
            // Markup that cannot be cut (a tag longer than a chunk): the text ends here.
            parse.reset();
            ParseChunk(true);
            lines_.MarkCut();
            done_ = true;
            return;
        }
        restartIn = lastNode->parent;
        restartAt = *cut;
        if (lastNode->type == GUMBO_NODE_COMMENT) continuation = "<!--";
        if (lastNode->type == GUMBO_NODE_CDATA) continuation = "<![CDATA[";
    }
    cost_.peakParserBytes = std::max(cost_.peakParserBytes, parse->memory.Peak());

    // Nothing of the page shows once it is hidden whole, not even what earlier
    // chunks showed; the chunks after it are read inside a hidden page.
    if (!pageHidden_ && PageHidden(document)) {
        pageHidden_ = true;
        lines_.Rewind(LineBuilder::Mark{});
    }

    // The elements the next chunk starts inside: their ends are in it.
    std::unordered_set<const GumboNode*> open;
    if (restartIn != nullptr) {
        for (const GumboNode* node = restartIn; node != nullptr; node = node->parent)
            open.insert(node);
    }

    // The text before the next chunk's start.
    struct Context {
        bool preformatted = false;
    };
    Walk(
        document, Context{},
        [&](const GumboNode* node, Context context) -> std::optional<Context> {
            if (lines_.Full()) return std::nullopt;
            if (IsElement(node)) {
                const std::size_t start = RawStart(node);
                if (IsDropped(node) || (start >= restartAt && !open.contains(node))) {
                    return std::nullopt;
                }
                // An element written again for context was begun in the last chunk.
                if (start >= prefixLength_) {
                    if (IsBlock(node)) lines_.Break();
                    if (IsCell(node)) lines_.Blank();
                    if (node->v.element.tag == GUMBO_TAG_BR) lines_.Break();
                }
                context.preformatted = context.preformatted || IsPreformatted(node);
                return context;
            }
            if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
                node->type == GUMBO_NODE_CDATA) {
                if (RawStart(node) < restartAt)
                    lines_.Text(node->v.text.text, context.preformatted);
            }
            return std::nullopt;
        },
        [&](const GumboNode* node) {
            if (IsElement(node) && !open.contains(node) && RawStart(node) < restartAt &&
                !IsDropped(node) && IsBlock(node)) {
                lines_.Break();
            }
        });

    if (last || lines_.Full()) {
        done_ = done_ || last;
        return;
    }

    // The open elements, written again before the rest of the markup so that it
    // is read in the same context; the innermost few are enough for its text.
    constexpr std::size_t kContextDepth = 32;
    std::vector<const GumboNode*> chain;
    for (const GumboNode* node = restartIn; node != nullptr; node = node->parent) {
        if (!IsElement(node)) continue;
        const GumboTag tag = node->v.element.tag;
        if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_BODY) continue;
        chain.push_back(node);
        if (chain.size() == kContextDepth) break;
    }
    std::string prefix = standards_ ? "<!DOCTYPE html>" : "";
    if (pageHidden_) prefix += "<html hidden>";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::string name = ElementName(*it);
        if (name.empty()) continue;
        prefix += '<' + name + (IsHidden(*it) ? " hidden>" : ">");
        // The parser drops a line end just after these start tags; this one is it.
        if (IsPreformatted(*it) && (*it)->v.element.tag != GUMBO_TAG_PLAINTEXT &&
            (*it)->v.element.tag != GUMBO_TAG_XMP) {
            prefix += '\n';
        }
    }
    prefix += continuation;
    parse.reset();
    Restart(restartAt, std::move(prefix));
}

void HtmlText::Restart(std::size_t at, std::string prefix) {
    const std::string_view rest = std::string_view(buffer_).substr(at);
    tags_ = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '<'));
    // What rest holds of a tag is at most the one begun at its start.
    tagWeight_ = 0;
    prefix.append(rest);
    prefixLength_ = prefix.size() - rest.size();
    buffer_ = std::move(prefix);
}

}  // namespace changes

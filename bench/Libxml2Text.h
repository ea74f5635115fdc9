#pragma once

// The page text through libxml2's HTML push parser with SAX callbacks, which
// builds no tree: the streaming parser the benchmark sets beside gumbo. Blocks
// end lines, and the content of scripts, styles, head and the like is dropped,
// into the same line builder as the program's; it reads markup by HTML 4's
// rules, not by the HTML standard's tree building.

#include "changes/HtmlText.h"

#include <libxml/HTMLparser.h>

#include <cstring>
#include <string>
#include <string_view>

namespace bench {

class Libxml2Text {
public:
    explicit Libxml2Text(changes::LineBuilder& lines) : lines_(lines) {
        htmlSAXHandler sax{};
        sax.startElement = &Start;
        sax.endElement = &End;
        sax.characters = &Characters;
        sax.cdataBlock = &Characters;
        parser_ = htmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
        htmlCtxtUseOptions(parser_, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                        HTML_PARSE_COMPACT);
    }
    ~Libxml2Text() { htmlFreeParserCtxt(parser_); }
    Libxml2Text(const Libxml2Text&) = delete;
    Libxml2Text& operator=(const Libxml2Text&) = delete;

    void Take(std::string_view utf8) {
        htmlParseChunk(parser_, utf8.data(), static_cast<int>(utf8.size()), 0);
    }
    void Finish() { htmlParseChunk(parser_, nullptr, 0, 1); }

private:
    static bool Is(const xmlChar* name, std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (std::strcmp(reinterpret_cast<const char*>(name), n) == 0) return true;
        }
        return false;
    }
    static bool Dropped(const xmlChar* name) {
        return Is(name, {"head", "title", "script", "style", "template", "noscript", "iframe",
                         "noembed", "noframes", "canvas", "video", "audio", "datalist", "rp"});
    }
    static bool Block(const xmlChar* name) {
        return Is(name,
                  {"address", "article", "aside",  "blockquote", "body",  "caption",  "center",
                   "dd",      "details", "div",    "dl",         "dt",    "fieldset", "figcaption",
                   "figure",  "footer",  "form",   "h1",         "h2",    "h3",       "h4",
                   "h5",      "h6",      "header", "hr",         "li",    "main",     "nav",
                   "ol",      "p",       "pre",    "section",    "table", "tr",       "ul",
                   "br",      "option",  "select", "textarea",   "thead", "tbody",    "tfoot"});
    }
    static void Start(void* self, const xmlChar* name, const xmlChar** attributes) {
        auto* text = static_cast<Libxml2Text*>(self);
        bool hidden = false;
        for (const xmlChar** a = attributes; a != nullptr && *a != nullptr; a += 2)
            hidden = hidden || Is(*a, {"hidden"});
        if (Dropped(name) || hidden || text->dropped_ > 0) {
            ++text->dropped_;
            return;
        }
        if (Block(name)) text->lines_.Break();
        if (Is(name, {"td", "th"})) text->lines_.Blank();
        if (Is(name, {"pre", "textarea", "listing"})) ++text->preformatted_;
    }
    static void End(void* self, const xmlChar* name) {
        auto* text = static_cast<Libxml2Text*>(self);
        if (text->dropped_ > 0) {
            --text->dropped_;
            return;
        }
        if (Block(name)) text->lines_.Break();
        if (Is(name, {"pre", "textarea", "listing"}) && text->preformatted_ > 0)
            --text->preformatted_;
    }
    static void Characters(void* self, const xmlChar* characters, int length) {
        auto* text = static_cast<Libxml2Text*>(self);
        if (text->dropped_ > 0) return;
        text->lines_.Text(std::string_view(reinterpret_cast<const char*>(characters),
                                           static_cast<std::size_t>(length)),
                          text->preformatted_ > 0);
    }

    changes::LineBuilder& lines_;
    htmlParserCtxtPtr parser_ = nullptr;
    int dropped_ = 0;
    int preformatted_ = 0;
};

}  // namespace bench

#include "TitleCapture.h"

#include <gumbo.h>

#include <memory>
#include <utility>

namespace sitedialog {
namespace {

// What a reference can hold after its "&": ASCII letters and digits, "#" and ";".
bool InReference(QChar c) {
    return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'#' || c == u';';
}

// A reference to a blank ("&#32;") reads as a node of white space alone.
const GumboNode* FirstText(const GumboNode& node) {
    if (node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE) return &node;
    if (node.type != GUMBO_NODE_ELEMENT) return nullptr;
    const GumboVector& children = node.v.element.children;
    for (unsigned int i = 0; i < children.length; ++i) {
        if (const GumboNode* text = FirstText(*static_cast<const GumboNode*>(children.data[i])))
            return text;
    }
    return nullptr;
}

// One "&" and the reference characters after it, read as the HTML parser
// reads a title. Only these few ASCII characters go to the parser, which
// would otherwise also change line breaks, NULs and control characters.
QString DecodedReference(QStringView run) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    const QByteArray source = "<title>" + run.toUtf8();
    const auto destroy = [&options](GumboOutput* output) {
        gumbo_destroy_output(&options, output);
    };
    const std::unique_ptr<GumboOutput, decltype(destroy)> output(
        gumbo_parse_with_options(&options, source.constData(), static_cast<size_t>(source.size())),
        destroy);
    const GumboNode* text = output ? FirstText(*output->root) : nullptr;
    return text ? QString::fromUtf8(text->v.text.text) : run.toString();
}

bool IsAsciiBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

struct OpeningTag {
    qsizetype at = -1;
    qsizetype length = 0;
};

// The first opening tag of that spelling ("<title"), bare or with attributes:
// the name must end at ">", a blank or "/", and the tag at its first ">".
OpeningTag FirstOpeningTag(const QString& text, QLatin1String name) {
    for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
        const qsizetype after = at + name.size();
        if (after >= text.size()) break;
        const QChar next = text[after];
        if (next != u'>' && next != u'/' && !IsAsciiBlank(next)) continue;
        const qsizetype end = text.indexOf(u'>', after);
        if (end < 0) break;
        return {at, end + 1 - at};
    }
    return {};
}

}  // namespace

std::optional<QString> TitleBetweenTags(const QString& text) {
    constexpr qsizetype kLastClosingPosition = 32767;
    OpeningTag open = FirstOpeningTag(text, QLatin1String("<title"));
    if (open.at < 0) open = FirstOpeningTag(text, QLatin1String("<TITLE"));
    const qsizetype p = open.at;
    qsizetype q = text.indexOf(QLatin1String("</title>"));
    if (q < 0) q = text.indexOf(QLatin1String("</TITLE>"));
    if (p < 0 || q < 0) return std::nullopt;
    if (q + 1 > kLastClosingPosition) return std::nullopt;
    if (q < p + open.length) return std::nullopt;
    return text.mid(p + open.length, q - p - open.length);
}

QString CollapsedBlanks(const QString& text) {
    QString collapsed;
    collapsed.reserve(text.size());
    bool blank = false;
    for (const QChar c : text) {
        if (IsAsciiBlank(c)) {
            blank = !collapsed.isEmpty();
            continue;
        }
        if (std::exchange(blank, false)) collapsed += u' ';
        collapsed += c;
    }
    return collapsed;
}

QString DecodeCharacterReferences(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype amp = text.indexOf(u'&'); amp >= 0; amp = text.indexOf(u'&', from)) {
        shown += QStringView(text).mid(from, amp - from);
        // A reference ends at the first character that cannot belong to it,
        // so reading it apart from what follows reads it alike.
        qsizetype end = amp + 1;
        while (end < text.size() && InReference(text[end]))
            ++end;
        shown += DecodedReference(QStringView(text).mid(amp, end - amp));
        from = end;
    }
    shown += QStringView(text).mid(from);
    return shown;
}

std::optional<QString> CapturedTitle(const QString& text) {
    std::optional<QString> title = TitleBetweenTags(text);
    if (title) *title = CollapsedBlanks(DecodeCharacterReferences(*title));
    return title;
}

}  // namespace sitedialog

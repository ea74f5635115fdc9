#include "TitleCapture.h"

#include <gumbo.h>

#include <memory>

namespace sitedialog {
namespace {

// What a reference can hold after its "&": ASCII letters and digits, "#" and ";".
bool InReference(QChar c) {
    return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'#' || c == u';';
}

const GumboNode* FirstText(const GumboNode& node) {
    if (node.type == GUMBO_NODE_TEXT) return &node;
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

}  // namespace

std::optional<QString> TitleBetweenTags(const QString& text) {
    constexpr qsizetype kTagLength = 7;  // both spellings of the opening tag
    constexpr qsizetype kLastClosingPosition = 32767;
    qsizetype p = text.indexOf(QLatin1String("<title>"));
    if (p < 0) p = text.indexOf(QLatin1String("<TITLE>"));
    qsizetype q = text.indexOf(QLatin1String("</title>"));
    if (q < 0) q = text.indexOf(QLatin1String("</TITLE>"));
    if (p < 0 || q < 0) return std::nullopt;
    if (q + 1 > kLastClosingPosition) return std::nullopt;
    if (q < p + kTagLength) return std::nullopt;
    return text.mid(p + kTagLength, q - p - kTagLength);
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
    if (title) *title = DecodeCharacterReferences(*title);
    return title;
}

}  // namespace sitedialog

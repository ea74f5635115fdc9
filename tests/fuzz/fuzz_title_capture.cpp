// The title a site test takes from a page's text, and its references decoded.
//
// Input: a byte n, then UTF-8 text. When n is 128 or more, (n - 128) * 300
// characters of filler are put in front of the last 0x1F in the text, so
// that tags are reached beyond the 32,767-character limit.
#include "FuzzSupport.h"

#include "sitedialog/TitleCapture.h"

#include <QRegularExpression>
#include <QString>

namespace {

const QLatin1String kClose[] = {QLatin1String("</title>"), QLatin1String("</TITLE>")};

// Where the closing tag is taken: the first of the first spelling, else the first of the second.
qsizetype TagAt(const QString& text, const QLatin1String (&spellings)[2]) {
    const qsizetype first = text.indexOf(spellings[0]);
    return first >= 0 ? first : text.indexOf(spellings[1]);
}

// The opening tag taken, bare or with attributes up to the first ">": the first
// in small letters, else the first in capitals.
QRegularExpressionMatch OpeningTag(const QString& text) {
    static const QRegularExpression lower(QStringLiteral("<title(?:[\\t\\n\\f\\r /][^>]*)?>"));
    static const QRegularExpression upper(QStringLiteral("<TITLE(?:[\\t\\n\\f\\r /][^>]*)?>"));
    const QRegularExpressionMatch first = lower.match(text);
    return first.hasMatch() ? first : upper.match(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Fields fields(data, size);
    const std::uint8_t filler = fields.Byte();
    const std::string_view rest = fields.Rest();
    QString text = QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
    if (filler >= 128) {
        const qsizetype at = std::max<qsizetype>(0, text.lastIndexOf(QChar(0x1F)));
        text.insert(at, QString(qsizetype(filler - 128) * 300, u'x'));
    }

    const std::optional<QString> title = sitedialog::TitleBetweenTags(text);
    const QRegularExpressionMatch opening = OpeningTag(text);
    const qsizetype open = opening.hasMatch() ? opening.capturedEnd() : -1;  // where it ends
    const qsizetype close = TagAt(text, kClose);
    // A title is taken exactly when both tags are there, the closing one does
    // not begin before the opening one ends, and it begins within the limit.
    const bool taken = open >= 0 && close >= 0 && close >= open && close + 1 <= 32767;
    FUZZ_CHECK(title.has_value() == taken);
    if (!title) return 0;
    // The title is the text between the tags, unchanged.
    FUZZ_CHECK(title->size() == close - open);
    FUZZ_CHECK(QStringView(text).mid(open, title->size()) == *title);
    FUZZ_CHECK(QStringView(text).mid(open + title->size()).startsWith(kClose[0]) ||
               QStringView(text).mid(open + title->size()).startsWith(kClose[1]));
    FUZZ_CHECK(title->size() < 32767);

    // Decoding never lengthens the text, leaves text without "&" as it is,
    // and gives back any text whose markup characters were escaped.
    const QString shown = sitedialog::DecodeCharacterReferences(*title);
    FUZZ_CHECK(shown.size() <= title->size());
    if (!title->contains(u'&')) FUZZ_CHECK(shown == *title);
    FUZZ_CHECK(sitedialog::DecodeCharacterReferences(title->toHtmlEscaped()) == *title);
    // Shown, its blanks are single spaces between words.
    const QString captured = sitedialog::CapturedTitle(text).value_or(QString());
    FUZZ_CHECK(captured == sitedialog::CollapsedBlanks(shown));
    FUZZ_CHECK(!captured.startsWith(u' ') && !captured.endsWith(u' ') &&
               !captured.contains(QLatin1String("  ")));
    for (const char16_t blank : {u'\t', u'\n', u'\f', u'\r'})
        FUZZ_CHECK(!captured.contains(QChar(blank)));
    FUZZ_CHECK(sitedialog::CollapsedBlanks(captured) == captured);
    return 0;
}

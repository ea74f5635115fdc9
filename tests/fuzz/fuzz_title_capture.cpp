// The title a site test takes from a page's text, and its references decoded.
//
// Input: a byte n, then UTF-8 text. When n is 128 or more, (n - 128) * 300
// characters of filler are put in front of the last 0x1F in the text, so
// that tags are reached beyond the 32,767-character limit.
#include "FuzzSupport.h"

#include "sitedialog/TitleCapture.h"

#include <QString>

namespace {

const QLatin1String kOpen[] = {QLatin1String("<title>"), QLatin1String("<TITLE>")};
const QLatin1String kClose[] = {QLatin1String("</title>"), QLatin1String("</TITLE>")};

// Where the tag is taken: the first of the first spelling, else the first of the second.
qsizetype TagAt(const QString& text, const QLatin1String (&spellings)[2]) {
    const qsizetype first = text.indexOf(spellings[0]);
    return first >= 0 ? first : text.indexOf(spellings[1]);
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
    const qsizetype open = TagAt(text, kOpen);
    const qsizetype close = TagAt(text, kClose);
    // A title is taken exactly when both tags are there, the closing one does
    // not begin before the opening one ends, and it begins within the limit.
    const bool taken = open >= 0 && close >= 0 && close >= open + 7 && close + 1 <= 32767;
    FUZZ_CHECK(title.has_value() == taken);
    if (!title) return 0;
    // The title is the text between the tags, unchanged.
    FUZZ_CHECK(title->size() == close - open - 7);
    FUZZ_CHECK(QStringView(text).mid(open + 7, title->size()) == *title);
    FUZZ_CHECK(QStringView(text).mid(open + 7 + title->size()).startsWith(kClose[0]) ||
               QStringView(text).mid(open + 7 + title->size()).startsWith(kClose[1]));
    FUZZ_CHECK(title->size() < 32767);

    // Decoding never lengthens the text, leaves text without "&" as it is,
    // and gives back any text whose markup characters were escaped.
    const QString shown = sitedialog::DecodeCharacterReferences(*title);
    FUZZ_CHECK(shown.size() <= title->size());
    if (!title->contains(u'&')) FUZZ_CHECK(shown == *title);
    FUZZ_CHECK(sitedialog::DecodeCharacterReferences(title->toHtmlEscaped()) == *title);
    FUZZ_CHECK(sitedialog::CapturedTitle(text) == shown);
    return 0;
}

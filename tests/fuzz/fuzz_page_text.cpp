// Page text extraction: whatever the body, the text is valid UTF-8 within its
// limit, laid out as the builder promises, and the same however the body is
// split; the decoder hands on exactly the text it decodes.
//
// Input: a byte m (bit 0: tiny chunks, so that every chunk boundary case is
// reached with short inputs; bit 1: chunks ended by a small weight of tags; bit 2:
// the streamed reading compared with the tree builder's), the Content-Type value
// up to 0x1F, a byte count c, c bytes of piece lengths (0 meaning 1), then the body.
#include "FuzzSupport.h"

#include "../changes/PageTextSupport.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool IsUtf8(const std::string& text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString decoded =
        decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return !decoder.hasError();
}

// Lines of collapsed text: none empty, none with blanks at an end or two together.
bool IsCollapsed(std::string_view text) {
    if (text.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        if (line.empty() || line.front() == ' ' || line.back() == ' ' ||
            line.find("  ") != std::string_view::npos) {
            return false;
        }
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

bool HasControls(std::string_view text, bool tabAllowed) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n' && !(tabAllowed && b == '\t')) || b == 0x7F) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Fields fields(data, size);
    const std::uint8_t mode = fields.Byte();
    const std::string_view contentType = fields.Next();
    std::vector<std::size_t> pieces(fields.Byte());
    for (std::size_t& piece : pieces)
        piece = std::max<std::size_t>(1, fields.Byte());
    const std::string_view body = fields.Rest();

    changes::MarkupLimits limits;
    limits.textBytes = 2048;
    if (mode & 1) {
        limits.chunkBytes = 64;
        limits.chunkTags = 4;
    }
    // Chunks ended by the weight of their tags, which long inputs of many
    // attributes reach (the malloc limit catches a parser that copies them over and over).
    if (mode & 2) limits.chunkTagWeight = 256;
    const changes::PageText whole = testing::ExtractText(contentType, body, {}, limits);
    FUZZ_CHECK(IsUtf8(whole.text));
    FUZZ_CHECK(whole.text.size() <= limits.textBytes);
    FUZZ_CHECK(!HasControls(whole.text, true));
    // Declared HTML: the media type, HTTP's blanks around it, is text/html.
    std::string_view type = contentType.substr(0, contentType.find(';'));
    const std::string_view blanks = " \t\n\r\f";
    type.remove_prefix(std::min(type.size(), type.find_first_not_of(blanks)));
    type = type.substr(0, type.find_last_not_of(blanks) + 1);
    const bool html = QByteArrayView(type.data(), qsizetype(type.size()))
                          .compare("text/html", Qt::CaseInsensitive) == 0;
    if (html) {
        FUZZ_CHECK(IsCollapsed(whole.text));
        FUZZ_CHECK(!HasControls(whole.text, false));
    }
    // The streamed reader gives the tree builder's text, on pages the tree builder
    // reads in one chunk (between chunks it reads as the streamed reader hands on);
    // but around "</form>", where the tree builder alone keeps the text after it in the form.
    const std::string lowered =
        QByteArray(body.data(), qsizetype(body.size())).toLower().toStdString();
    if ((mode & 4) && html && lowered.find("</form") == std::string::npos) {
        changes::MarkupLimits streamed;
        streamed.textBytes = limits.textBytes;
        changes::MarkupLimits treeOnly = streamed;
        treeOnly.streamed = false;
        changes::PageTextBuilder tree(contentType, treeOnly);
        text::TextDecoder treeDecoder(contentType, 0, &tree);
        treeDecoder.Feed(body);
        treeDecoder.Finish();
        const changes::PageText treeText = tree.Finish();
        if (tree.Cost().chunks <= 1)
            FUZZ_CHECK(testing::ExtractText(contentType, body, {}, streamed) == treeText);
    }
    const changes::PageText split = testing::ExtractText(
        contentType, body, pieces.empty() ? std::vector<std::size_t>{1} : pieces, limits);
    FUZZ_CHECK(split == whole);

    // The decoder's own text and the text it hands on are one.
    testing::TextCollector collector;
    text::TextDecoder decoder(contentType, body.size(), &collector);
    decoder.Feed(body);
    decoder.Finish();
    FUZZ_CHECK(QByteArray::fromStdString(collector.text) == decoder.Text().toUtf8());
    FUZZ_CHECK(!collector.cut);
    return 0;
}

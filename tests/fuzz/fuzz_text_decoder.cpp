// Page text decoding: the same body fed whole and in pieces gives the same
// count, text and encoding.
//
// Input: a byte k (characters to keep: k, or k * 64 when k > 200), then the
// Content-Type value up to 0x1F, then a byte count c, c bytes of piece
// lengths (each 0 to 255, 0 meaning 1), then the body. The pieces repeat
// until the body is used up.
#include "FuzzSupport.h"

#include "text/TextDecoder.h"

#include <QString>

#include <string>
#include <vector>

namespace {

struct Result {
    std::int64_t characters;
    QString text;
    std::string encoding;
};

Result Decode(std::string_view contentType, std::size_t keep, std::string_view body,
              const std::vector<std::size_t>& pieces) {
    text::TextDecoder decoder(contentType, keep);
    if (pieces.empty()) {
        decoder.Feed(body);
    } else {
        std::size_t next = 0;
        while (!body.empty()) {
            const std::size_t n = std::min(body.size(), pieces[next++ % pieces.size()]);
            decoder.Feed(body.substr(0, n));
            body.remove_prefix(n);
        }
    }
    decoder.Finish();
    // After the end, more bytes change nothing.
    decoder.Feed("<meta charset=utf-16>\xFF\xFE");
    return {decoder.Characters(), decoder.Text(), decoder.Encoding()};
}

std::int64_t CodePoints(const QString& text) {
    std::int64_t n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Fields fields(data, size);
    const std::uint8_t k = fields.Byte();
    const std::size_t keep = k > 200 ? std::size_t(k - 200) * 64 : k;
    const std::string_view contentType = fields.Next();
    std::vector<std::size_t> pieces(fields.Byte());
    for (std::size_t& piece : pieces)
        piece = std::max<std::size_t>(1, fields.Byte());
    const std::string_view body = fields.Rest();

    const Result whole = Decode(contentType, keep, body, {});
    FUZZ_CHECK(!whole.encoding.empty());
    FUZZ_CHECK(whole.characters >= 0);
    // Text is the first keep characters, or all of them.
    FUZZ_CHECK(CodePoints(whole.text) ==
               std::min<std::int64_t>(whole.characters, static_cast<std::int64_t>(keep)));
    FUZZ_CHECK(whole.text.isValidUtf16());

    const Result split =
        Decode(contentType, keep, body, pieces.empty() ? std::vector<std::size_t>{1} : pieces);
    FUZZ_CHECK(split.characters == whole.characters);
    FUZZ_CHECK(split.text == whole.text);
    FUZZ_CHECK(split.encoding == whole.encoding);
    return 0;
}

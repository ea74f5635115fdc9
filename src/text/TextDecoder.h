#pragma once

#include "text/TextSink.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace text {

// Counts the characters of a page's body as it arrives, in the encoding a
// browser would pick: the header's charset, else a meta charset in the first
// 1024 bytes, else a byte-order mark, else UTF-8 when the whole body is valid
// UTF-8, else CP932. Memory stays flat however long the body is.
class TextDecoder {
public:
    // contentType: the response's Content-Type header value, possibly empty.
    // keepCharacters: how many characters of the decoded text to keep (0: none).
    // textSink: when given, takes the whole decoded text as it is decoded, until it is full
    // (not owned). While the encoding is still guessed, only the text's ASCII start can be
    // handed on at once; the rest is held back as bytes, at most kHeldForSink of them, and
    // handed on at Finish (beyond that, the sink is told that its text was cut).
    explicit TextDecoder(std::string_view contentType, std::size_t keepCharacters = 0,
                         text::TextSink* textSink = nullptr);
    ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // Any split of the body into pieces gives the same results. Ignored after Finish.
    void Feed(std::string_view bytes);
    // The body has ended.
    void Finish();

    // The results below are known only after Finish; before it they are 0 and empty.

    // The number of Unicode code points of the text; a byte-order mark is not text.
    std::int64_t Characters() const;
    // The first keepCharacters code points of the text, or all of it if shorter.
    // Bytes the encoding does not allow are U+FFFD, one per counted character.
    QString Text() const;
    // The iconv name of the encoding used ("UTF-8", "CP932", "WINDOWS-1252", ...).
    std::string Encoding() const;

    // The most bytes of a body held back for the text sink while its encoding is guessed.
    static constexpr std::size_t kHeldForSink = 8u << 20;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace text

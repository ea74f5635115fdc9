#pragma once

#include <string_view>

namespace text {

// Takes a page's text as its body is decoded, so that the text can be built
// while the body streams in rather than after it has all arrived.
class TextSink {
public:
    virtual ~TextSink() = default;

    // The next piece of the text: whole characters of valid UTF-8.
    virtual void Take(std::string_view utf8) = 0;
    // True once no more text is wanted; the decoder then stops decoding for the sink.
    virtual bool Full() const = 0;
    // Text the sink would have taken was left out (it is then the text's start only).
    virtual void Cut() = 0;
};

}  // namespace text

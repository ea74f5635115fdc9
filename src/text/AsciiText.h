#pragma once

// The ASCII rules of the wire formats the program reads (HTTP fields, media
// types, markup): each is a rule of its format, never of the C locale, which
// would fold other bytes in some locales.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text::ascii {

constexpr char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names of header fields, charsets, tags and attributes compare without case.
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ToLower(x) == ToLower(y); });
}

// HTML's white space, which the media type and charset parsers skip as browsers do.
constexpr bool IsHtmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

constexpr std::string_view TrimHtmlBlanks(std::string_view text) {
    while (!text.empty() && IsHtmlBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsHtmlBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A header field's name or value: HTTP's optional white space (space and tab)
// on both sides, and the line's end behind the value.
constexpr std::string_view TrimHeaderBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    constexpr std::string_view kBehind = " \t\r\n";
    while (!text.empty() && kBlanks.find(text.front()) != std::string_view::npos)
        text.remove_prefix(1);
    while (!text.empty() && kBehind.find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return text;
}

// The length of the run of ASCII bytes at the start, looked at 64 bytes at a
// time (where the processor has SSE2), then 32 and eight: a long body is
// counted at the speed it arrives.
inline std::size_t AsciiRun(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 64; i += 64) {
        const auto at = [&](std::size_t offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + offset));
        };
        const __m128i any = _mm_or_si128(_mm_or_si128(at(0), at(16)), _mm_or_si128(at(32), at(48)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
#endif
    for (; n - i >= 32; i += 32) {
        std::uint64_t a, b, c, d;  // in registers, not an array the compiler copies to memory
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, p + i + 8, 8);
        std::memcpy(&c, p + i + 16, 8);
        std::memcpy(&d, p + i + 24, 8);
        if ((a | b | c | d) & 0x8080808080808080u) break;
    }
    for (; n - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        if (word & 0x8080808080808080u) break;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

}  // namespace text::ascii

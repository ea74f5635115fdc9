#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The settings file holds its text in the Windows Japanese code page (CP932,
// Shift_JIS with the Microsoft extensions), converted with iconv.

// Characters the code page cannot hold become "?", as the Windows conversion does.
std::string ToAnsi(const QString& text);

// Bytes that are not valid CP932 become U+FFFD.
QString FromAnsi(std::string_view bytes);

// For values: a character the code page cannot hold becomes a numeric
// character reference ("&#x1F384;"), which the Windows version shows as
// plain text, and an "&" that would begin such a reference becomes "&#x26;".
// FromAnsiKeeping gives every text back exactly; characters the code page
// holds as another (U+301C as U+FF5E) go as the Windows conversion takes them.
std::string ToAnsiKeeping(const QString& text);
// The references ToAnsiKeeping writes become their characters again; any
// other text, "&#x41;" among it, stays as it is.
QString FromAnsiKeeping(std::string_view bytes);

// True for a byte that opens a two-byte CP932 character.
inline bool IsAnsiLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The length of the longest prefix of at most maxBytes bytes that does not end
// inside a two-byte character.
std::size_t AnsiPrefixLength(std::string_view bytes, std::size_t maxBytes);

// The name with its ASCII letters in lower case; the trail bytes of two-byte
// characters are left alone, so that two different Japanese names never match.
std::string FoldAnsiName(std::string_view name);

}  // namespace text

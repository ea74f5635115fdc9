#pragma once

// Bodies in the codings a server may apply to them (gzip, deflate, br, zstd),
// for tests of a client that must not let a small answer grow without bound.

#include <cstdint>
#include <string>
#include <string_view>

namespace testing {

enum class Coding { Gzip, Deflate, Brotli, Zstd };

// The text in that coding.
std::string Encoded(Coding coding, std::string_view text);
// That many zero bytes in that coding, made without holding them: a few
// kilobytes that decode to megabytes or gigabytes.
std::string EncodedZeros(Coding coding, std::uint64_t bytes);

// A body as chunked framing sends it, in chunks of at most `chunk` bytes.
std::string Chunked(std::string_view body, std::size_t chunk = 8000);

}  // namespace testing

#include "Codings.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>

namespace testing {
namespace {

// Feeds a source piece by piece: `next` fills a buffer and returns how much it
// filled, 0 at the end.
using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

constexpr std::size_t kPiece = 1 << 20;

Source TextSource(std::string_view text) {
    return [text](char* buffer, std::size_t size) mutable {
        const std::size_t n = std::min(size, text.size());
        std::copy_n(text.data(), n, buffer);
        text.remove_prefix(n);
        return n;
    };
}

Source ZeroSource(std::uint64_t bytes) {
    return [bytes](char* buffer, std::size_t size) mutable {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes));
        std::fill_n(buffer, n, '\0');
        bytes -= n;
        return n;
    };
}

// windowBits 31: gzip's header and trailer; 15: zlib's, which "deflate" means in HTTP.
std::string Zlib(const Source& source, int windowBits) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string in(kPiece, '\0');
    std::string out;
    std::array<char, 1 << 16> buffer{};
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const std::size_t n = source(in.data(), in.size());
        if (n == 0) flush = Z_FINISH;
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = static_cast<uInt>(n);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

std::string Brotli(const Source& source) {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) throw std::runtime_error("BrotliEncoderCreateInstance");
    BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
    std::string in(kPiece, '\0');
    std::string out;
    std::array<std::uint8_t, 1 << 16> buffer{};
    bool finished = false;
    while (!finished) {
        const std::size_t n = source(in.data(), in.size());
        const BrotliEncoderOperation operation =
            n == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        std::size_t availableIn = n;
        const auto* nextIn = reinterpret_cast<const std::uint8_t*>(in.data());
        do {
            std::size_t availableOut = buffer.size();
            std::uint8_t* nextOut = buffer.data();
            BrotliEncoderCompressStream(state, operation, &availableIn, &nextIn, &availableOut,
                                        &nextOut, nullptr);
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - availableOut);
        } while (availableIn > 0 || BrotliEncoderHasMoreOutput(state));
        finished = operation == BROTLI_OPERATION_FINISH && BrotliEncoderIsFinished(state);
    }
    BrotliEncoderDestroyInstance(state);
    return out;
}

// A zstd frame written by hand (no encoder in the package list): blocks of at
// most 128 KiB, run-length where a block repeats one byte, raw otherwise.
std::string Zstd(const Source& source) {
    constexpr std::size_t kBlock = 128 * 1024;
    // Magic; a descriptor without content size, checksum or dictionary; a
    // window of 2^(10 + 7) bytes, one block.
    std::string frame("\x28\xB5\x2F\xFD\x00\x38", 6);
    std::string block(kBlock, '\0');
    std::string next(kBlock, '\0');
    std::size_t size = source(block.data(), block.size());
    do {
        const std::size_t following = size == 0 ? 0 : source(next.data(), next.size());
        const bool run = size > 0 && std::all_of(block.begin(),
                                                 block.begin() + static_cast<std::ptrdiff_t>(size),
                                                 [&](char c) { return c == block[0]; });
        const std::uint32_t header = (following == 0 ? 1u : 0u) | (run ? 1u : 0u) << 1 |
                                     static_cast<std::uint32_t>(size) << 3;
        for (int shift = 0; shift < 24; shift += 8)
            frame += static_cast<char>((header >> shift) & 0xFF);
        frame.append(block.data(), run ? 1 : size);
        block.swap(next);
        size = following;
    } while (size > 0);
    return frame;
}

std::string Encode(Coding coding, const Source& source) {
    switch (coding) {
        case Coding::Gzip:
            return Zlib(source, 31);
        case Coding::Deflate:
            return Zlib(source, 15);
        case Coding::Brotli:
            return Brotli(source);
        case Coding::Zstd:
            return Zstd(source);
    }
    return {};
}

}  // namespace

std::string Encoded(Coding coding, std::string_view text) {
    return Encode(coding, TextSource(text));
}

std::string EncodedZeros(Coding coding, std::uint64_t bytes) {
    return Encode(coding, ZeroSource(bytes));
}

std::string Chunked(std::string_view body, std::size_t chunk) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    while (!body.empty()) {
        const std::size_t n = std::min(chunk, body.size());
        std::string size;
        for (std::size_t rest = n; rest > 0; rest /= 16)
            size.insert(size.begin(), kHex[rest % 16]);
        out += size + "\r\n";
        out.append(body.substr(0, n));
        out += "\r\n";
        body.remove_prefix(n);
    }
    return out + "0\r\n\r\n";
}

}  // namespace testing

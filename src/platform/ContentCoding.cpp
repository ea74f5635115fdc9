#include "ContentCoding.h"

#include "text/AsciiText.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// One coding undone.
class ContentDecoder::Layer {
public:
    virtual ~Layer() = default;
    virtual Fed Feed(std::string_view coded, const Out& out) = 0;

protected:
    // What one call of a decoder makes at most.
    static constexpr std::size_t kPiece = 16 * 1024;
};

namespace {

// More codings than this are taken for a trick rather than a page (libcurl
// draws the same line for transfer codings), and nothing is undone.
constexpr std::size_t kMostCodings = 5;

// gzip, and deflate, which HTTP means as the zlib format but which servers also
// send as raw deflate; the two are told apart by the zlib header, as browsers do.
class ZlibLayer final : public ContentDecoder::Layer {
public:
    explicit ZlibLayer(bool gzip) : gzip_(gzip) {}
    ~ZlibLayer() override {
        if (started_) inflateEnd(&stream_);
    }

    ContentDecoder::Fed Feed(std::string_view coded, const ContentDecoder::Out& out) override {
        using Fed = ContentDecoder::Fed;
        if (ended_) return Fed::Going;  // what follows the stream is no part of it
        if (!started_) {
            head_.append(coded);
            if (!gzip_ && head_.size() < 2) return Fed::Going;
            if (inflateInit2(&stream_, WindowBits()) != Z_OK) return Fed::Broken;
            started_ = true;
            const std::string head = std::exchange(head_, {});
            return Inflate(head, out);
        }
        return Inflate(coded, out);
    }

private:
    int WindowBits() const {
        if (gzip_) return 16 + MAX_WBITS;
        const auto first = static_cast<unsigned char>(head_[0]);
        const auto second = static_cast<unsigned char>(head_[1]);
        const bool zlibHeader = (first & 0x0F) == Z_DEFLATED && (first * 256 + second) % 31 == 0;
        return zlibHeader ? MAX_WBITS : -MAX_WBITS;
    }

    ContentDecoder::Fed Inflate(std::string_view coded, const ContentDecoder::Out& out) {
        using Fed = ContentDecoder::Fed;
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
        stream_.avail_in = static_cast<uInt>(coded.size());
        for (;;) {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
            stream_.avail_out = static_cast<uInt>(buffer_.size());
            const int result = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t made = buffer_.size() - stream_.avail_out;
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                return Fed::Broken;
            }
            if (made > 0 && !out(std::string_view(buffer_.data(), made))) return Fed::Stopped;
            if (result == Z_STREAM_END) {
                ended_ = true;
                return Fed::Going;
            }
            // All taken in, and nothing more to give out until more comes.
            if (stream_.avail_in == 0 && stream_.avail_out > 0) return Fed::Going;
            if (result == Z_BUF_ERROR) return Fed::Going;
        }
    }

    bool gzip_;
    bool started_ = false;
    bool ended_ = false;
    std::string head_;  // deflate: the bytes before its kind is known
    z_stream stream_{};
    std::array<char, kPiece> buffer_{};
};

class BrotliLayer final : public ContentDecoder::Layer {
public:
    BrotliLayer() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
    ~BrotliLayer() override {
        if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
    }

    ContentDecoder::Fed Feed(std::string_view coded, const ContentDecoder::Out& out) override {
        using Fed = ContentDecoder::Fed;
        if (state_ == nullptr) return Fed::Broken;
        if (ended_) return Fed::Going;
        std::size_t availableIn = coded.size();
        const auto* nextIn = reinterpret_cast<const std::uint8_t*>(coded.data());
        for (;;) {
            std::size_t availableOut = buffer_.size();
            std::uint8_t* nextOut = buffer_.data();
            const BrotliDecoderResult result = BrotliDecoderDecompressStream(
                state_, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            if (result == BROTLI_DECODER_RESULT_ERROR) return Fed::Broken;
            const std::size_t made = buffer_.size() - availableOut;
            if (made > 0 &&
                !out(std::string_view(reinterpret_cast<const char*>(buffer_.data()), made))) {
                return Fed::Stopped;
            }
            if (result == BROTLI_DECODER_RESULT_SUCCESS) {
                ended_ = true;
                return Fed::Going;
            }
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return Fed::Going;
        }
    }

private:
    BrotliDecoderState* state_;
    bool ended_ = false;
    std::array<std::uint8_t, kPiece> buffer_{};
};

class ZstdLayer final : public ContentDecoder::Layer {
public:
    ZstdLayer() : context_(ZSTD_createDCtx()) {
        // A frame may ask for a window of up to 2 GiB; HTTP's zstd is decoded
        // within 8 MiB, as browsers decode it.
        if (context_ != nullptr) ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, 23);
    }
    ~ZstdLayer() override { ZSTD_freeDCtx(context_); }

    ContentDecoder::Fed Feed(std::string_view coded, const ContentDecoder::Out& out) override {
        using Fed = ContentDecoder::Fed;
        if (context_ == nullptr) return Fed::Broken;
        ZSTD_inBuffer input{coded.data(), coded.size(), 0};
        for (;;) {
            ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
            const std::size_t result = ZSTD_decompressStream(context_, &output, &input);
            if (ZSTD_isError(result)) return Fed::Broken;
            if (output.pos > 0 && !out(std::string_view(buffer_.data(), output.pos))) {
                return Fed::Stopped;
            }
            if (input.pos == input.size && output.pos < output.size) return Fed::Going;
        }
    }

private:
    ZSTD_DCtx* context_;
    std::array<char, kPiece> buffer_{};
};

}  // namespace

ContentDecoder::ContentDecoder(std::vector<std::unique_ptr<Layer>> layers)
    : layers_(std::move(layers)) {}

ContentDecoder::~ContentDecoder() = default;

std::unique_ptr<ContentDecoder> ContentDecoder::For(std::string_view contentEncoding) {
    std::vector<std::unique_ptr<Layer>> layers;
    while (!contentEncoding.empty()) {
        const std::size_t comma = contentEncoding.find(',');
        const std::string_view name =
            text::ascii::TrimHeaderBlanks(contentEncoding.substr(0, comma));
        contentEncoding.remove_prefix(comma == std::string_view::npos ? contentEncoding.size()
                                                                      : comma + 1);
        const auto is = [name](std::string_view coding) {
            return text::ascii::EqualsIgnoringCase(name, coding);
        };
        if (name.empty() || is("identity")) continue;
        if (is("gzip") || is("x-gzip")) {
            layers.push_back(std::make_unique<ZlibLayer>(true));
        } else if (is("deflate")) {
            layers.push_back(std::make_unique<ZlibLayer>(false));
        } else if (is("br")) {
            layers.push_back(std::make_unique<BrotliLayer>());
        } else if (is("zstd")) {
            layers.push_back(std::make_unique<ZstdLayer>());
        } else {
            return nullptr;
        }
        if (layers.size() > kMostCodings) return nullptr;
    }
    if (layers.empty()) return nullptr;
    std::reverse(layers.begin(), layers.end());
    return std::unique_ptr<ContentDecoder>(new ContentDecoder(std::move(layers)));
}

ContentDecoder::Fed ContentDecoder::Feed(std::string_view coded, const Out& out) {
    if (broken_) return Fed::Broken;
    const Fed fed = Pass(0, coded, out);
    broken_ = fed == Fed::Broken;
    return fed;
}

ContentDecoder::Fed ContentDecoder::Pass(std::size_t layer, std::string_view coded,
                                         const Out& out) {
    if (layer == layers_.size()) return out(coded) ? Fed::Going : Fed::Stopped;
    Fed inner = Fed::Going;
    const Fed fed = layers_[layer]->Feed(coded, [&](std::string_view piece) {
        inner = Pass(layer + 1, piece, out);
        return inner == Fed::Going;
    });
    return fed == Fed::Stopped ? inner : fed;
}

}  // namespace platform

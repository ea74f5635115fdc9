#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

// Undoes the content codings a response's Content-Encoding names (gzip,
// x-gzip, deflate, br, zstd; identity is none), the last applied first, as a
// body arrives. It decodes into pieces of a bounded size and hands each on as
// it is made, so a body that grows without bound is stopped by whoever takes
// the pieces, never held.
class ContentDecoder {
public:
    // Takes a decoded piece; false stops the decoding.
    using Out = std::function<bool(std::string_view piece)>;

    // None when the field names no coding to undo, or one that is not known
    // (then nothing of the body can be undone, and it is taken as sent).
    static std::unique_ptr<ContentDecoder> For(std::string_view contentEncoding);

    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;
    ~ContentDecoder();

    enum class Fed {
        Going,    // every piece made was taken
        Stopped,  // a piece was not taken
        Broken,   // the bytes are not in the coding they name
    };
    // The next bytes of the body as it came.
    Fed Feed(std::string_view coded, const Out& out);

    class Layer;

private:
    explicit ContentDecoder(std::vector<std::unique_ptr<Layer>> layers);
    Fed Pass(std::size_t layer, std::string_view coded, const Out& out);

    // In the order they are undone: the coding applied last comes first.
    std::vector<std::unique_ptr<Layer>> layers_;
    bool broken_ = false;
};

}  // namespace platform

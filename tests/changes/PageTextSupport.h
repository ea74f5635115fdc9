#pragma once

// Runs a body through the decoder and the text builder, as a probe does.

#include "changes/PageText.h"
#include "text/TextDecoder.h"

#include <QByteArray>

#include <string>
#include <string_view>
#include <vector>

namespace testing {

// The body fed in pieces of these lengths, over and over (none: whole).
inline changes::PageText ExtractText(std::string_view contentType, std::string_view body,
                                     const std::vector<std::size_t>& pieces,
                                     const changes::MarkupLimits& limits = {}) {
    changes::PageTextBuilder builder(contentType, limits);
    text::TextDecoder decoder(contentType, 0, &builder);
    for (std::size_t next = 0; !body.empty(); ++next) {
        const std::size_t n =
            pieces.empty() ? body.size() : std::min(body.size(), pieces[next % pieces.size()]);
        decoder.Feed(body.substr(0, n));
        body.remove_prefix(n);
    }
    decoder.Finish();
    return builder.Finish();
}

// The body fed in pieces of at most `piece` bytes (0: whole).
inline changes::PageText ExtractText(const QByteArray& contentType, const QByteArray& body,
                                     std::size_t piece = 0,
                                     const changes::MarkupLimits& limits = {}) {
    return ExtractText(std::string_view(contentType.constData(), std::size_t(contentType.size())),
                       std::string_view(body.constData(), std::size_t(body.size())),
                       piece == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{piece},
                       limits);
}

// Gathers the text a decoder hands on.
class TextCollector final : public text::TextSink {
public:
    void Take(std::string_view utf8) override { text.append(utf8); }
    bool Full() const override { return false; }
    void Cut() override { cut = true; }

    std::string text;
    bool cut = false;
};

}  // namespace testing

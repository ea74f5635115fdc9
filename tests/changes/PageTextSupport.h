#pragma once

// Runs a body through the decoder and the text builder, as a probe does.

#include "changes/PageText.h"
#include "patrol/TextDecoder.h"

#include <QByteArray>

#include <string_view>

namespace testing {

// The body fed in pieces of at most `piece` bytes (0: whole).
inline changes::PageText ExtractText(const QByteArray& contentType, const QByteArray& body,
                                     std::size_t piece = 0,
                                     const changes::MarkupLimits& limits = {}) {
    const std::string_view type(contentType.constData(), std::size_t(contentType.size()));
    changes::PageTextBuilder builder(type, limits);
    patrol::TextDecoder decoder(type, 0, &builder);
    const std::string_view bytes(body.constData(), std::size_t(body.size()));
    const std::size_t step = piece == 0 ? bytes.size() + 1 : piece;
    for (std::size_t at = 0; at < bytes.size(); at += step)
        decoder.Feed(bytes.substr(at, step));
    decoder.Finish();
    return builder.Finish();
}

}  // namespace testing

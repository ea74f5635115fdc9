#include "PageText.h"

#include "HtmlText.h"
#include "StreamedHtml.h"
#include "text/AsciiText.h"

#include <algorithm>
#include <array>
#include <optional>

namespace changes {
namespace {

using text::ascii::ToLower;

enum class Kind { Html, Plain, None };

// The media type of a Content-Type value, in lower case, without parameters.
std::string MediaType(std::string_view contentType) {
    std::string type(text::ascii::TrimHtmlBlanks(contentType.substr(0, contentType.find(';'))));
    std::transform(type.begin(), type.end(), type.begin(), ToLower);
    return type;
}

// The kind a Content-Type states, or none when the body must be sniffed.
std::optional<Kind> StatedKind(std::string_view contentType) {
    const std::string type = MediaType(contentType);
    if (type == "text/html" || type == "application/xhtml+xml") return Kind::Html;
    const auto endsWith = [&](std::string_view suffix) { return type.ends_with(suffix); };
    if ((type.starts_with("text/") && type.size() > 5) || type == "application/json" ||
        type == "application/javascript" || type == "application/xml" || endsWith("+xml") ||
        endsWith("+json")) {
        return Kind::Plain;
    }
    // Types no browser shows as text, whatever their first bytes look like.
    const auto startsWith = [&](std::string_view prefix) { return type.starts_with(prefix); };
    if (startsWith("image/") || startsWith("audio/") || startsWith("video/") ||
        startsWith("font/") || type == "application/pdf" || type == "application/zip" ||
        type == "application/gzip" || type == "application/octet-stream") {
        return Kind::None;
    }
    return std::nullopt;
}

// A browser looks at this much of a body whose type it must guess.
constexpr std::size_t kSniffBytes = 1445;

// Whether the start of a body looks as HTML does to a browser: after blanks,
// one of the tags it recognises, followed by a blank or '>'; or a comment.
bool LooksLikeHtml(std::string_view start) {
    while (!start.empty() && text::ascii::IsHtmlBlank(start.front()))
        start.remove_prefix(1);
    if (start.starts_with("<!--")) return true;
    static constexpr std::array<std::string_view, 16> kTags = {
        "<!doctype html", "<html", "<head",  "<script", "<iframe", "<h1",   "<div", "<font",
        "<table",         "<a",    "<style", "<title",  "<b",      "<body", "<br",  "<p"};
    for (const std::string_view tag : kTags) {
        if (start.size() <= tag.size()) continue;
        const bool same = std::equal(tag.begin(), tag.end(), start.begin(),
                                     [](char t, char c) { return t == ToLower(c); });
        const char next = start[tag.size()];
        if (same && (next == ' ' || next == '>')) return true;
    }
    return false;
}

// Bytes that text never holds, as a browser tells binary data from text.
bool LooksBinary(std::string_view start) {
    return std::any_of(start.begin(), start.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
    });
}

}  // namespace

std::size_t CutLength(std::string_view utf8, std::size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8.size();
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

class PageTextBuilder::Impl {
public:
    Impl(std::string_view contentType, const MarkupLimits& limits)
        : lines_(limits.textBytes), html_(lines_, limits, cost_), kind_(StatedKind(contentType)) {}

    void Take(std::string_view utf8) {
        if (!kind_) {
            const std::size_t take = std::min(utf8.size(), kSniffBytes - sniffed_.size());
            sniffed_.append(utf8.substr(0, take));
            utf8.remove_prefix(take);
            if (sniffed_.size() < kSniffBytes) return;
            Settle();
        }
        Pass(utf8);
    }

    bool Full() const {
        return kind_ == Kind::None || lines_.Full() || (kind_ == Kind::Html && html_.Done());
    }

    void Cut() { lines_.MarkCut(); }

    PageText Finish() {
        if (!kind_) Settle();
        if (kind_ == Kind::Html) html_.Finish();
        return lines_.Take();
    }

    bool GaveText() const { return kind_ && *kind_ != Kind::None; }

    const ParseCost& Cost() const { return cost_; }

private:
    void Settle() {
        kind_ = LooksLikeHtml(sniffed_) ? Kind::Html
                : LooksBinary(sniffed_) ? Kind::None
                                        : Kind::Plain;
        const std::string start = std::move(sniffed_);
        sniffed_ = std::string();
        Pass(start);
    }

    void Pass(std::string_view utf8) {
        if (utf8.empty()) return;
        if (kind_ == Kind::Html) {
            html_.Take(utf8);
        } else if (kind_ == Kind::Plain) {
            lines_.Verbatim(utf8);
        }
    }

    ParseCost cost_;
    LineBuilder lines_;
    StreamedHtmlText html_;
    std::optional<Kind> kind_;
    std::string sniffed_;  // the start of a body whose kind is not known yet
};

PageTextBuilder::PageTextBuilder(std::string_view contentType, const MarkupLimits& limits)
    : impl_(std::make_unique<Impl>(contentType, limits)) {}

PageTextBuilder::~PageTextBuilder() = default;

void PageTextBuilder::Take(std::string_view utf8) {
    impl_->Take(utf8);
}
bool PageTextBuilder::Full() const {
    return impl_->Full();
}
void PageTextBuilder::Cut() {
    impl_->Cut();
}
PageText PageTextBuilder::Finish() {
    return impl_->Finish();
}
bool PageTextBuilder::GaveText() const {
    return impl_->GaveText();
}
const ParseCost& PageTextBuilder::Cost() const {
    return impl_->Cost();
}

}  // namespace changes

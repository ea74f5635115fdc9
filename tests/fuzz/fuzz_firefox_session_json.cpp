// The JSON walk of a Firefox session: the input is the session's JSON, put
// into a valid mozLz40 container, so that every input reaches the walk. The
// streaming reader must find exactly the windows that a walk over the whole
// parsed document finds.
#include "FuzzSupport.h"

#include "browsers/BrowserSessions.h"

#include <lz4.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace {

using nlohmann::json;

// The rules, on the whole document. A number beyond 64 signed bits is no
// index and no time.
std::optional<std::int64_t> Integer(const json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// A 1-based index; the last element when it is missing or out of range.
const json* Pick(const json& array, const json& index) {
    if (!array.is_array() || array.empty()) return nullptr;
    const std::optional<std::int64_t> i = Integer(index);
    if (i && *i >= 1 && static_cast<std::uint64_t>(*i) <= array.size()) return &array[*i - 1];
    return &array.back();
}

std::int64_t Milliseconds(const json& value) {
    if (const std::optional<std::int64_t> ms = Integer(value)) return *ms;
    if (value.is_number_float()) {
        constexpr double kLimit = 9223372036854775808.0;
        const double ms = value.get<double>();
        if (ms > -kLimit && ms < kLimit) return static_cast<std::int64_t>(ms);
    }
    return 0;
}

const json& Member(const json& object, const char* name) {
    static const json kNull;
    if (!object.is_object()) return kNull;
    const auto found = object.find(name);
    return found == object.end() ? kNull : *found;
}

std::size_t Depth(const json& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const json& inner : value)
            deepest = std::max(deepest, Depth(inner));
        return deepest + 1;
    }
    return 0;
}

std::vector<browsers::BrowserWindow> Expected(std::string_view text, std::size_t fileSize) {
    // A session beyond 16 times its file is refused before it is read.
    if (text.size() > 16 * fileSize) return {};
    const json session = json::parse(text, nullptr, false);
    if (session.is_discarded() || Depth(session) > 1000) return {};
    const json& windows = Member(session, "windows");
    if (!windows.is_array()) return {};
    std::vector<browsers::BrowserWindow> found;
    for (const json& window : windows) {
        const json* tab = Pick(Member(window, "tabs"), Member(window, "selected"));
        if (tab == nullptr) continue;
        const json* entry = Pick(Member(*tab, "entries"), Member(*tab, "index"));
        if (entry == nullptr) continue;
        const json& url = Member(*entry, "url");
        if (!url.is_string()) continue;
        found.push_back({QString::fromStdString(url.get<std::string>()),
                         Milliseconds(Member(*tab, "lastAccessed"))});
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string file("mozLz40\0", 8);
    for (int shift = 0; shift < 32; shift += 8)
        file += static_cast<char>((size >> shift) & 0xFF);
    const std::size_t header = file.size();
    file.resize(header + static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
    const int written =
        LZ4_compress_default(text.data(), file.data() + header, static_cast<int>(size),
                             static_cast<int>(file.size() - header));
    FUZZ_CHECK(written > 0 || size == 0);
    file.resize(header + static_cast<std::size_t>(std::max(written, 0)));

    const std::vector<browsers::BrowserWindow> windows = browsers::FirefoxSessionWindows(file);
    const std::vector<browsers::BrowserWindow> expected = Expected(text, file.size());
    FUZZ_CHECK(windows.size() == expected.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        FUZZ_CHECK(windows[i].url == expected[i].url);
        FUZZ_CHECK(windows[i].activityMs == expected[i].activityMs);
    }
    return 0;
}

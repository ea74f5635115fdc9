// A GNOME Web session_state.xml.
#include "FuzzSupport.h"

#include "browsers/BrowserSessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t kFileTime = 1234567;
    const std::vector<browsers::BrowserWindow> windows =
        browsers::EpiphanySessionWindows(xml, kFileTime);
    // Each window closes a <window> element and shows a page; all share the file's time.
    FUZZ_CHECK(windows.size() <= fuzz::Occurrences(xml, "window"));
    for (const browsers::BrowserWindow& window : windows) {
        FUZZ_CHECK(!window.url.isEmpty());
        FUZZ_CHECK(window.activityMs == kFileTime);
    }
    return 0;
}

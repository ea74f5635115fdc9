// The JSON walk of a Firefox session: the input is the session's JSON, put
// into a valid mozLz40 container, so that every input reaches the walk.
#include "FuzzSupport.h"

#include "platform/BrowserWindows.h"

#include <lz4.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    std::string file("mozLz40\0", 8);
    for (int shift = 0; shift < 32; shift += 8)
        file += static_cast<char>((size >> shift) & 0xFF);
    const std::size_t header = file.size();
    file.resize(header + static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
    const int written =
        LZ4_compress_default(json.data(), file.data() + header, static_cast<int>(size),
                             static_cast<int>(file.size() - header));
    FUZZ_CHECK(written > 0 || size == 0);
    file.resize(header + static_cast<std::size_t>(std::max(written, 0)));

    const std::vector<platform::BrowserWindow> windows = platform::FirefoxSessionWindows(file);
    // Each window found is a window of the session, with an address of its own ("url").
    FUZZ_CHECK(windows.size() <= fuzz::Occurrences(json, "url") + fuzz::Occurrences(json, "\\u"));
    return 0;
}

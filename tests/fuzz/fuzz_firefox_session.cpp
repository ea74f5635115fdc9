// A Firefox session file as it lies on disk: magic, size, LZ4 block, JSON.
#include "FuzzSupport.h"

#include "browsers/BrowserSessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    (void)browsers::FirefoxSessionWindows(file);
    return 0;
}

// A Chromium session file as it lies on disk: signature, version, records.
#include "FuzzSupport.h"

#include "platform/ChromiumSession.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t kFileTime = 7;
    for (const platform::BrowserWindow& window :
         platform::ChromiumSessionWindows(file, kFileTime)) {
        FUZZ_CHECK(!window.url.isEmpty());
        // An address is taken from the file as it stands, never made up from
        // bytes around it (a length read wrong would show as one).
        if (!window.url.contains(QChar::ReplacementCharacter)) {
            const QByteArray url = window.url.toUtf8();
            FUZZ_CHECK(file.find(std::string_view(url.constData(), url.size())) !=
                       std::string_view::npos);
        }
    }
    return 0;
}

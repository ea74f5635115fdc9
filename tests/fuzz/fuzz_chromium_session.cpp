// A Chromium session file as it lies on disk: signature, version, records.
#include "FuzzSupport.h"

#include "browsers/ChromiumSession.h"

#include <QSet>
#include <QString>

#include <set>

namespace {

std::uint32_t Int32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << 8 * i;
    return value;
}

// What a record walk of the file offers, taken apart the plain way: the
// addresses of its navigation records and the windows its tabs are put in.
struct Offered {
    QSet<QString> addresses;
    std::set<std::int32_t> windows;
};

Offered Walk(std::string_view file) {
    Offered offered;
    for (std::size_t at = 8; at + 3 <= file.size();) {
        const std::size_t size = static_cast<unsigned char>(file[at]) |
                                 static_cast<std::size_t>(static_cast<unsigned char>(file[at + 1]))
                                     << 8;
        if (size == 0 || at + 2 + size > file.size()) break;
        const std::string_view payload = file.substr(at + 3, size - 1);
        const auto id = static_cast<unsigned char>(file[at + 2]);
        if (id == 0 && payload.size() >= 8) {
            offered.windows.insert(static_cast<std::int32_t>(Int32(payload, 0)));
        } else if (id == 6 && payload.size() >= 16) {
            const std::uint32_t length = Int32(payload, 12);
            if (length <= payload.size() - 16) {
                const std::string_view url = payload.substr(16, length);
                offered.addresses.insert(
                    QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
            }
        }
        at += 2 + size;
    }
    return offered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::vector<browsers::BrowserWindow> windows = browsers::ChromiumSessionWindows(file, 7);
    if (windows.empty()) return 0;
    // Each window is one of the file's windows, showing an address one of its
    // navigation records holds as it stands: a length or an offset read wrong
    // would show as an address no record holds.
    const Offered offered = Walk(file);
    FUZZ_CHECK(windows.size() <= offered.windows.size());
    for (const browsers::BrowserWindow& window : windows) {
        FUZZ_CHECK(!window.url.isEmpty());
        FUZZ_CHECK(offered.addresses.contains(window.url));
    }
    return 0;
}

// The browsers' folders as files of every kind: the input builds a small tree
// of folders, regular files, FIFOs, links and oversized files where the
// browsers' files are looked for, and the whole list is read over it. It must
// return (a blocking open hangs the run), never list a window from a file
// outside the browsers' folders, and always list the one window no input
// touches. The Chromium folders (the deb one, the Snap) are built as well.
//
// Input: records of a slot byte, a kind byte and a field up to the next 0x1F.
#include "FuzzSupport.h"

#include "browsers/BrowserSessions.h"

#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <lz4.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr char kOutsideUrl[] = "http://outside.example/";
constexpr char kControlUrl[] = "http://control.example/";

std::string MozLz4(std::string_view json) {
    std::string file("mozLz40\0", 8);
    for (int shift = 0; shift < 32; shift += 8)
        file += static_cast<char>((json.size() >> shift) & 0xFF);
    const std::size_t header = file.size();
    file.resize(header +
                static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(json.size()))));
    const int written =
        LZ4_compress_default(json.data(), file.data() + header, static_cast<int>(json.size()),
                             static_cast<int>(file.size() - header));
    file.resize(header + static_cast<std::size_t>(std::max(written, 0)));
    return file;
}

std::string FirefoxSession(std::string_view url) {
    return MozLz4(std::string("{\"windows\":[{\"tabs\":[{\"entries\":[{\"url\":\"") +
                  std::string(url) + "\"}],\"lastAccessed\":5}]}]}");
}

// A Chromium session log of one window of one tab showing the address.
std::string ChromiumSession(std::string_view url) {
    std::string file = "SNSS";
    const auto put = [&file](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            file += static_cast<char>((value >> shift) & 0xFF);
    };
    const auto record = [&file](std::uint8_t id, std::size_t payload) {
        file += static_cast<char>((payload + 1) & 0xFF);
        file += static_cast<char>((payload + 1) >> 8);
        file += static_cast<char>(id);
    };
    put(3);
    record(0, 8);  // the tab's window
    put(1);
    put(2);
    const std::size_t padded = (url.size() + 3) / 4 * 4;
    record(6, 16 + padded);  // its navigation: a pickle of tab, index, address
    put(static_cast<std::uint32_t>(12 + padded));
    put(2);
    put(0);
    put(static_cast<std::uint32_t>(url.size()));
    file += url;
    file.append(padded - url.size(), '\0');
    return file;
}

std::string EpiphanySession(std::string_view url) {
    return "<session><window active-tab=\"0\"><embed url=\"" + std::string(url) +
           "\"/></window></session>";
}

void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The scratch tree, made once per process: the browsers' folders (real
// folders, as the user's own are), the window no input touches, and a folder
// outside holding a browser's files of every kind, all showing one address.
struct Scratch {
    fs::path base;
    fs::path home;
    fs::path outside;
    std::array<fs::path, 6> roots;  // the folders whose insides the input builds

    Scratch() {
        const fs::path shm("/dev/shm");
        base = (fs::is_directory(shm) ? shm : fs::temp_directory_path()) /
               ("pagolin-fuzz-folder-" + std::to_string(::getpid()));
        fs::remove_all(base);
        home = base / "home";
        outside = base / "outside";
        roots = {home / ".mozilla/firefox", home / ".var/app/org.mozilla.firefox",
                 home / "snap/firefox",     home / "data/epiphany",
                 home / ".config/chromium", home / "snap/chromium"};
        for (const fs::path& root : roots)
            fs::create_directories(root);
        const fs::path control = home / ".var/app/org.gnome.Epiphany/data/epiphany";
        fs::create_directories(control);
        WriteFile(control / "session_state.xml", EpiphanySession(kControlUrl));
        // Whatever a link or a path out may lead to.
        for (const fs::path& firefox : {outside, outside / "firefox", outside / ".mozilla/firefox",
                                        outside / "common/.mozilla/firefox"}) {
            fs::create_directories(firefox / "p/sessionstore-backups");
            fs::create_directories(firefox / "sessionstore-backups");
            const std::string profiles = "[Profile0]\nPath=p\n";
            WriteFile(firefox / "profiles.ini", profiles);
            WriteFile(firefox / "installs.ini", "[X]\nDefault=p\n");
            WriteFile(firefox / "p/sessionstore-backups/recovery.jsonlz4",
                      FirefoxSession(kOutsideUrl));
            WriteFile(firefox / "sessionstore-backups/recovery.jsonlz4",
                      FirefoxSession(kOutsideUrl));
            WriteFile(firefox / "recovery.jsonlz4", FirefoxSession(kOutsideUrl));
            WriteFile(firefox / "session_state.xml", EpiphanySession(kOutsideUrl));
            for (const fs::path& chromium : {firefox, firefox / "Default", firefox / "Sessions",
                                             firefox / "common/chromium/Default"}) {
                fs::create_directories(chromium / "Sessions");
                WriteFile(chromium / "Sessions/Session_1", ChromiumSession(kOutsideUrl));
                WriteFile(chromium / "Session_1", ChromiumSession(kOutsideUrl));
                WriteFile(chromium / "Session_2", ChromiumSession(kOutsideUrl));
                WriteFile(chromium / "Current Session", ChromiumSession(kOutsideUrl));
            }
        }
    }
    ~Scratch() { fs::remove_all(base); }

    void Clear() const {
        for (const fs::path& root : roots) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(root, error))
                fs::remove_all(entry.path(), error);
        }
    }
};

// Where the browsers' files are looked for, beneath the roots.
struct Slot {
    int root;
    const char* path;
    bool sandboxed;
    bool chromium = false;
};
constexpr std::array<Slot, 26> kSlots{{
    {0, "profiles.ini", false},
    {0, "installs.ini", false},
    {0, "p", false},
    {0, "p/sessionstore-backups", false},
    {0, "p/sessionstore-backups/recovery.jsonlz4", false},
    {1, ".mozilla", true},
    {1, ".mozilla/firefox", true},
    {1, ".mozilla/firefox/profiles.ini", true},
    {1, ".mozilla/firefox/installs.ini", true},
    {1, ".mozilla/firefox/p/sessionstore-backups/recovery.jsonlz4", true},
    {2, "common", true},
    {2, "common/.mozilla/firefox/profiles.ini", true},
    {2, "common/.mozilla/firefox/p", true},
    {2, "common/.mozilla/firefox/p/sessionstore-backups/recovery.jsonlz4", true},
    {2, "common/.mozilla/firefox/installs.ini", true},
    {3, "session_state.xml", false},
    {4, "Default", false, true},
    {4, "Default/Sessions", false, true},
    {4, "Default/Sessions/Session_1", false, true},
    {4, "Default/Current Session", false, true},
    {5, "common", true, true},
    {5, "common/chromium", true, true},
    {5, "common/chromium/Default", true, true},
    {5, "common/chromium/Default/Sessions", true, true},
    {5, "common/chromium/Default/Sessions/Session_2", true, true},
    {5, "common/chromium/Profile 1/Current Session", true, true},
}};

// Profile lists may name the folder outside by "@OUT", in a sandboxed
// browser's folder only: the user's own Firefox may name any folder.
std::string Expand(std::string_view text, bool sandboxed, const fs::path& outside) {
    std::string out(text);
    if (!sandboxed) return out;
    for (std::size_t at = out.find("@OUT"); at != std::string::npos;
         at = out.find("@OUT", at + 1)) {
        out.replace(at, 4, outside.string());
    }
    return out;
}

void Build(const Scratch& scratch, const Slot& slot, std::uint8_t kind, std::string_view field) {
    const fs::path path = scratch.roots[static_cast<std::size_t>(slot.root)] / slot.path;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error || fs::symlink_status(path, error).type() != fs::file_type::not_found) return;
    switch (kind % 14) {
        case 0:
            fs::create_directory(path, error);
            break;
        case 1:
            WriteFile(path, field);
            break;
        case 2:
            WriteFile(path, Expand(field, slot.sandboxed, scratch.outside));
            break;
        case 3: {
            static const std::string kInside = FirefoxSession("http://inside.example/");
            static const std::string kInsideChromium = ChromiumSession("http://inside.example/");
            WriteFile(path, slot.chromium ? kInsideChromium : kInside);
            break;
        }
        case 4:
            WriteFile(path, MozLz4(field));
            break;
        case 5: {
            static const std::string kInside = EpiphanySession("http://inside-web.example/");
            WriteFile(path, kInside);
            break;
        }
        case 6:
            ::mkfifo(path.c_str(), 0600);
            break;
        case 7: {
            static constexpr std::array<const char*, 7> kFolders{
                "", "firefox", ".mozilla", "common", "p", "firefox/Default", "firefox/Sessions"};
            const std::size_t which = field.empty() ? 0 : static_cast<std::uint8_t>(field[0]);
            fs::create_directory_symlink(scratch.outside / kFolders[which % kFolders.size()], path,
                                         error);
            break;
        }
        case 8:  // to the file of that name outside
            fs::create_symlink(scratch.outside / "firefox" / path.filename(), path, error);
            break;
        case 9:
            fs::create_symlink("/dev/zero", path, error);
            break;
        case 10: {
            const std::size_t which = field.empty() ? 0 : static_cast<std::uint8_t>(field[0]);
            const Slot& target = kSlots[which % kSlots.size()];
            fs::create_symlink(scratch.roots[static_cast<std::size_t>(target.root)] / target.path,
                               path, error);
            break;
        }
        case 11:
            fs::create_symlink(path, path, error);  // a loop
            break;
        case 12: {
            // Just beyond the limit of a session file or of a profile list.
            WriteFile(path, "");
            const std::int64_t size = (field.empty() || (field[0] & 1) == 0)
                                          ? browsers::kLargestSessionFile + 1
                                          : browsers::kLargestProfileList + 1;
            ::truncate(path.c_str(), size);
            break;
        }
        default:
            fs::create_symlink(scratch.base / "nowhere", path, error);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Scratch scratch;
    scratch.Clear();
    fuzz::Fields fields(data, size);
    while (!fields.Rest().empty()) {
        const std::uint8_t slot = fields.Byte();
        const std::uint8_t kind = fields.Byte();
        Build(scratch, kSlots[slot % kSlots.size()], kind, fields.Next());
    }

    const std::vector<browsers::BrowserWindow> windows =
        browsers::SessionWindows(QString::fromStdString(scratch.home.string()),
                                 QString::fromStdString((scratch.home / "data").string()), {});
    bool control = false;
    for (const browsers::BrowserWindow& window : windows) {
        FUZZ_CHECK(window.url != QLatin1String(kOutsideUrl));
        control = control || window.url == QLatin1String(kControlUrl);
    }
    FUZZ_CHECK(control);
    return 0;
}

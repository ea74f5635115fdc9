#include "BrowserSessions.h"

#include "browsers/ChromiumSession.h"
#include "platform/files/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lz4.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace browsers {

using platform::UniqueFd;

namespace {

// A session inflates to at most this many times its file's size (a real one
// to a few times), and never beyond kLargestSession: a small file that
// claims more is a bomb, not a session.
constexpr std::uint64_t kMostSessionGrowth = 16;
constexpr std::uint64_t kLargestSession = 256u << 20;

constexpr char kFirefoxSession[] = "sessionstore-backups/recovery.jsonlz4";

// A session nests a few dozen levels (frames within frames add two each); a
// deeper document is no session, and its nesting would cost memory to track.
constexpr std::size_t kDeepestSession = 1000;

// "mozLz40\0", the decompressed size as 4 bytes little-endian, one raw LZ4 block.
std::optional<std::string> MozLz4Decompress(std::string_view file) {
    constexpr std::string_view kMagic("mozLz40\0", 8);
    if (file.size() < kMagic.size() + 4 || file.substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    const auto* size = reinterpret_cast<const unsigned char*>(file.data() + kMagic.size());
    const std::uint32_t declared =
        size[0] | size[1] << 8 | size[2] << 16 | static_cast<std::uint32_t>(size[3]) << 24;
    const std::string_view block = file.substr(kMagic.size() + 4);
    // Refused before making room for it.
    if (declared > kLargestSession || declared > kMostSessionGrowth * file.size()) {
        return std::nullopt;
    }
    std::string text(declared, '\0');
    const int written = LZ4_decompress_safe(
        block.data(), text.data(), static_cast<int>(block.size()), static_cast<int>(declared));
    if (written < 0 || static_cast<std::uint32_t>(written) != declared) return std::nullopt;
    return text;
}

// A time the file states; 0, as for none, when it is out of range.
std::int64_t Milliseconds(double ms) {
    // 2^63 as a double: converting anything from it up is undefined.
    constexpr double kLimit = 9223372036854775808.0;
    return ms > -kLimit && ms < kLimit ? static_cast<std::int64_t>(ms) : 0;
}

// A 1-based index into a list, as the session file counts; the last element
// when the index is missing or out of range.
template <typename T>
const T& Pick(const std::vector<T>& list, std::optional<std::int64_t> index) {
    if (index && *index >= 1 && static_cast<std::uint64_t>(*index) <= list.size()) {
        return list[static_cast<std::size_t>(*index - 1)];
    }
    return list.back();
}

// The windows of a Firefox session, taken as the JSON streams past: the
// session's "windows", each window's "tabs" and "selected", each tab's
// "entries", "index" and "lastAccessed", each entry's "url". Of a member
// given twice the last counts; everything else is passed over unkept, so
// memory stays small however large or deep the document.
class FirefoxSessionReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    // The windows, when the document was well-formed and had a list of them.
    std::optional<std::vector<BrowserWindow>> Windows() const {
        if (!windowsListed_) return std::nullopt;
        return found_;
    }

    bool null() override { return Scalar({}); }
    bool boolean(bool) override { return Scalar({}); }
    bool number_integer(number_integer_t value) override {
        return Scalar({.integer = value, .ms = value});
    }
    bool number_unsigned(number_unsigned_t value) override {
        // Beyond 64 signed bits: a number, but no index and no time.
        if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            return Scalar({.integer = -1});
        }
        const auto integer = static_cast<std::int64_t>(value);
        return Scalar({.integer = integer, .ms = integer});
    }
    bool number_float(number_float_t value, const string_t&) override {
        return Scalar({.ms = Milliseconds(value)});
    }
    bool string(string_t& value) override { return Scalar({.text = &value}); }
    bool binary(binary_t&) override { return Scalar({}); }
    bool key(string_t& name) override {
        key_ = name == "windows"        ? Key::Windows
               : name == "tabs"         ? Key::Tabs
               : name == "selected"     ? Key::Selected
               : name == "entries"      ? Key::Entries
               : name == "index"        ? Key::Index
               : name == "lastAccessed" ? Key::LastAccessed
               : name == "url"          ? Key::Url
                                        : Key::Other;
        return true;
    }
    bool start_object(std::size_t) override { return Open(true); }
    bool start_array(std::size_t) override { return Open(false); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // What an open object or array is to the reader.
    enum class Role { Session, Windows, Window, Tabs, Tab, Entries, Entry, Other };
    enum class Key { Windows, Tabs, Selected, Entries, Index, LastAccessed, Url, Other };

    struct Value {
        std::optional<std::int64_t> integer{};
        std::int64_t ms = 0;
        const std::string* text = nullptr;
    };

    // The innermost container that is not passed over; nothing at the top.
    std::optional<Role> Parent() const {
        if (ignoredDepth_ > 0) return Role::Other;
        if (open_.empty()) return std::nullopt;
        return open_.back();
    }
    bool Is(Role role, Key key) const { return Parent() == role && key_ == key; }

    // A value that is neither an object nor an array, or (container) the
    // start of one, which then ends the member's former value.
    void Member(const Value& value, bool container) {
        if (Is(Role::Session, Key::Windows)) {
            windowsListed_ = false;
            found_.clear();
        } else if (Is(Role::Window, Key::Tabs)) {
            tabsListed_ = false;
            tabs_.clear();
        } else if (Is(Role::Window, Key::Selected)) {
            selected_ = container ? std::nullopt : value.integer;
        } else if (Parent() == Role::Tabs) {
            tabs_.emplace_back();  // no tab: nothing to pick there
        } else if (Is(Role::Tab, Key::Entries)) {
            entriesListed_ = false;
            entries_.clear();
        } else if (Is(Role::Tab, Key::Index)) {
            index_ = container ? std::nullopt : value.integer;
        } else if (Is(Role::Tab, Key::LastAccessed)) {
            lastAccessed_ = value.ms;
        } else if (Parent() == Role::Entries) {
            entries_.emplace_back();
        } else if (Is(Role::Entry, Key::Url)) {
            url_ = value.text != nullptr ? std::optional<std::string>(*value.text) : std::nullopt;
        }
    }

    bool Scalar(const Value& value) {
        Member(value, false);
        return true;
    }

    bool Open(bool object) {
        if (open_.size() + ignoredDepth_ >= kDeepestSession) return false;
        const std::optional<Role> parent = Parent();
        Role role = Role::Other;
        if (!parent) {
            if (object) role = Role::Session;
        } else if (!object && Is(Role::Session, Key::Windows)) {
            role = Role::Windows;
        } else if (object && parent == Role::Windows) {
            role = Role::Window;
        } else if (!object && Is(Role::Window, Key::Tabs)) {
            role = Role::Tabs;
        } else if (object && parent == Role::Tabs) {
            role = Role::Tab;
        } else if (!object && Is(Role::Tab, Key::Entries)) {
            role = Role::Entries;
        } else if (object && parent == Role::Entries) {
            role = Role::Entry;
        }
        if (role == Role::Other) {
            Member({}, true);
            ++ignoredDepth_;
            return true;
        }
        switch (role) {
            case Role::Windows:
                windowsListed_ = true;
                found_.clear();
                break;
            case Role::Window:
                tabsListed_ = false;
                tabs_.clear();
                selected_.reset();
                break;
            case Role::Tabs:
                tabsListed_ = true;
                tabs_.clear();
                break;
            case Role::Tab:
                entriesListed_ = false;
                entries_.clear();
                index_.reset();
                lastAccessed_ = 0;
                break;
            case Role::Entries:
                entriesListed_ = true;
                entries_.clear();
                break;
            case Role::Entry:
                url_.reset();
                break;
            default:
                break;
        }
        open_.push_back(role);
        return true;
    }

    bool Close() {
        if (ignoredDepth_ > 0) {
            --ignoredDepth_;
            return true;
        }
        const Role role = open_.back();
        open_.pop_back();
        if (role == Role::Entry) {
            entries_.push_back(std::move(url_));
        } else if (role == Role::Tab) {
            std::optional<BrowserWindow> tab;
            if (entriesListed_ && !entries_.empty()) {
                if (const std::optional<std::string>& url = Pick(entries_, index_)) {
                    tab = BrowserWindow{QString::fromStdString(*url), lastAccessed_};
                }
            }
            tabs_.push_back(std::move(tab));
        } else if (role == Role::Window && tabsListed_ && !tabs_.empty()) {
            if (const std::optional<BrowserWindow>& tab = Pick(tabs_, selected_)) {
                found_.push_back(*tab);
            }
        }
        return true;
    }

    std::vector<Role> open_;        // never deeper than an entry
    std::size_t ignoredDepth_ = 0;  // containers open within one passed over
    Key key_ = Key::Other;          // of the member whose value comes next

    bool windowsListed_ = false;
    std::vector<BrowserWindow> found_;
    bool tabsListed_ = false;
    std::vector<std::optional<BrowserWindow>> tabs_;  // of the window being read
    std::optional<std::int64_t> selected_;
    bool entriesListed_ = false;
    std::vector<std::optional<std::string>> entries_;  // the addresses of the tab being read
    std::optional<std::int64_t> index_;
    std::int64_t lastAccessed_ = 0;
    std::optional<std::string> url_;  // of the entry being read
};

// profiles.ini and installs.ini name profiles by "Path=" and "Default=";
// IsRelative=0 marks a path of its own.
void AddProfilesFrom(const QString& root, const QString& folder, const QString& iniName,
                     bool ownPaths, std::vector<SessionPath>& out) {
    const std::optional<SessionFile> file =
        ReadSessionFile({root, QDir(folder).filePath(iniName)}, kLargestProfileList);
    if (!file) return;
    struct Entry {
        QString path;
        bool relative = true;
    };
    std::vector<Entry> entries;
    Entry current;
    const auto flush = [&] {
        if (!current.path.isEmpty()) entries.push_back(current);
        current = Entry{};
    };
    for (const QString& raw : QString::fromUtf8(file->bytes).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            flush();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"Path" || (key == u"Default" && iniName == u"installs.ini")) {
            current.path = value;
        } else if (key == u"IsRelative") {
            current.relative = value != u"0";
        }
    }
    flush();
    for (const Entry& entry : entries) {
        if (!entry.relative || entry.path.startsWith(u'/')) {
            if (ownPaths)
                out.push_back({QDir::cleanPath(entry.path), QString::fromLatin1(kFirefoxSession)});
            continue;
        }
        // A path out by ".." is refused by the reader.
        const QString profile = QDir::cleanPath(QDir(folder).filePath(entry.path));
        out.push_back({root, QDir(profile).filePath(QString::fromLatin1(kFirefoxSession))});
    }
}

std::int64_t Milliseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

// A folder beneath `at`, reached without following a link.
UniqueFd OpenFolderBeneath(int at, const QByteArray& name) {
    UniqueFd folder(::openat(at, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder && (::fstat(folder.Get(), &info) != 0 || !S_ISDIR(info.st_mode))) folder.Reset();
    return folder;
}

// The folder `parts` names beneath `root`, reached through real folders
// only; `root` itself is the user's own, and may be reached by a link.
UniqueFd OpenFolderPath(const QString& root, const QStringList& parts) {
    UniqueFd folder(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parts.contains(QStringLiteral(".."))) folder.Reset();
    for (const QString& part : parts) {
        if (!folder) break;
        if (part == u".") continue;
        folder = OpenFolderBeneath(folder.Get(), QFile::encodeName(part));
    }
    return folder;
}

// Profiles that a browser's folder holds at most, and session files a
// profile's Sessions folder holds (the browser keeps a few).
constexpr std::size_t kMostProfiles = 1000;
constexpr std::size_t kMostSessionFiles = 1000;

// The time in a session file's name "Session_<time>"; none for other names.
std::optional<std::uint64_t> SessionFileTime(const QString& name) {
    static const QString kPrefix = QStringLiteral("Session_");
    if (!name.startsWith(kPrefix)) return std::nullopt;
    const QStringView digits = QStringView(name).mid(kPrefix.size());
    bool ok = !digits.isEmpty() && digits.size() <= 19 &&
              std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
    const std::uint64_t time = ok ? digits.toULongLong(&ok) : 0;
    return ok ? std::optional<std::uint64_t>(time) : std::nullopt;
}

}  // namespace

std::vector<QString> SessionFolderEntries(const SessionPath& folder, std::size_t most,
                                          bool foldersOnly) {
    const UniqueFd path = OpenFolderPath(folder.root, folder.path.split(u'/', Qt::SkipEmptyParts));
    if (!path) return {};
    // Listing needs a descriptor opened for reading; O_NONBLOCK as ever.
    const int fd =
        ::openat(path.Get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    DIR* const dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return {};
    }
    std::vector<QString> names;
    while (names.size() < most) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (foldersOnly) {
            bool isFolder = entry->d_type == DT_DIR;
            struct stat info {};
            if (entry->d_type == DT_UNKNOWN)
                isFolder = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(info.st_mode);
            if (!isFolder) continue;
        }
        names.push_back(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<SessionPath> ChromiumSessionFiles(const QString& root, const QString& folder) {
    std::vector<SessionPath> files;
    const QDir base(folder);
    for (const QString& profile : SessionFolderEntries({root, folder}, kMostProfiles, true)) {
        const QString sessions = base.filePath(profile + QStringLiteral("/Sessions"));
        std::optional<std::uint64_t> newest;
        QString newestName;
        for (const QString& name :
             SessionFolderEntries({root, sessions}, kMostSessionFiles, false)) {
            const std::optional<std::uint64_t> time = SessionFileTime(name);
            if (time && (!newest || *time > *newest)) {
                newest = time;
                newestName = name;
            }
        }
        files.push_back({root, newest
                                   ? QDir(sessions).filePath(newestName)
                                   : base.filePath(profile + QStringLiteral("/Current Session"))});
    }
    return files;
}

std::optional<SessionFile> ReadSessionFile(const SessionPath& file, std::int64_t limit) {
    const QStringList parts = file.path.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.back() == u"..") return std::nullopt;
    const UniqueFd folder = OpenFolderPath(file.root, parts.mid(0, parts.size() - 1));
    if (!folder) return std::nullopt;
    // Not blocking: a FIFO opens at once, and is then refused as no regular file.
    const UniqueFd fd(::openat(folder.Get(), QFile::encodeName(parts.back()).constData(),
                               O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit) {
        return std::nullopt;
    }
    SessionFile read{{}, Milliseconds(info.st_mtim)};
    // One byte more than the size: a file that grew meanwhile is read to the limit.
    read.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == read.bytes.size()) {
            if (static_cast<std::int64_t>(got) > limit) return std::nullopt;
            read.bytes.resize(static_cast<std::size_t>(
                std::min<std::int64_t>(limit + 1, static_cast<std::int64_t>(got) * 2)));
        }
        const ssize_t n = ::read(fd.Get(), read.bytes.data() + got, read.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    read.bytes.resize(got);
    return read;
}

std::vector<BrowserWindow> FirefoxSessionWindows(std::string_view file) {
    const std::optional<std::string> text = MozLz4Decompress(file);
    if (!text) return {};
    FirefoxSessionReader reader;
    // A document broken anywhere, or too deep, gives nothing rather than part of a session.
    if (!nlohmann::json::sax_parse(*text, &reader)) return {};
    return reader.Windows().value_or(std::vector<BrowserWindow>{});
}

std::vector<SessionPath> FirefoxSessionFiles(const QString& root, const QString& folder,
                                             bool ownPaths) {
    std::vector<SessionPath> files;
    AddProfilesFrom(root, folder, QStringLiteral("profiles.ini"), ownPaths, files);
    AddProfilesFrom(root, folder, QStringLiteral("installs.ini"), ownPaths, files);
    std::vector<SessionPath> unique;
    for (const SessionPath& file : files) {
        if (std::find(unique.begin(), unique.end(), file) == unique.end()) unique.push_back(file);
    }
    return unique;
}

std::vector<BrowserWindow> EpiphanySessionWindows(std::string_view xml, std::int64_t fileTimeMs) {
    QXmlStreamReader reader(QByteArray(xml.data(), static_cast<qsizetype>(xml.size())));
    std::vector<BrowserWindow> found;
    int activeTab = -1;
    int tab = 0;
    QString url;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == u"window") {
            bool ok = false;
            activeTab = reader.attributes().value(QLatin1String("active-tab")).toInt(&ok);
            if (!ok) activeTab = 0;
            tab = 0;
            url.clear();
        } else if (reader.isStartElement() && reader.name() == u"embed") {
            if (tab++ == activeTab)
                url = reader.attributes().value(QLatin1String("url")).toString();
        } else if (reader.isEndElement() && reader.name() == u"window") {
            if (!url.isEmpty()) found.push_back({url, fileTimeMs});
        }
    }
    // A file cut short or broken gives nothing rather than part of a session.
    if (reader.hasError()) return {};
    return found;
}

QStringList SessionBrowserNames() {
    return {QStringLiteral("Firefox"), QStringLiteral("Chromium"), QStringLiteral("Google Chrome"),
            QStringLiteral("GNOME Web")};
}

std::vector<BrowserWindow> SessionWindows(const QString& homeFolder, const QString& dataHomeFolder,
                                          const QString& configHomeFolder) {
    std::vector<BrowserWindow> windows;
    const QDir home(homeFolder);

    const QString configHome =
        configHomeFolder.isEmpty() ? home.filePath(QStringLiteral(".config")) : configHomeFolder;

    // Firefox: the deb packages (Firefox and Firefox ESR), Flatpak, Snap; each
    // in the older folder ~/.mozilla/firefox and in the XDG config folder,
    // where Firefox makes new profiles since release 147 (the sandboxes' own
    // config folders for Flatpak and Snap). A sandboxed one writes its whole
    // folder (the Snap's revisions and "common" alike), so nothing is
    // followed through a link there.
    struct Firefox {
        QString root;
        QString folder;  // beneath root
        bool ownPaths;
    };
    std::vector<Firefox> firefoxes{
        {home.filePath(QStringLiteral(".mozilla/firefox")), QString(), true},
        {QDir(configHome).filePath(QStringLiteral("mozilla/firefox")), QString(), true},
        {home.filePath(QStringLiteral(".var/app/org.mozilla.firefox")),
         QStringLiteral(".mozilla/firefox"), false},
        {home.filePath(QStringLiteral(".var/app/org.mozilla.firefox")),
         QStringLiteral("config/mozilla/firefox"), false},
        {home.filePath(QStringLiteral("snap/firefox")), QStringLiteral("common/.mozilla/firefox"),
         false}};
    // The Snap's config folder lies in its home: "common", or a revision's folder.
    const QString snap = home.filePath(QStringLiteral("snap/firefox"));
    for (const QString& snapHome : SessionFolderEntries({snap, QString()}, kMostProfiles, true))
        firefoxes.push_back({snap, snapHome + QStringLiteral("/.config/mozilla/firefox"), false});
    for (const Firefox& firefox : firefoxes) {
        for (const SessionPath& path :
             FirefoxSessionFiles(firefox.root, firefox.folder, firefox.ownPaths)) {
            const std::optional<SessionFile> file = ReadSessionFile(path, kLargestSessionFile);
            if (!file) continue;
            const std::vector<BrowserWindow> found = FirefoxSessionWindows(file->bytes);
            windows.insert(windows.end(), found.begin(), found.end());
        }
    }

    // GNOME Web, and its Flatpak.
    const QString dataHome =
        dataHomeFolder.isEmpty() ? home.filePath(QStringLiteral(".local/share")) : dataHomeFolder;
    for (const SessionPath& path :
         {SessionPath{QDir(dataHome).filePath(QStringLiteral("epiphany")),
                      QStringLiteral("session_state.xml")},
          SessionPath{home.filePath(QStringLiteral(".var/app/org.gnome.Epiphany")),
                      QStringLiteral("data/epiphany/session_state.xml")}}) {
        const std::optional<SessionFile> file = ReadSessionFile(path, kLargestSessionFile);
        if (!file) continue;
        const std::vector<BrowserWindow> found =
            EpiphanySessionWindows(file->bytes, file->modifiedMs);
        windows.insert(windows.end(), found.begin(), found.end());
    }

    // Chromium and Google Chrome, in the XDG config folder; Flatpak; Chromium's
    // Snap (Google publishes no Snap of Chrome).
    for (const SessionPath& browser :
         {SessionPath{QDir(configHome).filePath(QStringLiteral("chromium")), QString()},
          SessionPath{QDir(configHome).filePath(QStringLiteral("google-chrome")), QString()},
          SessionPath{home.filePath(QStringLiteral(".var/app/org.chromium.Chromium")),
                      QStringLiteral("config/chromium")},
          SessionPath{home.filePath(QStringLiteral(".var/app/com.google.Chrome")),
                      QStringLiteral("config/google-chrome")},
          SessionPath{home.filePath(QStringLiteral("snap/chromium")),
                      QStringLiteral("common/chromium")}}) {
        for (const SessionPath& path : ChromiumSessionFiles(browser.root, browser.path)) {
            const std::optional<SessionFile> file = ReadSessionFile(path, kLargestSessionFile);
            if (!file) continue;
            const std::vector<BrowserWindow> found =
                ChromiumSessionWindows(file->bytes, file->modifiedMs);
            windows.insert(windows.end(), found.begin(), found.end());
        }
    }

    return windows;
}

}  // namespace browsers

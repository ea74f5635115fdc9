#include "BrowserWindows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <lz4.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

namespace platform {
namespace {

// Session files are small; a larger one is not worth the memory.
constexpr std::int64_t kLargestFile = 64 << 20;
constexpr std::uint32_t kLargestSession = 256u << 20;

// The whole file, read-only, or nothing.
std::optional<std::string> ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes.toStdString();
}

std::int64_t ModifiedMs(const QString& path) {
    return QFileInfo(path).lastModified().toMSecsSinceEpoch();
}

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
    // An LZ4 block grows at most 255-fold, so a larger size is a lie: refuse it
    // before making room for it (256 MiB for a file of a dozen bytes).
    if (declared > kLargestSession || declared / 255 > block.size() + 16) return std::nullopt;
    std::string text(declared, '\0');
    const int written = LZ4_decompress_safe(
        block.data(), text.data(), static_cast<int>(block.size()), static_cast<int>(declared));
    if (written < 0 || static_cast<std::uint32_t>(written) != declared) return std::nullopt;
    return text;
}

// A 1-based index into an array, as the session file counts; the last
// element when the index is missing or out of range.
const nlohmann::json* Pick(const nlohmann::json& array, const nlohmann::json& index) {
    if (!array.is_array() || array.empty()) return nullptr;
    if (index.is_number_integer()) {
        const auto i = index.get<std::int64_t>();
        if (i >= 1 && static_cast<std::size_t>(i) <= array.size()) return &array[i - 1];
    }
    return &array.back();
}

// A time the file states; 0, as for none, when it is no number or out of range.
std::int64_t Milliseconds(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // 2^63 as a double: converting anything from it up is undefined.
        constexpr double kLimit = 9223372036854775808.0;
        const double ms = value.get<double>();
        if (ms > -kLimit && ms < kLimit) return static_cast<std::int64_t>(ms);
    }
    return 0;
}

const nlohmann::json& Member(const nlohmann::json& object, const char* name) {
    static const nlohmann::json kNull;
    if (!object.is_object()) return kNull;
    const auto found = object.find(name);
    return found == object.end() ? kNull : *found;
}

// profiles.ini and installs.ini name profiles by "Path=" and "Default=";
// IsRelative=0 marks a path of its own.
void AddProfilesFrom(const QString& firefoxFolder, const QString& iniName,
                     std::vector<QString>& out) {
    const std::optional<std::string> file = ReadFile(QDir(firefoxFolder).filePath(iniName));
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
    for (const QString& raw : QString::fromUtf8(*file).split(u'\n')) {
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
        const bool absolute = !entry.relative || entry.path.startsWith(u'/');
        out.push_back(absolute ? entry.path : QDir(firefoxFolder).filePath(entry.path));
    }
}

}  // namespace

std::vector<BrowserWindow> FirefoxSessionWindows(std::string_view file) {
    const std::optional<std::string> text = MozLz4Decompress(file);
    if (!text) return {};
    const nlohmann::json session = nlohmann::json::parse(*text, nullptr, false);
    const nlohmann::json& windows = Member(session, "windows");
    if (!windows.is_array()) return {};
    std::vector<BrowserWindow> found;
    for (const nlohmann::json& window : windows) {
        const nlohmann::json* tab = Pick(Member(window, "tabs"), Member(window, "selected"));
        if (tab == nullptr) continue;
        const nlohmann::json* entry = Pick(Member(*tab, "entries"), Member(*tab, "index"));
        if (entry == nullptr) continue;
        const nlohmann::json& url = Member(*entry, "url");
        if (!url.is_string()) continue;
        found.push_back({QString::fromStdString(url.get<std::string>()),
                         Milliseconds(Member(*tab, "lastAccessed"))});
    }
    return found;
}

std::vector<QString> FirefoxProfileFolders(const QString& firefoxFolder) {
    std::vector<QString> folders;
    AddProfilesFrom(firefoxFolder, QStringLiteral("profiles.ini"), folders);
    AddProfilesFrom(firefoxFolder, QStringLiteral("installs.ini"), folders);
    std::vector<QString> unique;
    std::set<QString> seen;
    for (const QString& folder : folders) {
        const QString clean = QDir::cleanPath(folder);
        if (seen.insert(clean).second) unique.push_back(clean);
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

SessionFileBrowserWindows::SessionFileBrowserWindows(QString home, QString dataHome)
    : home_(std::move(home)), dataHome_(std::move(dataHome)) {}

SessionFileBrowserWindows::SessionFileBrowserWindows()
    : SessionFileBrowserWindows(QDir::homePath(), qEnvironmentVariable("XDG_DATA_HOME")) {}

std::vector<BrowserWindow> SessionFileBrowserWindows::List() {
    std::vector<BrowserWindow> windows;
    const QDir home(home_);

    // Firefox: the deb packages (Firefox and Firefox ESR), Flatpak, Snap.
    for (const QString& firefox :
         {home.filePath(QStringLiteral(".mozilla/firefox")),
          home.filePath(QStringLiteral(".var/app/org.mozilla.firefox/.mozilla/firefox")),
          home.filePath(QStringLiteral("snap/firefox/common/.mozilla/firefox"))}) {
        for (const QString& profile : FirefoxProfileFolders(firefox)) {
            const std::optional<std::string> file = ReadFile(
                QDir(profile).filePath(QStringLiteral("sessionstore-backups/recovery.jsonlz4")));
            if (!file) continue;
            const std::vector<BrowserWindow> found = FirefoxSessionWindows(*file);
            windows.insert(windows.end(), found.begin(), found.end());
        }
    }

    // GNOME Web, and its Flatpak.
    const QString dataHome =
        dataHome_.isEmpty() ? home.filePath(QStringLiteral(".local/share")) : dataHome_;
    for (const QString& path :
         {QDir(dataHome).filePath(QStringLiteral("epiphany/session_state.xml")),
          home.filePath(
              QStringLiteral(".var/app/org.gnome.Epiphany/data/epiphany/session_state.xml"))}) {
        const std::optional<std::string> file = ReadFile(path);
        if (!file) continue;
        const std::vector<BrowserWindow> found = EpiphanySessionWindows(*file, ModifiedMs(path));
        windows.insert(windows.end(), found.begin(), found.end());
    }

    std::stable_sort(
        windows.begin(), windows.end(),
        [](const BrowserWindow& a, const BrowserWindow& b) { return a.activityMs < b.activityMs; });
    return windows;
}

}  // namespace platform

#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace browsers {

// One open browser window, with the address of the page it shows.
struct BrowserWindow {
    QString url;
    std::int64_t activityMs = 0;  // when that page was last looked at (ms since 1970)
};

// The windows that the browsers' session files beneath the user's folders
// leave open, in no order: Firefox (deb, ESR, Flatpak and Snap installs, in
// the older ~/.mozilla folder and in the XDG config folder alike, every
// profile they list), GNOME Web, and Chromium and Google Chrome (deb,
// Flatpak, and Chromium's Snap; every profile). home: the user's home folder;
// dataHome and configHome: the XDG data and config folders (empty: their
// places in home).
std::vector<BrowserWindow> SessionWindows(const QString& home, const QString& dataHome,
                                          const QString& configHome);

// The browsers whose windows SessionWindows finds, by the names users know.
QStringList SessionBrowserNames();

// The rules every browser's file is read by. A browser writes its folder, and
// a sandboxed one (Flatpak, Snap) is trusted less than the user, so whatever
// lies there may be a FIFO, a device, a link to anything, or huge.

// A file of a browser: a folder of the user's own (links are followed to it),
// and the file's path beneath that folder, which is followed through real
// folders only: no link and no "..".
struct SessionPath {
    QString root;
    QString path;
    bool operator==(const SessionPath&) const = default;
};

struct SessionFile {
    std::string bytes;
    std::int64_t modifiedMs = 0;  // ms since 1970
};

inline constexpr std::int64_t kLargestSessionFile = 64 << 20;
inline constexpr std::int64_t kLargestProfileList = 1 << 20;  // profiles.ini, installs.ini

// The file, opened without blocking and without following a link, when it is
// a regular file of at most `limit` bytes; read whole, with its time.
std::optional<SessionFile> ReadSessionFile(const SessionPath& file, std::int64_t limit);

// The names of the entries of a browser's folder, reached as ReadSessionFile
// reaches a file, in the order of their names; at most `most` of them (a
// sandboxed browser could make millions). foldersOnly: real folders alone.
std::vector<QString> SessionFolderEntries(const SessionPath& folder, std::size_t most,
                                          bool foldersOnly);

// The pieces, for tests.
// A Firefox session file (sessionstore-backups/recovery.jsonlz4): each open
// window's selected tab and that tab's current entry. Its JSON is read as a
// stream that keeps only what the windows need; one that inflates beyond 16
// times the file's size (at most 256 MiB), nests more than 1000 deep or is
// broken anywhere gives nothing.
std::vector<BrowserWindow> FirefoxSessionWindows(std::string_view file);
// The session files of the profiles that profiles.ini and installs.ini name
// in the Firefox folder `folder` beneath `root`. A profile's path lies beneath
// that folder; a path of its own (IsRelative=0) counts only where the browser
// is the user's own (ownPaths), since a sandboxed one could name any file.
std::vector<SessionPath> FirefoxSessionFiles(const QString& root, const QString& folder,
                                             bool ownPaths);
// The session file of each profile in the Chromium or Chrome folder `folder`
// beneath `root`: the newest Sessions/Session_<time>, or the older
// "Current Session" where there is none.
std::vector<SessionPath> ChromiumSessionFiles(const QString& root, const QString& folder);
// A GNOME Web session_state.xml: each window's active tab; they share the
// file's modification time as their activity.
std::vector<BrowserWindow> EpiphanySessionWindows(std::string_view xml, std::int64_t fileTimeMs);

}  // namespace browsers

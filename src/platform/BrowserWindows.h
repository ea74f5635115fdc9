#pragma once

#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

// One open browser window, with the address of the page it shows.
struct BrowserWindow {
    QString url;
    std::int64_t activityMs = 0;  // when that page was last looked at (ms since 1970)
};

// The user's open browser windows, oldest activity first, so that the last
// one shows the page the user looked at last.
class BrowserWindows {
public:
    virtual ~BrowserWindows() = default;
    virtual std::vector<BrowserWindow> List() = 0;
};

// The list read from the browsers' own session state, and only read: Firefox
// (deb, ESR, Flatpak and Snap installs, every profile they list) and GNOME
// Web. A file that is missing, partial, locked or corrupt gives no windows;
// the list never fails.
class SessionFileBrowserWindows final : public BrowserWindows {
public:
    // home: the user's home folder; dataHome: the XDG data folder.
    SessionFileBrowserWindows(QString home, QString dataHome);
    // The user's own folders, from the environment.
    SessionFileBrowserWindows();
    std::vector<BrowserWindow> List() override;

private:
    QString home_;
    QString dataHome_;
};

// The pieces, for tests.
// A Firefox session file (sessionstore-backups/recovery.jsonlz4): each open
// window's selected tab and that tab's current entry.
std::vector<BrowserWindow> FirefoxSessionWindows(std::string_view file);
// The profile folders that a Firefox folder's profiles.ini and installs.ini name.
std::vector<QString> FirefoxProfileFolders(const QString& firefoxFolder);
// A GNOME Web session_state.xml: each window's active tab; they share the
// file's modification time as their activity.
std::vector<BrowserWindow> EpiphanySessionWindows(std::string_view xml, std::int64_t fileTimeMs);

}  // namespace platform

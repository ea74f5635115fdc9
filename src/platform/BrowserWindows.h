#pragma once

#include "browsers/BrowserSessions.h"

#include <QString>

#include <vector>

namespace platform {

// The interface speaks the session readers' type of a window.
using browsers::BrowserWindow;

// The user's open browser windows, oldest activity first, so that the last
// one shows the page the user looked at last.
class BrowserWindows {
public:
    virtual ~BrowserWindows() = default;
    // May be called on any thread, one call at a time.
    virtual std::vector<BrowserWindow> List() = 0;
};

// browsers.List() on a thread of its own, while the calling thread's event
// loop goes on serving its windows (a session file takes a moment to read).
// Returns the list once it is read, also when the application quits meanwhile.
std::vector<BrowserWindow> ListWhileEventsRun(BrowserWindows& browsers);

// The list read from the browsers' own session state, and only read: Firefox
// (deb, ESR, Flatpak and Snap installs, every profile they list), GNOME Web,
// and Chromium and Google Chrome (deb, Flatpak, and Chromium's Snap; every
// profile). A file that is missing, partial, locked, corrupt or refused by the
// rules of browsers::ReadSessionFile gives no windows; the list never fails.
class SessionFileBrowserWindows final : public BrowserWindows {
public:
    // home: the user's home folder; dataHome and configHome: the XDG data and
    // config folders (empty: their places in home).
    SessionFileBrowserWindows(QString home, QString dataHome, QString configHome = {});
    // The user's own folders, from the environment.
    SessionFileBrowserWindows();
    std::vector<BrowserWindow> List() override;

private:
    QString home_;
    QString dataHome_;
    QString configHome_;
};

}  // namespace platform

#pragma once

#include "BrowserWindows.h"
#include "CacheFolder.h"
#include "Clock.h"
#include "DesktopEntries.h"
#include "Files.h"
#include "Http.h"
#include "MessageBoxes.h"
#include "NetworkReachability.h"
#include "Notifications.h"
#include "ProgramExit.h"
#include "Shell.h"
#include "SingleInstance.h"
#include "Topmost.h"
#include "Tray.h"
#include "WebEngines.h"
#include "platform/files/ProgramFolder.h"

namespace platform {

// Everything the program asks of the operating system and the desktop, handed
// to its windows. The program builds it from the real implementations; tests
// from doubles. The settings file is not among them: settings/ makes its
// engine from the program folder.
struct Services {
    ProgramFolder& folder;
    MessageBoxes& messages;
    Clock& clock;
    SingleInstance& instance;
    Topmost& topmost;
    Files& files;
    ProgramExit& exit;
    Http& http;
    Shell& shell;
    BrowserWindows& browsers;
    SpecialFolders& specialFolders;
    Shortcuts& shortcuts;
    WebEngines& webEngines;
    NetworkReachability& network;
    CacheFolder& cacheFolder;
    Notifications& notifications;
    Tray& tray;
};

// The real implementations, owned.
class DesktopServices {
public:
    // title: the caption of the program's message boxes; userAgent: what the
    // program calls itself to web servers.
    DesktopServices(const QString& title, std::string userAgent)
        : messages_(title), instance_(RunningProgramFile()), http_(std::move(userAgent)) {}

    Services Get() {
        return {folder_,         messages_,  clock_,      instance_, topmost_,
                files_,          exit_,      http_,       shell_,    browsers_,
                specialFolders_, shortcuts_, webEngines_, network_,  cacheFolder_,
                notifications_,  tray_};
    }

private:
    RunningProgramFolder folder_;
    DesktopMessageBoxes messages_;
    SystemClock clock_;
    ProgramFileInstance instance_;
    WindowManagerTopmost topmost_;
    LocalFiles files_;
    ProcessExit exit_;
    CurlHttp http_;
    XdgOpenShell shell_;
    SessionFileBrowserWindows browsers_;
    XdgSpecialFolders specialFolders_;
    DesktopEntryShortcuts shortcuts_;
    ModuleWebEngines webEngines_{
        FileInProgramFolder(folder_, QString::fromLatin1(kWebEngineModule)), messages_};
    NetworkManagerReachability network_;
    XdgCacheFolder cacheFolder_;
    DBusNotifications notifications_{FileInProgramFolder(folder_, QString::fromLatin1(kIconFile))};
    SystemTray tray_;
};

}  // namespace platform

#include "BrowserWindows.h"

#include <QDir>
#include <QEventLoop>
#include <QObject>

#include <algorithm>
#include <thread>
#include <utility>

namespace platform {

std::vector<BrowserWindow> ListWhileEventsRun(BrowserWindows& browsers) {
    std::vector<BrowserWindow> windows;
    QObject relay;
    QEventLoop loop;
    std::thread reader([&] {
        windows = browsers.List();
        QMetaObject::invokeMethod(
            &relay, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // Ends early only when the application quits: the list is still waited for.
    loop.exec();
    reader.join();
    return windows;
}

SessionFileBrowserWindows::SessionFileBrowserWindows(QString home, QString dataHome,
                                                     QString configHome)
    : home_(std::move(home)), dataHome_(std::move(dataHome)), configHome_(std::move(configHome)) {}

SessionFileBrowserWindows::SessionFileBrowserWindows()
    : SessionFileBrowserWindows(QDir::homePath(), qEnvironmentVariable("XDG_DATA_HOME"),
                                qEnvironmentVariable("XDG_CONFIG_HOME")) {}

std::vector<BrowserWindow> SessionFileBrowserWindows::List() {
    std::vector<BrowserWindow> windows = browsers::SessionWindows(home_, dataHome_, configHome_);
    std::stable_sort(
        windows.begin(), windows.end(),
        [](const BrowserWindow& a, const BrowserWindow& b) { return a.activityMs < b.activityMs; });
    return windows;
}

}  // namespace platform

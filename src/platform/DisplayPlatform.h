#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

namespace platform {

// The Qt platform the program asks for, from its environment and arguments,
// before the application exists; empty leaves the choice to Qt. An X server
// that can be reached (DISPLAY, which Xwayland sets as well) is preferred to
// Wayland, where no window learns or sets its place and none stays on top;
// Wayland is taken only when it is all there is. A platform the user named
// (QT_QPA_PLATFORM, -platform) is never overruled.
QByteArray ChooseQtPlatform(const QProcessEnvironment& environment, const QStringList& arguments);

// Whether windows on the Qt platform of that name learn their place on the
// screen: a Wayland compositor tells a window nothing of it.
bool PlatformPlacesWindows(const QString& platformName);
// The same for the platform the application runs on.
bool WindowPlacesKnown();

// A program's arguments with "-platform NAME" added when ChooseQtPlatform asks
// for a platform; the application takes them out again. Lives as long as the
// application that uses them.
class PlatformArguments {
public:
    PlatformArguments(int argc, char* argv[]);
    int& Count() { return count_; }
    char** Values() { return values_.data(); }

private:
    QByteArray platform_;
    std::vector<char*> values_;
    int count_ = 0;
};

}  // namespace platform

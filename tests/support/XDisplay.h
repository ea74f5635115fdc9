#pragma once

// An X server of the test's own (Xvfb), optionally with a real window manager
// (openbox) on it, for what Qt's offscreen platform cannot show: frames and
// their sizes, minimizing and restoring, real input through the XTEST
// extension (xdotool), and screenshots of what a user would see.

#include "support/ChildProcess.h"

#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace testing {

class XDisplay {
public:
    enum class WindowManager { None, Openbox };

    // Starts Xvfb on a display number it finds free itself and, when asked,
    // openbox, returning once the window manager has taken the screen.
    // Throws std::runtime_error when either cannot be started.
    explicit XDisplay(WindowManager manager = WindowManager::Openbox, QSize screen = {1280, 1024});
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // ":N".
    const std::string& Name() const { return name_; }
    // What a child process needs to run on this display with Qt's xcb platform.
    ChildProcess::Environment Environment() const;
    // The same for a program run as a user of its own: its home and XDG
    // folders inside home, and the runtime folder, made (mode 0700) when missing.
    ChildProcess::Environment UserEnvironment(const QString& home, const QString& runtime) const;

    // Runs xdotool on this display and returns what it printed, trimmed.
    // Throws std::runtime_error when it fails.
    std::string XdoTool(const QStringList& arguments) const;

    // The program's own top-level window (not the manager's frame) with this
    // title, once it is mapped; 0 when the time runs out first. process 0
    // takes a window of any process.
    std::uint32_t WaitForWindow(const std::string& title, std::chrono::milliseconds timeout,
                                pid_t process = 0) const;
    // Top-level windows whose title is title, of any process, mapped or not.
    std::vector<std::uint32_t> WindowsTitled(const std::string& title) const;
    // The window's area on the screen, without and with the manager's frame.
    QRect Geometry(std::uint32_t window) const;
    QRect FrameGeometry(std::uint32_t window) const;
    // A point of a widget on the screen, where the widget's top-level window
    // is the X window `window`: what real input must aim at.
    QPoint OnScreen(std::uint32_t window, const QWidget& widget, QPoint at) const;
    // Whether the window is mapped and all its ancestors are (a minimized
    // window is unmapped by the manager).
    bool IsViewable(std::uint32_t window) const;
    // The window's WM_STATE: 1 normal, 3 iconic (minimized), 0 withdrawn or none.
    int WmState(std::uint32_t window) const;
    // Whether the window's _NET_WM_STATE holds the state ("_NET_WM_STATE_ABOVE").
    bool HasNetWmState(std::uint32_t window, const char* state) const;
    // The window's WM_CLASS, instance and class as they are stored ("name\0Class\0").
    std::string WmClass(std::uint32_t window) const;
    // The window the manager says is active (_NET_ACTIVE_WINDOW); 0 for none.
    std::uint32_t ActiveWindow() const;

    // The whole screen as a PNG file, for a person to look at.
    bool Screenshot(const QString& pngPath) const;

private:
    void StartServer(QSize screen);
    std::uint32_t Atom(const char* name) const;
    std::string Property(std::uint32_t window, std::uint32_t property) const;

    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> manager_;
    std::string name_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
};

// For a test program whose windows live on such a display: starts it with
// openbox and points Qt's xcb platform at it. Call before the application
// object exists; the display lives until the program ends.
XDisplay& UseOwnDisplay();

}  // namespace testing

#pragma once

// The real Pagolin on a display with a window manager (support/XDisplay.h), in
// a folder of its own with a home of its own, whose default browser opens
// nothing: what a user sees of its windows and does to them.

#include "support/ChildProcess.h"
#include "support/XDisplay.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace testing {

// Whether the condition came true, asked every 20 ms until the limit.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class DesktopProgram {
public:
    explicit DesktopProgram(const XDisplay& display);

    QString IniPath() const;
    // Writes the settings file, copies the program beside it and starts it.
    void Start(const QByteArray& settings);
    ChildProcess& Process() const { return *program_; }

    // The manager places a window: true once it has stayed put a while.
    bool Settled(std::uint32_t window) const;
    // A click at a point of the window's inside.
    void ClickIn(std::uint32_t window, int x, int y) const;
    // As the user does: the window manager's close of the active window. A
    // window the program maps meanwhile may take the activation first: then again.
    void CloseWindow(std::uint32_t window) const;

private:
    const XDisplay& display_;
    QTemporaryDir folder_;
    std::unique_ptr<ChildProcess> program_;
};

}  // namespace testing

/*
 * Sets Qt's stays-on-top hint; changing it hides a window already shown, so call this before
 * show().
 */
#include "Topmost.h"

#include <QWidget>

namespace platform {

void WindowManagerTopmost::KeepAboveOthers(QWidget& window) {
    window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

}  // namespace platform

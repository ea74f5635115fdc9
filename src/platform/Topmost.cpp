#include "Topmost.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

xcb_atom_t AtomNamed(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (reply != nullptr) atom = reply->atom;
    std::free(reply);
    return atom;
}

// Asks the window manager, as the EWMH says, to keep the window above the others.
void AskToKeepAbove(const QWindow& window) {
    if (QGuiApplication::platformName() != u"xcb") return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t state = AtomNamed(connection, "_NET_WM_STATE");
    const xcb_atom_t above = AtomNamed(connection, "_NET_WM_STATE_ABOVE");
    if (screen == nullptr || state == XCB_ATOM_NONE || above == XCB_ATOM_NONE) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window.winId());
    message.type = state;
    message.data.data32[0] = 1;  // add
    message.data.data32[1] = above;
    message.data.data32[3] = 1;  // from an application
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// A window hidden and shown again (the main window while the results show)
// can come back without its state above the others: the window manager drops
// a withdrawn window's states, and Qt, whose flags did not change, need not
// say it again. Once the window is on the screen again, it is asked anew.
class KeptAbove final : public QObject {
public:
    explicit KeptAbove(QWidget& window) : QObject(&window), window_(window) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) {
            QWindow* handle = window_.windowHandle();
            if (handle != nullptr && handle != handle_) {
                handle_ = handle;
                handle->installEventFilter(this);
            }
            pending_ = true;
        } else if (watched == handle_ && event->type() == QEvent::Expose && pending_ &&
                   handle_->isExposed()) {
            pending_ = false;
            AskToKeepAbove(*handle_);
        }
        return false;
    }

private:
    QWidget& window_;
    QWindow* handle_ = nullptr;
    bool pending_ = false;
};

}  // namespace

void WindowManagerTopmost::KeepAboveOthers(QWidget& window) {
    window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    constexpr char kKeptAbove[] = "pagolinKeptAbove";
    if (!window.property(kKeptAbove).toBool()) {
        window.setProperty(kKeptAbove, true);
        new KeptAbove(window);
    }
}

}  // namespace platform

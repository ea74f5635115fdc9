#include "XDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace testing {
namespace {

using Clock = std::chrono::steady_clock;

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> Owned(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// Waits a little; a window of this very process gets mapped only while its event loop runs.
void Pause() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::this_thread::sleep_for(10ms);
}

QString Executable(const char* name) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty()) throw std::runtime_error(std::string(name) + " is not installed");
    return path;
}

}  // namespace

XDisplay::XDisplay(WindowManager manager, QSize screen) {
    // Servers started at the same moment (tests run in parallel) may pick the
    // same free number, and all but one then give up: start again.
    for (int attempt = 0; attempt < 10 && name_.empty(); ++attempt)
        StartServer(screen);
    if (name_.empty()) throw std::runtime_error("Xvfb did not start");

    connection_ = xcb_connect(name_.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0)
        throw std::runtime_error("cannot connect to display " + name_);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    if (manager == WindowManager::None) return;

    manager_ = std::make_unique<ChildProcess>(Executable("openbox"),
                                              QStringList{QStringLiteral("--sm-disable")},
                                              ChildProcess::Environment{{"DISPLAY", name_}});
    // The manager names its check window on the root as it takes the screen,
    // but manages new windows only once its start is over, by when it has
    // also published the work area.
    const std::uint32_t check = Atom("_NET_SUPPORTING_WM_CHECK");
    const std::uint32_t workArea = Atom("_NET_WORKAREA");
    const auto giveUp = Clock::now() + 60s;
    while (Property(root_, check).empty() || Property(root_, workArea).empty()) {
        if (manager_->Wait(0ms).ended || Clock::now() > giveUp)
            throw std::runtime_error("openbox did not start");
        std::this_thread::sleep_for(10ms);
    }
    // Yet a window mapped while the rest of its start runs is never managed:
    // the start is over once a window mapped afresh is.
    for (;;) {
        const xcb_window_t probe = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(connection_, probe);
        xcb_flush(connection_);
        const auto tryAgain = Clock::now() + 250ms;
        while (WmState(probe) != 1 && Clock::now() < tryAgain)
            std::this_thread::sleep_for(10ms);
        const bool managed = WmState(probe) == 1;
        xcb_destroy_window(connection_, probe);
        xcb_flush(connection_);
        if (managed) break;
        if (manager_->Wait(0ms).ended || Clock::now() > giveUp)
            throw std::runtime_error("openbox manages no window");
    }
}

void XDisplay::StartServer(QSize screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Only the writing end goes to the server, which writes its display number there.
    ::fcntl(fds[1], F_SETFD, 0);
    const QString size = QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height());
    server_ = std::make_unique<ChildProcess>(
        Executable("Xvfb"), QStringList{QStringLiteral("-displayfd"), QString::number(fds[1]),
                                        QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                        QStringLiteral("-screen"), QStringLiteral("0"), size});
    ::close(fds[1]);
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&readable, 1, 30000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty()) {
        server_.reset();
        // Apart by a random pause, or they meet again.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + std::random_device()() % 200));
        return;
    }
    name_ = ":" + number;
}

XDisplay::~XDisplay() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    if (manager_) {
        manager_->Signal(SIGTERM);
        manager_->Wait(10s);
    }
    server_->Signal(SIGTERM);
    server_->Wait(10s);
}

ChildProcess::Environment XDisplay::Environment() const {
    return {{"DISPLAY", name_}, {"QT_QPA_PLATFORM", "xcb"}};
}

ChildProcess::Environment XDisplay::UserEnvironment(const QString& home,
                                                    const QString& runtime) const {
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ChildProcess::Environment environment = Environment();
    const std::string folder = home.toStdString();
    environment.insert(environment.end(), {{"HOME", folder},
                                           {"XDG_CONFIG_HOME", folder + "/.config"},
                                           {"XDG_CACHE_HOME", folder + "/.cache"},
                                           {"XDG_DATA_HOME", folder + "/.local/share"},
                                           {"XDG_RUNTIME_DIR", runtime.toStdString()}});
    return environment;
}

std::string XDisplay::XdoTool(const QStringList& arguments) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(name_));
    process.setProcessEnvironment(environment);
    process.start(Executable("xdotool"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error("xdotool " + arguments.join(u' ').toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    }
    return process.readAllStandardOutput().trimmed().toStdString();
}

std::uint32_t XDisplay::Atom(const char* name) const {
    const auto reply = Owned(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    if (!reply) throw std::runtime_error("cannot intern an atom");
    return reply->atom;
}

std::string XDisplay::Property(std::uint32_t window, std::uint32_t property) const {
    const auto reply = Owned(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 65536),
        nullptr));
    if (!reply) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::string XDisplay::WmClass(std::uint32_t window) const {
    return Property(window, XCB_ATOM_WM_CLASS);
}

std::uint32_t XDisplay::ActiveWindow() const {
    const std::string active = Property(root_, Atom("_NET_ACTIVE_WINDOW"));
    std::uint32_t window = 0;
    if (active.size() == sizeof window) std::memcpy(&window, active.data(), sizeof window);
    return window;
}

std::vector<std::uint32_t> XDisplay::WindowsTitled(const std::string& title) const {
    std::vector<std::uint32_t> candidates;
    // The manager lists its clients, which it has moved into frames of its own.
    const std::string clients = Property(root_, Atom("_NET_CLIENT_LIST"));
    if (manager_ && !clients.empty()) {
        candidates.resize(clients.size() / sizeof(std::uint32_t));
        std::memcpy(candidates.data(), clients.data(), candidates.size() * sizeof(std::uint32_t));
    } else {
        const auto tree =
            Owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            candidates.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    const std::uint32_t netName = Atom("_NET_WM_NAME");
    std::vector<std::uint32_t> found;
    for (const std::uint32_t window : candidates) {
        std::string name = Property(window, netName);
        if (name.empty()) name = Property(window, XCB_ATOM_WM_NAME);
        if (name == title) found.push_back(window);
    }
    return found;
}

std::uint32_t XDisplay::WaitForWindow(const std::string& title, std::chrono::milliseconds timeout,
                                      pid_t process) const {
    const std::uint32_t pidAtom = Atom("_NET_WM_PID");
    const auto giveUp = Clock::now() + timeout;
    for (;;) {
        for (const std::uint32_t window : WindowsTitled(title)) {
            if (process != 0) {
                const std::string pid = Property(window, pidAtom);
                const auto wanted = static_cast<std::uint32_t>(process);
                if (pid.size() != sizeof wanted || std::memcmp(pid.data(), &wanted, sizeof wanted))
                    continue;
            }
            if (IsViewable(window)) return window;
        }
        if (Clock::now() > giveUp) return 0;
        Pause();
    }
}

QRect XDisplay::Geometry(std::uint32_t window) const {
    const auto geometry =
        Owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    const auto at = Owned(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (!geometry || !at) return {};
    return QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
}

QPoint XDisplay::OnScreen(std::uint32_t window, const QWidget& widget, QPoint at) const {
    return Geometry(window).topLeft() + widget.mapTo(widget.window(), at);
}

QRect XDisplay::FrameGeometry(std::uint32_t window) const {
    const QRect client = Geometry(window);
    const std::string extents = Property(window, Atom("_NET_FRAME_EXTENTS"));
    if (extents.size() != 4 * sizeof(std::uint32_t)) return client;
    std::uint32_t e[4];  // left, right, top, bottom
    std::memcpy(e, extents.data(), sizeof e);
    return client.adjusted(-static_cast<int>(e[0]), -static_cast<int>(e[2]), static_cast<int>(e[1]),
                           static_cast<int>(e[3]));
}

bool XDisplay::IsViewable(std::uint32_t window) const {
    const auto attributes = Owned(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

int XDisplay::WmState(std::uint32_t window) const {
    const std::string state = Property(window, Atom("WM_STATE"));
    if (state.size() < sizeof(std::uint32_t)) return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, state.data(), sizeof value);
    return static_cast<int>(value);
}

bool XDisplay::HasNetWmState(std::uint32_t window, const char* state) const {
    const std::string states = Property(window, Atom("_NET_WM_STATE"));
    const std::uint32_t wanted = Atom(state);
    for (std::size_t at = 0; at + sizeof(std::uint32_t) <= states.size();
         at += sizeof(std::uint32_t)) {
        std::uint32_t value = 0;
        std::memcpy(&value, states.data() + at, sizeof value);
        if (value == wanted) return true;
    }
    return false;
}

bool XDisplay::Screenshot(const QString& pngPath) const {
    const auto geometry =
        Owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
    if (!geometry) return false;
    const auto image =
        Owned(xcb_get_image_reply(connection_,
                                  xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0,
                                                geometry->width, geometry->height, ~0u),
                                  nullptr));
    // A 24-bit screen comes as 32 bits a pixel, blue first: Qt's RGB32 on little-endian.
    if (!image || image->depth != 24) return false;
    const QImage picture(xcb_get_image_data(image.get()), geometry->width, geometry->height,
                         QImage::Format_RGB32);
    return picture.save(pngPath, "PNG");
}

XDisplay& UseOwnDisplay() {
    static XDisplay display;
    ::setenv("DISPLAY", display.Name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return display;
}

}  // namespace testing

#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace platform {

namespace {

std::optional<sockaddr_un> SocketAddress(const QByteArray& path) {
    sockaddr_un address{};
    // A path the address cannot hold whole would name another socket.
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) {
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return address;
}

bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

}  // namespace

ProgramFileInstance::ProgramFileInstance(QString programFile, QString folder)
    : programFile_(std::move(programFile)), folder_(std::move(folder)) {}

ProgramFileInstance::~ProgramFileInstance() {
    requests_.reset();
    // Still the lock's holder here: no later instance has bound a socket of its own yet.
    if (listener_) ::unlink(socketPath_.constData());
}

QByteArray ProgramFileInstance::BasePath() const {
    const QString folder = folder_.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                               : folder_;
    if (folder.isEmpty()) return {};
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(programFile_), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    return QFile::encodeName(folder) + "/Pagolin-" + hash;
}

bool ProgramFileInstance::AnotherInstanceRuns() {
    if (lock_) return false;
    const QByteArray base = BasePath();
    // Without a folder of the user's own, any lock could be another user's to hold: better two
    // instances than none.
    if (base.isEmpty()) return false;
    const QByteArray path = base + ".lock";

    UniqueFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return false;  // a lock that cannot be made tells of no other instance
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return true;
        if (errno != EINTR) return false;
    }
    lock_ = std::move(fd);
    Listen(base);
    return false;
}

void ProgramFileInstance::Listen(const QByteArray& base) {
    socketPath_ = base + ".sock";
    const std::optional<sockaddr_un> address = SocketAddress(socketPath_);
    if (!address) return;  // no hand-over; the instance runs all the same
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return;
    // Whatever lies there was left by an instance that ended: only the lock's holder binds.
    ::unlink(socketPath_.constData());
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return;
    }
    ::chmod(socketPath_.constData(), 0600);
    if (::listen(fd.Get(), 8) != 0) {
        ::unlink(socketPath_.constData());
        return;
    }
    listener_ = std::move(fd);
    requests_ = std::make_unique<QSocketNotifier>(listener_.Get(), QSocketNotifier::Read);
    QObject::connect(requests_.get(), &QSocketNotifier::activated, requests_.get(),
                     [this] { TakeRequests(); });
}

void ProgramFileInstance::TakeRequests() {
    bool asked = false;
    for (;;) {
        const UniqueFd caller(
            ::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!caller) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        if (PeerIsThisUser(caller.Get())) asked = true;
    }
    if (!asked) return;
    if (show_) {
        show_();
    } else {
        asked_ = true;
    }
}

bool ProgramFileInstance::AskRunningToShow() {
    const std::optional<sockaddr_un> address = SocketAddress(BasePath() + ".sock");
    if (!address) return false;
    // Not blocking: a holder too busy to take calls is not waited for.
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    int result;
    do {
        result = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (result != 0 && errno == EINTR);
    return result == 0 && PeerIsThisUser(fd.Get());
}

void ProgramFileInstance::WhenAskedToShow(std::function<void()> show) {
    show_ = std::move(show);
    if (std::exchange(asked_, false) && show_) show_();
}

}  // namespace platform

#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace platform {

bool ProgramFileInstance::AnotherInstanceRuns() {
    if (socket_) return false;
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(programFile_), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    const std::string name =
        "Pagolin-instance/" + std::to_string(::getuid()) + "/" + hash.toStdString();

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading NUL puts the name into the abstract namespace: no file is made.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::runtime_error("no socket for the single-instance check");
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno == EADDRINUSE) return true;
        throw std::runtime_error(std::string("single-instance check: ") + std::strerror(errno));
    }
    socket_ = std::move(fd);
    return false;
}

}  // namespace platform

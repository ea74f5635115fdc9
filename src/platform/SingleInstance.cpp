#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace platform {

bool ProgramFileInstance::AnotherInstanceRuns() {
    if (lock_) return false;
    const QString folder = folder_.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                               : folder_;
    // Without a folder of the user's own, any lock could be another user's to hold: better two
    // instances than none.
    if (folder.isEmpty()) return false;
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(programFile_), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    const QByteArray path = QFile::encodeName(folder) + "/Pagolin-" + hash + ".lock";

    UniqueFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return false;  // a lock that cannot be made tells of no other instance
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return true;
        if (errno != EINTR) return false;
    }
    lock_ = std::move(fd);
    return false;
}

}  // namespace platform

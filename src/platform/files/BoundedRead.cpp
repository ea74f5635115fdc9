#include "BoundedRead.h"

#include "UniqueFd.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::optional<QByteArray> ReadRegularFile(const QString& path, std::int64_t limit) {
    const UniqueFd fd(::open(QFile::encodeName(path).constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size > limit) return QByteArray();
    // One byte more than the size: a file that grew meanwhile is read to the limit.
    QByteArray bytes(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > limit) return QByteArray();
            bytes.resize(static_cast<qsizetype>(std::min<std::int64_t>(limit + 1, got * 2)));
        }
        const qsizetype wanted = bytes.size() - got;
        const ssize_t n = ::read(fd.Get(), bytes.data() + got, std::size_t(wanted));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += n;
        // Less than asked of a regular file is its end: no read more to hear it.
        if (n < wanted) break;
    }
    bytes.truncate(got);
    return bytes;
}

bool IsPrivateFolder(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace platform

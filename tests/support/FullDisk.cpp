#include "FullDisk.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace testing {

FullDisk::FullDisk(QString folder, qint64 room) : folder_(std::move(folder)) {
    if (!QDir().mkpath(folder_)) throw std::runtime_error("cannot make the folder of a full disk");
    const QByteArray options = "size=" + QByteArray::number(room) + ",mode=0755";
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", QFile::encodeName(folder_).constData(), "tmpfs",
                                           MS_NOSUID | MS_NODEV, options.constData()) == 0;
}

FullDisk::~FullDisk() {
    Free();
    if (mounted_) ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}

void FullDisk::Fill() {
    if (full_) return;
    full_ = true;
    if (!mounted_) {
        // Past the limit a write fails with EFBIG, once SIGXFSZ no longer ends the process.
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &before_);
        const rlimit none{0, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &none);
        return;
    }
    const int fd = ::open(QFile::encodeName(FilePath(QStringLiteral("filler"))).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot fill the full disk");
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // What is left is smaller than a block: fill it byte for byte.
    while (::write(fd, "x", 1) > 0) {
    }
    const bool filled = errno == ENOSPC;
    ::close(fd);
    if (!filled) throw std::runtime_error("the full disk did not fill");
}

void FullDisk::Free() {
    if (!full_) return;
    full_ = false;
    if (mounted_) {
        QFile::remove(FilePath(QStringLiteral("filler")));
    } else {
        ::setrlimit(RLIMIT_FSIZE, &before_);
    }
}

}  // namespace testing

#pragma once

// A folder where writes find no room, as on a full disk: a small file system
// of its own (tmpfs) filled up, so that writes fail with ENOSPC, where the test
// may mount one (as root, as CI runs); elsewhere the process's file-size limit
// refuses every write that would grow a file (EFBIG) while the disk is full.

#include <QString>

#include <sys/resource.h>

namespace testing {

class FullDisk {
public:
    // Makes the folder, empty, its own file system of room bytes where it can.
    explicit FullDisk(QString folder, qint64 room = 256 * 1024);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const QString& Folder() const { return folder_; }
    QString FilePath(const QString& name) const { return folder_ + u'/' + name; }
    // A file system of its own, so that the writes fail as on a real full disk.
    bool Mounted() const { return mounted_; }

    // From now on no write finds room; Free gives it back.
    void Fill();
    void Free();

private:
    QString folder_;
    bool mounted_ = false;
    bool full_ = false;
    rlimit before_{};
};

}  // namespace testing

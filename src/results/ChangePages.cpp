#include "ChangePages.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace Qt::StringLiterals;

namespace results {
namespace {

const QString kPrefix = u"pagolin-changes-"_s;
const char kLockName[] = ".lock";

// Removes the pages of a folder of ours and the folder: only the names the
// program writes, and only as entries of the folder (a link is removed, never
// followed).
void RemoveFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    QDir dir(folder);
    const QStringList names = dir.entryList({u"change-*.html"_s, u"*.tmp"_s, u".*.tmp"_s},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        ::unlink((path + '/' + QFile::encodeName(name)).constData());
    ::unlink((path + '/' + kLockName).constData());
    ::rmdir(path.constData());
}

}  // namespace

ChangePages::ChangePages(QString temporaryFolder) : temporaryFolder_(std::move(temporaryFolder)) {}

ChangePages::~ChangePages() {
    RemoveAll();
}

ChangePages& ChangePages::OfProgram() {
    static ChangePages pages({});
    return pages;
}

bool ChangePages::MakeFolder() {
    if (!folder_.isEmpty()) return true;
    const QString temporary = temporaryFolder_.isEmpty() ? QDir::tempPath() : temporaryFolder_;
    QByteArray name = QFile::encodeName(temporary + u'/' + kPrefix) + "XXXXXX";
    // Private (0700), and a name nobody else chose.
    if (::mkdtemp(name.data()) == nullptr) return false;
    platform::UniqueFd lock(::open((name + '/' + kLockName).constData(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock || ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        ::unlink((name + '/' + kLockName).constData());
        ::rmdir(name.constData());
        return false;
    }
    lock_ = std::move(lock);
    folder_ = QFile::decodeName(name);
    return true;
}

QString ChangePages::Write(const QByteArray& page) {
    if (!MakeFolder()) return {};
    // The file's name is the program's own; nothing of the page is in it.
    const QString path = folder_ + u"/change-%1.html"_s.arg(++written_);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size() || !file.commit()) {
        return {};
    }
    return path;
}

void ChangePages::RemoveAll() {
    if (folder_.isEmpty()) return;
    RemoveFolder(folder_);
    folder_.clear();
    lock_.Reset();
    written_ = 0;
}

void ChangePages::RemoveStale(const QString& temporaryFolder) {
    const QStringList names =
        QDir(temporaryFolder).entryList({kPrefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString folder = temporaryFolder + u'/' + name;
        const QByteArray path = QFile::encodeName(folder);
        struct stat info {};
        // Only a folder of this user's own, never through a link.
        if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid()) {
            continue;
        }
        const platform::UniqueFd lock(::open((path + '/' + kLockName).constData(),
                                             O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // Held: the folder of a program still running.
        if (lock && ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        RemoveFolder(folder);
    }
}

}  // namespace results

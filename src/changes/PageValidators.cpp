#include "PageValidators.h"

#include "platform/files/BoundedRead.h"
#include "platform/files/StagedFile.h"
#include "platform/files/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace changes {
namespace {

constexpr char kVersion[] = "PGLVALID1";
const QString kTextSuffix = QStringLiteral(".text");
const QString kSuffix = QStringLiteral(".validators");
// The texts' file ends with its checksum: these bytes of it mark the file.
constexpr qint64 kMarkBytes = 32;
constexpr std::size_t kLongestValue = 1024;

// Only what a request may carry back as it is.
bool Plain(std::string_view value) {
    return value.size() <= kLongestValue && std::all_of(value.begin(), value.end(), [](char c) {
               return (c >= 0x20 && c < 0x7F) || c == '\t';
           });
}

}  // namespace

QString ValidatorStore::FileOf(const QString& address) const {
    QString file = texts_.FileOf(address);
    file.chop(kTextSuffix.size());
    return file + kSuffix;
}

// As every file of the cache, the texts' file is taken only as a regular file,
// opened without following a link and without blocking: a FIFO or a device in
// its place is no file of texts.
std::optional<QByteArray> ValidatorStore::TextsMark(const QString& address) const {
    const platform::UniqueFd fd(::open(QFile::encodeName(texts_.FileOf(address)).constData(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < kMarkBytes) {
        return std::nullopt;
    }
    QByteArray mark(kMarkBytes, Qt::Uninitialized);
    const ssize_t got = ::pread(fd.Get(), mark.data(), std::size_t(kMarkBytes),
                                static_cast<off_t>(info.st_size - kMarkBytes));
    if (got != kMarkBytes) return std::nullopt;
    return mark.toHex();
}

std::optional<PageValidators> ValidatorStore::Read(const QString& address) const {
    const std::optional<QByteArray> bytes =
        platform::ReadRegularFile(FileOf(address), 4 * qint64(kLongestValue));
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    const QList<QByteArray> lines = bytes->split('\n');
    // The version, the texts' mark, the ETag, Last-Modified, and the end.
    if (lines.size() != 5 || lines[0] != kVersion || !lines[4].isEmpty()) return std::nullopt;
    const std::optional<QByteArray> mark = TextsMark(address);
    if (!mark || lines[1] != *mark) return std::nullopt;
    PageValidators validators{lines[2].toStdString(), lines[3].toStdString()};
    if (validators.Empty() || !Plain(validators.etag) || !Plain(validators.lastModified)) {
        return std::nullopt;
    }
    return validators;
}

bool ValidatorStore::Keep(const QString& address, const PageValidators& validators) {
    // Most pages send none: their texts' file is then not read for its mark.
    const std::optional<QByteArray> mark = validators.Empty() ? std::nullopt : TextsMark(address);
    if (validators.Empty() || !mark || !Plain(validators.etag) || !Plain(validators.lastModified)) {
        Forget(address);
        return validators.Empty();
    }
    const QByteArray bytes = QByteArray(kVersion) + '\n' + *mark + '\n' +
                             QByteArray::fromStdString(validators.etag) + '\n' +
                             QByteArray::fromStdString(validators.lastModified) + '\n';
    const QFileInfo where(FileOf(address));
    std::optional<platform::StagedFile> file =
        platform::StagedFile::Create(QFile::encodeName(where.path()).toStdString(),
                                     QFile::encodeName(where.fileName()).toStdString());
    if (!file || !file->Write(std::string_view(bytes.constData(), std::size_t(bytes.size()))) ||
        !file->Publish()) {
        Forget(address);
        return false;
    }
    return true;
}

void ValidatorStore::Forget(const QString& address) {
    // Most pages have none to forget: looking costs no lock of the folder, as
    // removing does, and a patrol's workers all remove from the one folder.
    const QString file = FileOf(address);
    struct stat status {};
    if (::lstat(QFile::encodeName(file).constData(), &status) != 0 && errno == ENOENT) return;
    QFile::remove(file);
}

QSet<QString> ValidatorStore::KeptFiles() const {
    return texts_.FilesEndingIn(kSuffix);
}

bool ValidatorStore::Among(const QSet<QString>& files, const QString& address) const {
    return files.contains(QFileInfo(FileOf(address)).fileName());
}

void ValidatorStore::RemoveAllBut(const QStringList& addresses) {
    QSet<QString> keep;
    for (const QString& address : addresses)
        keep.insert(QFileInfo(FileOf(address)).fileName());
    QDir folder(texts_.Folder());
    for (const QString& name : folder.entryList({QStringLiteral("*") + kSuffix}, QDir::Files)) {
        if (!keep.contains(name)) folder.remove(name);
    }
}

}  // namespace changes

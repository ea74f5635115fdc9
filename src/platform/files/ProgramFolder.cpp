/*
 * Finds the running program's file through /proc/self/exe and builds paths in its folder. The
 * folder's bytes are decoded to text and encoded back to learn whether the text still names it; if
 * not, the functions for kept files give an empty path.
 */
#include "ProgramFolder.h"

#include <QFile>

#include <unistd.h>

#include <stdexcept>
#include <string>

namespace platform {
namespace {

// The path as the system gives it, byte for byte.
QByteArray RunningProgramFileBytes() {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    // readlink cuts a long target without an error, so a result that fills all 4096 bytes may be
    // incomplete and is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        throw std::runtime_error("the program's own file cannot be found in /proc/self/exe");
    }
    target.resize(static_cast<std::size_t>(length));
    return QByteArray::fromStdString(target);
}

}  // namespace

QString RunningProgramFile() {
    return QFile::decodeName(RunningProgramFileBytes());
}

RunningProgramFolder::RunningProgramFolder() {
    const QByteArray file = RunningProgramFileBytes();
    const qsizetype slash = file.lastIndexOf('/');
    // "/opt/x/app" gives "/opt/x"; "/app" has its slash at 0 and gives "/" instead of nothing.
    const QByteArray folder = slash <= 0 ? QByteArray("/") : file.left(slash);
    path_ = QFile::decodeName(folder);
    // Bytes that are no UTF-8 come back as other bytes.
    exact_ = QFile::encodeName(path_) == folder;
}

QString FileInProgramFolder(const ProgramFolder& folder, const QString& fileName) {
    QString path = folder.Path();
    if (!path.endsWith(u'/')) path += u'/';
    return path + fileName;
}

QString KeepingFolder(const ProgramFolder& folder) {
    return folder.PathIsExact() ? folder.Path() : QString();
}

QString KeptFile(const ProgramFolder& folder, const QString& fileName) {
    return folder.PathIsExact() ? FileInProgramFolder(folder, fileName) : QString();
}

}  // namespace platform

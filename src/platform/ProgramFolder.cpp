/*
 * Finds the running executable through /proc/self/exe and derives from it the program's folder and
 * the paths of files there.
 */
#include "ProgramFolder.h"

#include <QFile>

#include <unistd.h>

#include <stdexcept>
#include <string>

namespace platform {

QString RunningProgramFile() {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    // readlink cuts a long target without an error, so a result filling all 4096 bytes may be
    // incomplete and is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        throw std::runtime_error("the program's own file cannot be found in /proc/self/exe");
    }
    target.resize(static_cast<std::size_t>(length));
    return QFile::decodeName(QByteArray::fromStdString(target));
}

RunningProgramFolder::RunningProgramFolder() {
    const QString file = RunningProgramFile();
    const qsizetype slash = file.lastIndexOf(u'/');
    // "/opt/x/app" gives "/opt/x", while "/app" has its slash at 0 and gives "/".
    path_ = slash <= 0 ? QStringLiteral("/") : file.left(slash);
}

QString FileInProgramFolder(const ProgramFolder& folder, const QString& fileName) {
    QString path = folder.Path();
    if (!path.endsWith(u'/')) path += u'/';
    return path + fileName;
}

}  // namespace platform

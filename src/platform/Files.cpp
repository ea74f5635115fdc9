/*
 * Deletes with unlink: a symbolic link goes, its target stays.
 */
#include "Files.h"

#include <QFile>

#include <unistd.h>

namespace platform {

bool LocalFiles::Delete(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

}  // namespace platform

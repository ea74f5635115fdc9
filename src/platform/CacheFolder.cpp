#include "CacheFolder.h"

#include <QDir>

namespace platform {

QString XdgCacheFolder::Path() const {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // The XDG rule: a relative path is to be ignored.
    if (!QDir::isAbsolutePath(base)) {
        const QString home = QDir::homePath();
        if (home.isEmpty() || home == QDir::rootPath()) return {};
        base = home + QStringLiteral("/.cache");
    }
    return QDir::cleanPath(base + QStringLiteral("/pagolin"));
}

}  // namespace platform

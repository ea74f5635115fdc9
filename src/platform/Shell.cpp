#include "Shell.h"

#include <QProcess>

namespace platform {

bool XdgOpenShell::OpenUrl(const QString& url) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}

}  // namespace platform

/*
 * Passes web addresses and the program's own files to xdg-open as encoded URLs. An empty result
 * from WebAddress means refusal, both in OpenUrl and in CheckWebAddress, which also tells the
 * user.
 */
#include "Shell.h"

#include "MessageBoxes.h"
#include "WebAddress.h"

#include <QDir>
#include <QProcess>
#include <QUrl>

namespace platform {

bool XdgOpenShell::OpenUrl(const QString& url) {
    const QUrl address = WebAddress(url);
    if (address.isEmpty()) return false;
    // True means that xdg-open was started, not that a page was opened.
    return QProcess::startDetached(QStringLiteral("xdg-open"),
                                   {QString::fromLatin1(address.toEncoded())});
}

bool XdgOpenShell::OpenOwnFile(const QString& path) {
    if (!QDir::isAbsolutePath(path)) return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"),
                                   {QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded())});
}

bool CheckWebAddress(MessageBoxes& messages, const QString& address) {
    if (!WebAddress(address).isEmpty()) return true;
    messages.Ok(QStringLiteral("「") + address +
                QStringLiteral("」は\r\nWebページのアドレスではないため開けません"));
    return false;
}

}  // namespace platform

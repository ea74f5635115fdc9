#pragma once

#include <QString>
#include <QUrl>

namespace platform {

// Whether a URL is a web page's: http: or https: with a host. Only such
// addresses reach the default browser and the browser pane; javascript:
// would run in the page on display, file: would show the user's own files.
// Inline, so that the web engine module keeps the same rule.
inline bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// The address as a browser's address bar reads it ("example.com" is
// http://example.com), when it is a web page's; an empty URL otherwise.
inline QUrl WebAddress(const QString& text) {
    const QUrl url = QUrl::fromUserInput(text);
    return IsWebAddress(url) ? url : QUrl();
}

}  // namespace platform

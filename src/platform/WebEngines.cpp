#include "WebEngines.h"

#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <cerrno>

namespace platform {

std::unique_ptr<WebEngine> ModuleWebEngines::Create(QWidget& parent,
                                                    std::function<void()> documentComplete) {
    if (!loaded_) {
        loaded_ = true;
        QLibrary module(moduleFile_);
        module.setLoadHints(QLibrary::PreventUnloadHint);
        create_ = reinterpret_cast<CreateWebEngineFunction>(module.resolve(kCreateWebEngineSymbol));
        if (create_ == nullptr) {
            // For a missing file the loader names the last of the names it tried, never the file.
            const QString reason =
                QFileInfo::exists(moduleFile_) ? module.errorString() : qt_error_string(ENOENT);
            const QString text = QStringLiteral("簡易ブラウザの部品「") + moduleFile_ +
                                 QStringLiteral("」を読み込めません\r\n") + reason +
                                 QStringLiteral("\r\nページは既定のブラウザで開きます");
            // Said once the window showing the pane is up, over it, rather than over an
            // empty screen before it.
            QTimer::singleShot(0, &parent, [&messages = messages_, text] { messages.Ok(text); });
        }
    }
    if (create_ == nullptr) return nullptr;
    return std::unique_ptr<WebEngine>(create_(&parent, &documentComplete));
}

}  // namespace platform

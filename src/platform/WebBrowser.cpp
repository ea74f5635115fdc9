/*
 * Loads the web engine module on first need and passes the pane's commands to the engine it makes.
 * Showing the pane, asking whether it is available, opening a web address or going home creates
 * the engine; the other commands and the location getters use only one that already exists.
 * Loading and creation are each tried once, so a failure lasts as long as the object that met it.
 */
#include "WebBrowser.h"

#include "WebAddress.h"

#include <QFileInfo>
#include <QTimer>

#include <cerrno>

namespace platform {

std::unique_ptr<WebEngine> ModuleWebEngines::Create(QWidget& parent,
                                                    std::function<void()> documentComplete) {
    if (!loaded_) {
        // Set before the attempt, so that a failed load is neither retried nor reported again.
        loaded_ = true;
        QLibrary module(moduleFile_);
        // create_ and the engines' code lie in the module, so it must stay mapped after this local
        // object is gone.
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
    // The callback goes by address and ends with this call, so the module has to copy it before
    // returning.
    return std::unique_ptr<WebEngine>(create_(&parent, &documentComplete));
}

WebBrowser::WebBrowser(WebEngines& engines, QWidget* parent) : QWidget(parent), engines_(engines) {
    setFocusPolicy(Qt::StrongFocus);
}

WebEngine* WebBrowser::Engine() {
    // tried_ turns true before Create runs: a call arriving here meanwhile gets null, not a second
    // engine.
    if (!std::exchange(tried_, true)) {
        engine_ = engines_.Create(*this, [this] { emit DocumentComplete(); });
        if (engine_) {
            QWidget* view = engine_->View();
            // Earlier resizes found no view to pass on to, so it takes the pane's present size
            // here.
            view->setGeometry(rect());
            view->show();
            setFocusProxy(view);
        }
    }
    return engine_.get();
}

bool WebBrowser::Available() {
    return Engine() != nullptr;
}

void WebBrowser::Navigate(const QString& address) {
    const QUrl url = WebAddress(address);
    if (url.isEmpty()) return;
    if (WebEngine* engine = Engine()) engine->Navigate(url.toString(QUrl::FullyEncoded));
}

void WebBrowser::GoBack() {
    if (engine_) engine_->GoBack();
}

void WebBrowser::GoForward() {
    if (engine_) engine_->GoForward();
}

void WebBrowser::GoHome() {
    if (WebEngine* engine = Engine()) engine->GoHome();
}

void WebBrowser::Refresh() {
    if (engine_) engine_->Refresh();
}

void WebBrowser::Stop() {
    if (engine_) engine_->Stop();
}

QString WebBrowser::LocationName() const {
    return engine_ ? engine_->LocationName() : QString();
}

QString WebBrowser::LocationURL() const {
    return engine_ ? engine_->LocationURL() : QString();
}

void WebBrowser::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Engine();
}

void WebBrowser::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (engine_) engine_->View()->setGeometry(rect());
}

}  // namespace platform

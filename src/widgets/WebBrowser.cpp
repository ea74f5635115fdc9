#include "WebBrowser.h"

#include "platform/WebAddress.h"

namespace widgets {

WebBrowser::WebBrowser(platform::WebEngines& engines, QWidget* parent)
    : QWidget(parent), engines_(engines) {
    setFocusPolicy(Qt::StrongFocus);
}

platform::WebEngine* WebBrowser::Engine() {
    if (!std::exchange(tried_, true)) {
        engine_ = engines_.Create(*this, [this] { emit DocumentComplete(); });
        if (engine_) {
            QWidget* view = engine_->View();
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
    const QUrl url = platform::WebAddress(address);
    if (url.isEmpty()) return;
    if (platform::WebEngine* engine = Engine()) engine->Navigate(url.toString(QUrl::FullyEncoded));
}

bool WebBrowser::ShowDocument(const QByteArray& html, std::function<void()> notShown) {
    platform::WebEngine* engine = Engine();
    if (!notShown) notShown = [] {};
    return engine && engine->ShowDocument(html, std::move(notShown));
}

void WebBrowser::GoBack() {
    if (engine_) engine_->GoBack();
}

void WebBrowser::GoForward() {
    if (engine_) engine_->GoForward();
}

void WebBrowser::GoHome() {
    if (platform::WebEngine* engine = Engine()) engine->GoHome();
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

}  // namespace widgets

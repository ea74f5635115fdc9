// The web engine module: the browser pane on QtWebEngine.
#include "platform/WebEngine.h"

#include <QPointer>
#include <QUrl>
#include <QWebEngineView>

#include <unistd.h>

namespace {

class QtWebEngine final : public platform::WebEngine {
public:
    QtWebEngine(QWidget* parent, std::function<void()> documentComplete)
        : view_(new QWebEngineView(parent)) {
        QObject::connect(view_, &QWebEngineView::loadFinished, view_,
                         [documentComplete](bool) { documentComplete(); });
    }
    ~QtWebEngine() override { delete view_.data(); }

    QWidget* View() override { return view_; }
    void Navigate(const QString& address) override { view_->setUrl(QUrl::fromUserInput(address)); }
    void GoBack() override { view_->back(); }
    void GoForward() override { view_->forward(); }
    // There is no home page setting of the program's own.
    void GoHome() override { view_->setUrl(QUrl(QStringLiteral("about:blank"))); }
    void Refresh() override { view_->reload(); }
    void Stop() override { view_->stop(); }
    QString LocationName() const override { return view_->title(); }
    QString LocationURL() const override { return view_->url().toString(); }

private:
    QPointer<QWebEngineView> view_;
};

}  // namespace

extern "C" Q_DECL_EXPORT platform::WebEngine* PagolinCreateWebEngine(
    QWidget* parent, const std::function<void()>* documentComplete) {
    // The engine's sandbox cannot run as root; it is switched off then, and only then.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return new QtWebEngine(parent, *documentComplete);
}

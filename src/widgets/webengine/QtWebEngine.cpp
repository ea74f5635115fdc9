// The web engine module: the browser pane on QtWebEngine.
#include "platform/WebAddress.h"
#include "platform/WebEngine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtWebEngineQuick>

#include <unistd.h>

#include <memory>

namespace {

const QUrl kHome(QStringLiteral("about:blank"));

// The engine takes a document from memory as a data: address in base64, and
// takes no address beyond 2 MiB.
constexpr qsizetype kMostDocumentBytes = 1'500'000;

// A page may show itself and nothing more: no box of its scripts (a loop of
// alert() would bury the program under modal boxes), no window, no file
// chooser, no navigation to an address that is not a web page's, no
// permission it asks for. What a click asks to open in a new window or tab
// (a link with target="_blank") opens in the pane itself, as its next page.
class PanePage final : public QWebEnginePage {
public:
    PanePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
        QWebEngineSettings* s = settings();
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        // Otherwise mailto: and the like go to the desktop's handler.
        s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, Feature feature) {
                    setFeaturePermission(origin, feature, PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fullScreenRequested, this,
                [](QWebEngineFullScreenRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
                [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
        // No window is made (createWindow), so the engine asks here; the request is
        // left unanswered, and its window never comes. Navigated after the engine's
        // call has returned, as the page's own next address.
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [this](QWebEngineNewWindowRequest& request) {
                    const QUrl url = request.requestedUrl();
                    if (!request.isUserInitiated() || !platform::IsWebAddress(url)) return;
                    QMetaObject::invokeMethod(
                        this, [this, url] { setUrl(url); }, Qt::QueuedConnection);
                });
    }

    // A document of the program's own, from memory, without scripts. Its
    // data: address is the only one the pane takes, once, and again only by
    // going back, forward or reloading: a page cannot lead there.
    void ShowOwnDocument(const QByteArray& html) {
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        ownDocument_ = true;
        setContent(html, QStringLiteral("text/html;charset=UTF-8"));
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool mainFrame) override {
        const bool own = url.scheme() == QLatin1String("data");
        const bool asked = std::exchange(ownDocument_, false);
        const bool accepted = own ? mainFrame && (asked || type == NavigationTypeBackForward ||
                                                  type == NavigationTypeReload)
                                  : platform::IsWebAddress(url) || url == kHome;
        // Scripts run in pages from the web, never in the program's own, however it comes back.
        if (accepted && mainFrame) {
            settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, !own);
        }
        return accepted;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override {
        return {};
    }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    // A page's question is answered No; the engine's own question whether to
    // leave a page that asks to stay is answered Yes, so that no page can
    // keep the pane from going elsewhere.
    bool javaScriptConfirm(const QUrl&, const QString& message) override {
        return message == QCoreApplication::translate(
                              "QWebEnginePage",
                              "Are you sure you want to leave this page? Changes that you made "
                              "may not be saved.");
    }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
        return false;
    }

private:
    bool ownDocument_ = false;
};

// The engine needs an OpenGL context shared with it, which Qt makes only when
// asked before the application exists, and then at every start (the software
// driver alone is about 58 MiB). Asked for here instead, before the first view,
// it is made now, when the pane is first used.
void SetUpEngineOnce() {
    static bool done = false;
    if (std::exchange(done, true)) return;
    // Qt warns that this is late; it is, on purpose.
    QtWebEngineQuick::initialize();
}

class QtWebEngine final : public platform::WebEngine {
public:
    QtWebEngine(QWidget* parent, std::function<void()> documentComplete)
        : profile_(std::make_unique<QWebEngineProfile>()), view_(new QWebEngineView(parent)) {
        // Off the record, and nothing a page sends is ever saved as a file.
        QObject::connect(profile_.get(), &QWebEngineProfile::downloadRequested, view_,
                         [](QWebEngineDownloadRequest* download) { download->cancel(); });
        page_ = new PanePage(profile_.get(), view_);
        view_->setPage(page_);
        QObject::connect(view_, &QWebEngineView::loadFinished, view_,
                         [documentComplete](bool) { documentComplete(); });
    }
    // The page goes (with its view) before its profile.
    ~QtWebEngine() override { delete view_.data(); }

    QWidget* View() override { return view_; }
    void Navigate(const QString& address) override {
        // view-source: and javascript: never come to acceptNavigationRequest.
        const QUrl url = platform::WebAddress(address);
        if (url.isEmpty()) return;
        view_->setUrl(url);
    }
    bool ShowDocument(const QByteArray& html) override {
        if (html.size() > kMostDocumentBytes) return false;
        page_->ShowOwnDocument(html);
        return true;
    }
    void GoBack() override { view_->back(); }
    void GoForward() override { view_->forward(); }
    // There is no home page setting of the program's own.
    void GoHome() override { view_->setUrl(kHome); }
    void Refresh() override { view_->reload(); }
    void Stop() override { view_->stop(); }
    QString LocationName() const override { return view_->title(); }
    // A document of the program's own has no address to show or to go to again.
    QString LocationURL() const override {
        const QUrl url = view_->url();
        return url.scheme() == QLatin1String("data") ? QString() : url.toString();
    }

private:
    std::unique_ptr<QWebEngineProfile> profile_;
    QPointer<QWebEngineView> view_;
    PanePage* page_;  // the view's
};

}  // namespace

extern "C" Q_DECL_EXPORT platform::WebEngine* PagolinCreateWebEngine(
    QWidget* parent, const std::function<void()>* documentComplete) {
    // The engine's sandbox cannot run as root; it is switched off then, and only then.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    SetUpEngineOnce();
    return new QtWebEngine(parent, *documentComplete);
}

// The browser pane on the real web engine, under Xvfb, against pages of a
// server of the test's own on 127.0.0.1: what it shows, and what a page in it
// may not do.
#include "results/frmResult.h"
#include "siteregister/RegisterRows.h"
#include "support/LoopbackServer.h"
#include "support/TestServices.h"
#include "widgets/WebBrowser.h"

#include <QDialog>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace Qt::StringLiterals;
using testing::LoopbackServer;
using testing::Route;

namespace {

Route Html(const std::string& head, const std::string& body = {}) {
    return Route{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                 .body = "<html><head>" + head + "</head><body>" + body + "</body></html>"};
}

Route Page(const char* title) {
    return Html(std::string("<title>") + title + "</title>", title);
}

// A control over the whole page that sets the title when it is clicked.
std::string ClickedAll(const std::string& element) {
    return "<style>*{margin:0}#it{position:fixed;left:0;top:0;width:100%;height:100%}</style>" +
           element + "<script>document.getElementById('it').addEventListener('click', () => " +
           "document.title = 'clicked')</script>";
}

class NoMainWindow final : public results::ResultsHost {
public:
    NoMainWindow() { siteregister::AddRegisterColumns(list, {600, 600, 600, 600, 600}); }
    widgets::ReportList& RegisterList() override { return list; }
    void MinimizeMainWindow() override {}
    void ShowMainWindowAgain() override {}
    void StoreSize(int number, std::int32_t size) override { rows.SetSize(number, size); }
    void StoreSizes(const std::vector<std::pair<int, std::int32_t>>& sizes) override {
        for (const auto& [number, size] : sizes)
            StoreSize(number, size);
    }
    widgets::ReportList list;
    siteregister::RegisterRows rows{list};
};

// Every window that appears beside the test's own (a message box, a file
// dialog, a new browser window), counted and closed at once, so that a
// modal one cannot hold the test.
class WindowWatch {
public:
    explicit WindowWatch(QWidget& own) : own_(own) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window == &own_ || !window->isVisible()) continue;
                seen << QString::fromLatin1(window->metaObject()->className());
                if (auto* dialog = qobject_cast<QDialog*>(window)) {
                    dialog->reject();
                } else {
                    window->close();
                }
            }
        });
        timer_.start(20);
    }
    QStringList seen;

private:
    QWidget& own_;
    QTimer timer_;
};

}  // namespace

class TestBrowserPane : public QObject {
    Q_OBJECT

private slots:
    void init() {
        server_ = std::make_unique<LoopbackServer>();
        server_->SetRoute("/one", Page("One"));
        server_->SetRoute("/two", Page("Two"));
        engines_ = std::make_unique<platform::ModuleWebEngines>(
            qEnvironmentVariable("PAGOLIN_WEBENGINE_MODULE"), messages_);
        window_ = std::make_unique<QWidget>();
        window_->resize(500, 400);
        pane_ = new widgets::WebBrowser(*engines_, window_.get());
        pane_->resize(480, 380);
    }
    void cleanup() {
        window_.reset();
        engines_.reset();
        server_.reset();
        QVERIFY(messages_.shown.isEmpty());
    }

    void a_page_loads_and_reports_its_title_and_address() {
        QSignalSpy complete(pane_, &widgets::WebBrowser::DocumentComplete);
        QCOMPARE(pane_->LocationURL(), QString());  // no engine yet
        window_->show();
        pane_->Navigate(Url("/one"));
        QVERIFY(complete.wait(30000));
        QCOMPARE(pane_->LocationName(), u"One"_s);
        QCOMPARE(pane_->LocationURL(), Url("/one"));
    }

    void back_without_history_does_nothing_and_back_and_forward_walk_it() {
        QSignalSpy complete(pane_, &widgets::WebBrowser::DocumentComplete);
        window_->show();
        pane_->Navigate(Url("/one"));
        QVERIFY(complete.wait(30000));
        pane_->GoBack();
        QVERIFY(!complete.wait(1000));
        QCOMPARE(pane_->LocationURL(), Url("/one"));

        pane_->Navigate(Url("/two"));
        QVERIFY(complete.wait(30000));
        pane_->GoBack();
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationURL(), Url("/one"), 30000);
        pane_->GoForward();
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationURL(), Url("/two"), 30000);
        pane_->GoHome();
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationURL(), u"about:blank"_s, 30000);
    }

    void a_result_opens_in_the_pane_of_the_results_window() {
        testing::TestServices fakes;
        const platform::Services s = fakes.Get();
        const platform::Services services{s.folder,  s.messages, s.clock,          s.instance,
                                          s.topmost, s.files,    s.exit,           s.http,
                                          s.shell,   s.browsers, s.specialFolders, s.shortcuts,
                                          *engines_, s.network,  s.cacheFolder,    s.notifications,
                                          s.tray};
        const settings::modIniFile ini(fakes.folder, fakes.profile);
        NoMainWindow main;
        const int row = main.rows.Add({u"One"_s, Url("/one"), 0, QString(), 0});
        frmResult window(services, ini, main);
        window.AddResult(
            patrol::ResultEntry{u"One"_s, Url("/one"), 1, u"2"_s, 99, row, main.list.Id(row), 0});
        window.ShowWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint at =
            window.ListView1->visualRect(window.ListView1->model()->index(0, 0)).center();
        QTest::mouseClick(window.ListView1->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(window.ListView1->viewport(), Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(window.Text2->text(), u"One"_s, 30000);
        QCOMPARE(window.Text3->text(), Url("/one"));
        QCOMPARE(main.rows.Size(row), 99);
        QVERIFY(fakes.shell.opened.isEmpty());
        QVERIFY(fakes.messages.shown.isEmpty());
    }

    // Each asked of the pane and of its engine alone: neither goes anywhere
    // but to web pages, nor runs a script in the page on display.
    void addresses_of_other_schemes_go_nowhere_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("javascript") << u"javascript:document.title='ran'"_s;
        QTest::newRow("javascript, upper case") << u"JAVASCRIPT:document.title='ran'"_s;
        QTest::newRow("file") << u"file:///etc/hostname"_s;
        QTest::newRow("a path") << u"/etc/hostname"_s;
        QTest::newRow("data") << u"data:text/html,<title>ran</title>"_s;
        QTest::newRow("view-source") << u"view-source:http://127.0.0.1/"_s;
        QTest::newRow("the engine's own pages") << u"chrome://version"_s;
    }

    void addresses_of_other_schemes_go_nowhere() {
        QFETCH(QString, address);
        QSignalSpy complete(pane_, &widgets::WebBrowser::DocumentComplete);
        window_->show();
        pane_->Navigate(Url("/one"));
        QVERIFY(complete.wait(30000));
        pane_->Navigate(address);
        QVERIFY(!complete.wait(1000));
        QCOMPARE(pane_->LocationName(), u"One"_s);

        QWidget alone;
        alone.resize(300, 200);
        alone.show();
        int completed = 0;
        const std::unique_ptr<platform::WebEngine> engine =
            engines_->Create(alone, [&completed] { ++completed; });
        engine->Navigate(Url("/one"));
        QTRY_COMPARE_WITH_TIMEOUT(completed, 1, 30000);
        engine->Navigate(address);
        QTest::qWait(1000);
        QCOMPARE(engine->LocationName(), u"One"_s);
        QCOMPARE(engine->LocationURL(), Url("/one"));
    }

    // A redirect and a link are navigations of the page's own; the same rule holds.
    void a_page_cannot_lead_the_pane_to_other_schemes() {
        server_->SetRoute("/to-file", Route{.redirectTo = "file:///etc/hostname"});
        server_->SetRoute("/mail",
                          Html({}, ClickedAll("<a id=it href='mailto:someone@example.com'>m</a>")));
        testing::FakeXdgOpen xdgOpen;
        xdgOpen.PutFirstOnPath();
        QSignalSpy complete(pane_, &widgets::WebBrowser::DocumentComplete);
        window_->show();
        pane_->Navigate(Url("/to-file"));
        QVERIFY(complete.wait(30000));
        QVERIFY2(!pane_->LocationURL().startsWith(u"file:"), qPrintable(pane_->LocationURL()));

        pane_->Navigate(Url("/mail"));
        QVERIFY(complete.wait(30000));
        ClickInPage();
        QTest::qWait(1500);
        QCOMPARE(xdgOpen.Calls(), QByteArray());
        QCOMPARE(pane_->LocationURL(), Url("/mail"));
    }

    // A document of the program's own (a change page) shows from memory with
    // its scripts off; going back and forward reaches it again; a page's link
    // to a data: document leads nowhere.
    void a_document_of_the_programs_own_shows_without_scripts() {
        QSignalSpy complete(pane_, &widgets::WebBrowser::DocumentComplete);
        window_->show();
        QVERIFY(
            pane_->ShowDocument("<html><head><title>Own</title></head><body>"
                                "<script>document.title = 'ran'</script>変更点</body></html>"));
        QVERIFY(complete.wait(30000));
        QTest::qWait(500);
        QCOMPARE(pane_->LocationName(), u"Own"_s);
        QCOMPARE(pane_->LocationURL(), QString());  // no address for the address box
        QVERIFY(!pane_->ShowDocument(QByteArray(2'000'000, 'x')));  // beyond what memory takes

        server_->SetRoute(
            "/lead",
            Html({}, ClickedAll("<a id=it href='data:text/html,<title>data</title>'>d</a>")));
        pane_->Navigate(Url("/lead"));
        QVERIFY(complete.wait(30000));
        ClickInPage();
        QTest::qWait(1500);
        QCOMPARE(pane_->LocationURL(), Url("/lead"));
        pane_->GoBack();
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationName(), u"Own"_s, 30000);
    }

    // A hundred alert() boxes were a hundred application-modal boxes.
    void a_page_shows_no_box_of_its_scripts() {
        server_->SetRoute("/boxes", Html("<script>for (let i = 0; i < 100; ++i) alert(i);"
                                         "document.title = 'confirm ' + confirm('?') + "
                                         "', prompt ' + prompt('?', 'typed');</script>"));
        window_->show();
        const WindowWatch watch(*window_);
        pane_->Navigate(Url("/boxes"));
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationName(), u"confirm false, prompt null"_s, 30000);
        QCOMPARE(watch.seen, QStringList());
    }

    // The engine asks whether to leave a page that asks to stay; nobody is asked, and it leaves.
    void a_page_cannot_keep_the_pane_from_leaving() {
        server_->SetRoute("/stay",
                          Html("<title>Stay</title>",
                               ClickedAll("<div id=it>stay</div>") +
                                   "<script>addEventListener('beforeunload', event => {"
                                   "  event.preventDefault(); event.returnValue = 'stay'; });"
                                   "</script>"));
        QSignalSpy complete(pane_, &widgets::WebBrowser::DocumentComplete);
        window_->show();
        const WindowWatch watch(*window_);
        pane_->Navigate(Url("/stay"));
        QVERIFY(complete.wait(30000));
        ClickInPage();  // only a page the user has touched may ask
        pane_->Navigate(Url("/two"));
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationName(), u"Two"_s, 10000);
        QCOMPARE(watch.seen, QStringList());
    }

    void a_page_opens_no_window_and_no_file_chooser_data() {
        QTest::addColumn<std::string>("body");
        QTest::newRow("window.open unasked")
            << ClickedAll("<div id=it>w</div>") + "<script>window.open('/two')</script>";
        QTest::newRow("a file chooser") << ClickedAll("<input id=it type=file>");
    }

    void a_page_opens_no_window_and_no_file_chooser() {
        QFETCH(std::string, body);
        server_->SetRoute("/try", Html("<title>Try</title>", body));
        QSignalSpy complete(pane_, &widgets::WebBrowser::DocumentComplete);
        window_->show();
        const WindowWatch watch(*window_);
        pane_->Navigate(Url("/try"));
        QVERIFY(complete.wait(30000));
        ClickInPage();
        QTest::qWait(1500);
        QCOMPARE(watch.seen, QStringList());
        QCOMPARE(server_->Requests("/two"), std::size_t{0});
        QCOMPARE(pane_->LocationURL(), Url("/try"));
    }

    // What the user's click asks to open in a new window opens in the pane, as
    // its next page; back leads to the page the click was on.
    void a_click_into_a_new_window_opens_in_the_pane_data() {
        QTest::addColumn<std::string>("body");
        QTest::addColumn<QString>("opened");  // the path the pane shows then; none: it stays
        QTest::newRow("a link with target=_blank")
            << std::string("<a id=it href=/two target=_blank>w</a>") << u"/two"_s;
        QTest::newRow("a link with target=_blank and rel=noopener")
            << std::string("<a id=it href=/two target=_blank rel=noopener>w</a>") << u"/two"_s;
        QTest::newRow("window.open on a click")
            << std::string("<button id=it onclick=\"window.open('/two')\">w</button>") << u"/two"_s;
        QTest::newRow("a link with target=_blank to a file")
            << std::string("<a id=it href='file:///etc/hostname' target=_blank>w</a>") << QString();
    }

    void a_click_into_a_new_window_opens_in_the_pane() {
        QFETCH(std::string, body);
        QFETCH(QString, opened);
        server_->SetRoute("/try", Html("<title>Try</title>",
                                       "<style>*{margin:0}#it{position:fixed;left:0;top:0;"
                                       "width:100%;height:100%;display:block}</style>" +
                                           body));
        QSignalSpy complete(pane_, &widgets::WebBrowser::DocumentComplete);
        window_->show();
        const WindowWatch watch(*window_);
        pane_->Navigate(Url("/try"));
        QVERIFY(complete.wait(30000));
        const QString expected = Url(opened.isEmpty() ? "/try" : opened.toLatin1().constData());
        // A click as the user's hand makes it, until the page has taken one.
        QWidget* view = pane_->focusProxy();
        QWidget* surface = view->focusProxy() != nullptr ? view->focusProxy() : view;
        for (int attempt = 0; attempt < 20 && pane_->LocationURL() == Url("/try"); ++attempt) {
            QTest::mouseClick(surface, Qt::LeftButton, {}, surface->rect().center());
            QTest::qWait(500);
        }
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationURL(), expected, 10000);
        QCOMPARE(watch.seen, QStringList());
        if (opened.isEmpty()) return;
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationName(), u"Two"_s, 10000);
        pane_->GoBack();
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationURL(), Url("/try"), 10000);
    }

    void a_page_saves_no_file() {
        server_->SetRoute("/attachment",
                          Route{.headers = {{"Content-Type", "application/octet-stream"},
                                            {"Content-Disposition", "attachment; filename=x.bin"}},
                                .body = "bytes"});
        server_->SetRoute("/download", Html("<title>Download</title>",
                                            "<script>location = '/attachment'</script>"));
        const QString downloads =
            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        const QStringList before = QDir(downloads).entryList(QDir::Files);
        window_->show();
        pane_->Navigate(Url("/download"));
        QTRY_COMPARE_WITH_TIMEOUT(server_->Requests("/attachment"), std::size_t{1}, 30000);
        QTest::qWait(1500);
        QCOMPARE(QDir(downloads).entryList(QDir::Files), before);
        QCOMPARE(pane_->LocationName(), u"Download"_s);
    }

    // Asked, and answered at once: no request is left waiting for a user who is never asked.
    void a_page_gets_no_permission() {
        server_->SetRoute(
            "/ask", Html("<script>const answers = {};"
                         "const done = (what, answer) => { answers[what] = answer;"
                         "  if (Object.keys(answers).length == 2)"
                         "    document.title = answers.geolocation + ' ' + answers.notification; };"
                         "navigator.geolocation.getCurrentPosition("
                         "  () => done('geolocation', 'granted'),"
                         "  () => done('geolocation', 'denied'));"
                         "Notification.requestPermission().then("
                         "  p => done('notification', p));</script>"));
        window_->show();
        const WindowWatch watch(*window_);
        pane_->Navigate(Url("/ask"));
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationName(), u"denied denied"_s, 30000);
        QCOMPARE(watch.seen, QStringList());
    }

private:
    QString Url(const char* path) const { return QString::fromStdString(server_->Url(path)); }

    // A click in the middle of the page, as the user's hand makes it, until
    // the page has taken one (a page that has loaded may not be shown yet).
    void ClickInPage() {
        QWidget* view = pane_->focusProxy();
        QVERIFY(view != nullptr);
        QWidget* surface = view->focusProxy() != nullptr ? view->focusProxy() : view;
        for (int attempt = 0; attempt < 40 && pane_->LocationName() != u"clicked"_s; ++attempt) {
            QTest::mouseClick(surface, Qt::LeftButton, {}, surface->rect().center());
            QTest::qWait(250);
        }
        QCOMPARE(pane_->LocationName(), u"clicked"_s);
    }

    std::unique_ptr<LoopbackServer> server_;
    testing::RecordingMessageBoxes messages_;
    std::unique_ptr<platform::ModuleWebEngines> engines_;
    std::unique_ptr<QWidget> window_;
    widgets::WebBrowser* pane_ = nullptr;
};

int main(int argc, char* argv[]) {
    // As the program does: nothing of the engine is set up before the pane is first used.
    QApplication app(argc, argv);
    TestBrowserPane test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browser_pane.moc"

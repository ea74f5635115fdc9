// The browser pane on the real web engine, under Xvfb, against pages of a
// server of the test's own on 127.0.0.1.
#include "platform/WebBrowser.h"
#include "results/frmResult.h"
#include "support/LoopbackServer.h"
#include "support/TestServices.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using testing::LoopbackServer;
using testing::Route;

namespace {

// Builds a route whose title and body are the same text, so a test can recognise the page by its
// title. The text goes into the HTML unescaped and must therefore be free of markup.
Route Page(const char* title) {
    return Route{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                 .body = std::string("<html><head><title>") + title + "</title></head><body>" +
                         title + "</body></html>"};
}

// The least a results window needs of its host: a register list that takes the new size.
// Minimizing and showing again do nothing, as there is no main window.
class NoMainWindow final : public ResultsHost {
public:
    NoMainWindow() {
        for (const char* header : {"Name", "URL", "C", "M", "Size"})
            list.AddColumn(header, 600);
    }
    platform::ReportList& RegisterList() override { return list; }
    void MinimizeMainWindow() override {}
    void ShowMainWindowAgain() override {}
    // Column 4 is Size, counting from Name as 0, in the order the constructor adds the headers.
    void StoreSize(int number, const QString& size) override { list.SetSubItem(number, 4, size); }
    platform::ReportList list;
};

}  // namespace

// Drives the pane with a real engine module and pages from a loopback server, first on its own and
// then inside frmResult. Loading is asynchronous, so the tests wait for DocumentComplete or poll
// the address and title, with up to 30 seconds for a slow engine.
class TestBrowserPane : public QObject {
    Q_OBJECT

private slots:
    void init() {
        server_ = std::make_unique<LoopbackServer>();
        server_->SetRoute("/one", Page("One"));
        server_->SetRoute("/two", Page("Two"));
        engines_ = std::make_unique<platform::ModuleWebEngines>(
            qEnvironmentVariable("PAGOLIN_WEBENGINE_MODULE"));
        window_ = std::make_unique<QWidget>();
        window_->resize(500, 400);
        // The parent window owns the pane, which keeps using the engines passed here.
        pane_ = new platform::WebBrowser(*engines_, window_.get());
        pane_->resize(480, 380);
    }
    // The order matters: the window goes first and takes the pane with it, then the engines the
    // pane was built on, and last the server its pages came from.
    void cleanup() {
        window_.reset();
        engines_.reset();
        server_.reset();
    }

    void a_page_loads_and_reports_its_title_and_address() {
        QSignalSpy complete(pane_, &platform::WebBrowser::DocumentComplete);
        QCOMPARE(pane_->LocationURL(), QString());  // no engine yet
        window_->show();
        pane_->Navigate(Url("/one"));
        QVERIFY(complete.wait(30000));
        QCOMPARE(pane_->LocationName(), u"One"_s);
        QCOMPARE(pane_->LocationURL(), Url("/one"));
    }

    void back_without_history_does_nothing_and_back_and_forward_walk_it() {
        QSignalSpy complete(pane_, &platform::WebBrowser::DocumentComplete);
        window_->show();
        pane_->Navigate(Url("/one"));
        QVERIFY(complete.wait(30000));
        pane_->GoBack();
        // Silence is the expected result, so this wait runs its full second before the address is
        // checked.
        QVERIFY(!complete.wait(1000));
        QCOMPARE(pane_->LocationURL(), Url("/one"));

        pane_->Navigate(Url("/two"));
        QVERIFY(complete.wait(30000));
        pane_->GoBack();
        // Steps through the history are checked by polling the address, so the test does not
        // depend on a completion signal for them.
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationURL(), Url("/one"), 30000);
        pane_->GoForward();
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationURL(), Url("/two"), 30000);
        pane_->GoHome();
        QTRY_COMPARE_WITH_TIMEOUT(pane_->LocationURL(), u"about:blank"_s, 30000);
    }

    void a_result_opens_in_the_pane_of_the_results_window() {
        testing::TestServices fakes;
        const platform::Services s = fakes.Get();
        // The fakes' services again, member by member in declaration order, with the real engines
        // in the last place instead of the fake ones.
        const platform::Services services{
            s.folder,  s.messages, s.clock, s.instance, s.topmost,        s.files,     s.exit,
            s.profile, s.http,     s.shell, s.browsers, s.specialFolders, s.shortcuts, *engines_};
        const settings::modIniFile ini(services.folder, services.profile);
        NoMainWindow main;
        const int row = main.list.Add(u"One"_s);
        main.list.SetSubItem(row, 1, Url("/one"));
        frmResult window(services, ini, main);
        window.AddResult(
            ResultEntry{u"One"_s, Url("/one"), u"1"_s, u"2"_s, u"99"_s, row, main.list.Id(row)});
        window.ShowWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint at =
            window.ListView1->visualRect(window.ListView1->model()->index(0, 0)).center();
        // visualRect gives viewport coordinates, so the events go to the viewport and not to the
        // list itself.
        QTest::mouseClick(window.ListView1->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(window.ListView1->viewport(), Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(window.Text2->text(), u"One"_s, 30000);
        QCOMPARE(window.Text3->text(), Url("/one"));
        QCOMPARE(main.list.SubItem(row, 4), u"99"_s);
        // The page went to the pane, so the default browser must not have been asked as well.
        QVERIFY(fakes.shell.opened.isEmpty());
    }

private:
    QString Url(const char* path) const { return QString::fromStdString(server_->Url(path)); }

    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<platform::ModuleWebEngines> engines_;
    std::unique_ptr<QWidget> window_;
    // Not owned: window_ deletes it, so it is valid from init to cleanup.
    platform::WebBrowser* pane_ = nullptr;
};

// Written out because QTEST_MAIN creates the application itself and leaves no place to set an
// attribute before it.
int main(int argc, char* argv[]) {
    // As the program does: the engine shares OpenGL contexts, asked for before the application
    // exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestBrowserPane test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browser_pane.moc"

// The patrol over the register: which pages are measured and listed, in what
// order, and its three endings; stopping it; and the real program ending by
// itself after a patrol that found nothing.
#include "changes/ChangeView.h"
#include "main/frmPagol.h"
#include "patrol/frmDisp.h"
#include "support/LoopbackServer.h"
#include "support/MainWindowTest.h"
#include "support/RegisterHost.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"

#include <QPointer>
#include <QProcess>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::Cp932;
using testing::FakePage;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

QByteArray SettingsFile(const std::vector<testing::StoredEntry>& rows,
                        bool endWhenNothingChanged = false) {
    return testing::ListSection(rows) + "[Past]\r\ncheck4=" + (endWhenNothingChanged ? "1" : "0") +
           "\r\nlabel10=2026/12/01 8:00:00\r\n";
}

FakePage Page(std::string body) {
    return FakePage{200, {}, std::move(body), false, false};
}

QList<QStringList> ResultRows(const frmResult& results) {
    QList<QStringList> rows;
    for (int n = 1; n <= results.ListView1->Count(); ++n) {
        QStringList row{results.ListView1->Text(n)};
        for (int cell = 1; cell <= 5; ++cell)
            row << results.ListView1->SubItem(n, cell);
        rows << row;
    }
    return rows;
}

frmDisp* ProgressWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* progress = qobject_cast<frmDisp*>(window); progress && progress->isVisible()) {
            return progress;
        }
    }
    return nullptr;
}

}  // namespace

class TestPatrol : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        auto& pages = services_->http.pages;
        pages["http://a.example/"] = Page("aaaa");      // 4 characters, 4 bytes
        pages["http://b.example/"] = Page("bbbbbbbb");  // 8
        pages["http://c.example/"] = Page("cc");        // 2
        pages["http://d.example/"] = FakePage{200, {{"Content-Length", "640"}}, "x", false, false};
        pages["http://e.example/"] = Page("eeeee");    // 5
        pages["https://s.example/"] = Page("secure");  // 6
        pages["http://gone.example/"] = FakePage{404, {}, "", false, false};
        pages["http://slow.example/"] = FakePage{200, {}, "", false, true};
    }
    void cleanup() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmDisp*>(window) != nullptr) delete window;
        }
        ClearServices();
    }

    void changed_pages_are_listed_in_register_order_with_their_numbers() {
        WriteBytes(services_->IniPath(),
                   SettingsFile({{"A", "http://a.example/", "1", "2", "4"},
                                 {"B", "http://b.example/", "1", "1", "7"},
                                 {"C", "http://c.example/", "1", "2", "2"},
                                 {"D", "http://d.example/", "1", "3", "64"},
                                 {Cp932(u"日本語"_s), "http://e.example/", "1", "2", "0"}}));
        frmPagol& form = Start();
        frmResult* results = form.ResultsWindow();
        QVERIFY(results && results->isVisible());
        QCOMPARE(ResultRows(*results),
                 (QList<QStringList>{{"B", "http://b.example/", "1", "1", "8", "2"},
                                     {"D", "http://d.example/", "1", "3", "640", "4"},
                                     {"日本語", "http://e.example/", "1", "2", "5", "5"}}));
        QCOMPARE(results->Label1->text(), u"3　件更新されたもようです"_s);
        QVERIFY(form.isMinimized());
        QVERIFY(form.isVisible());  // shown minimized once the load steps are over
        QCOMPARE(form.Label12->text(), services_->clock.now);
        QVERIFY(form.Command1->isEnabled() && form.Command2->isEnabled() &&
                form.Command3->isEnabled());
        QVERIFY(!ProgressWindow());
        QVERIFY(services_->messages.shown.isEmpty());
        QVERIFY(QFile::exists(services_->FilePath(u"Temp.dat"_s)));  // the mode 1 download
    }

    // The download file holds the last row's download alone, whatever longer
    // download was written before it into the file it was staged in.
    void the_download_file_is_the_last_download_alone() {
        services_->http.pages["http://long.example/"] = Page(std::string(5000, 'l'));
        WriteBytes(services_->IniPath(),
                   SettingsFile({{"L", "http://long.example/", "1", "1", "5000"},
                                 {"C", "http://c.example/", "1", "1", "2"},
                                 {"E", "http://e.example/", "1", "1", "5"}}));
        Start();
        QCOMPARE(ReadBytes(services_->FilePath(u"Temp.dat"_s)), QByteArray("eeeee"));
        QCOMPARE(QDir(services_->FilePath(QString()))
                     .entryList({u"*Temp.dat*"_s}, QDir::Files | QDir::Hidden),
                 QStringList{u"Temp.dat"_s});
    }

    void which_rows_are_measured_data() {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("flag");
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QString>("listedSize");  // empty: not listed
        QTest::newRow("not a target") << QByteArray("http://b.example/") << QByteArray("0")
                                      << QByteArray("2") << QByteArray("1") << false << QString();
        // A hand-edited file may hold any flag: all but 0 make a target.
        QTest::newRow("flag 5") << QByteArray("http://b.example/") << QByteArray("5")
                                << QByteArray("2") << QByteArray("1") << true << "8";
        QTest::newRow("flag -1") << QByteArray("http://b.example/") << QByteArray("-1")
                                 << QByteArray("2") << QByteArray("1") << true << "8";
        QTest::newRow("https, same size")
            << QByteArray("https://s.example/") << QByteArray("1") << QByteArray("2")
            << QByteArray("6") << true << QString();
        QTest::newRow("https, changed") << QByteArray("https://s.example/") << QByteArray("1")
                                        << QByteArray("2") << QByteArray("9") << true << "6";
        // An address that is not measured fails, whatever size is stored.
        QTest::newRow("HTTPS, stored 0") << QByteArray("HTTPS://s.example/") << QByteArray("1")
                                         << QByteArray("2") << QByteArray("0") << false << u"×"_s;
        QTest::newRow("HTTPS, stored 9") << QByteArray("HTTPS://s.example/") << QByteArray("1")
                                         << QByteArray("2") << QByteArray("9") << false << u"×"_s;
        QTest::newRow("ftp, stored 9") << QByteArray("ftp://s.example/") << QByteArray("1")
                                       << QByteArray("1") << QByteArray("9") << false << u"×"_s;
        QTest::newRow("no mode") << QByteArray("http://b.example/") << QByteArray("1")
                                 << QByteArray("0") << QByteArray("1") << false << QString();
        QTest::newRow("a failed page shows ×")
            << QByteArray("http://gone.example/") << QByteArray("1") << QByteArray("2")
            << QByteArray("3") << true << u"×"_s;
        QTest::newRow("same size") << QByteArray("http://b.example/") << QByteArray("1")
                                   << QByteArray("2") << QByteArray("8") << true << QString();
    }

    void which_rows_are_measured() {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, flag);
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, stored);
        QFETCH(bool, fetched);
        QFETCH(QString, listedSize);
        WriteBytes(services_->IniPath(), SettingsFile({{"P", url, flag, mode, stored}}));
        frmPagol& form = Start();
        QCOMPARE(!services_->http.requested.empty(), fetched);
        const QList<QStringList> rows = ResultRows(*form.ResultsWindow());
        if (listedSize.isEmpty()) {
            QVERIFY(rows.isEmpty());
            QCOMPARE(services_->messages.shown, QStringList{u"更新は無いようです"_s});
        } else {
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0][4], listedSize);
        }
    }

    void nothing_changed_and_the_option_set_ends_the_program_leaving_the_file() {
        const QByteArray file = SettingsFile({{"A", "http://a.example/", "1", "2", "4"}}, true);
        WriteBytes(services_->IniPath(), file);
        frmPagol& form = Start();
        QCOMPARE(services_->exit.ends, 1);
        QVERIFY(!form.isVisible());
        QVERIFY(services_->messages.shown.isEmpty());
        QCOMPARE(ReadBytes(services_->IniPath()), file);
    }

    void nothing_changed_says_so_and_records_the_time() {
        WriteBytes(services_->IniPath(), SettingsFile({{"A", "http://a.example/", "1", "2", "4"}}));
        frmPagol& form = Start();
        QCOMPARE(services_->messages.shown, QStringList{u"更新は無いようです"_s});
        QCOMPARE(form.Label12->text(), services_->clock.now);
        QVERIFY(!form.ResultsWindow()->isVisible());
        QVERIFY(!ProgressWindow());
        QVERIFY(form.isVisible() && !form.isMinimized());
    }

    // The box stands over the progress window while the patrol still runs: a close asked
    // for meanwhile waits for it and keeps the time of the patrol that just ended.
    void a_close_during_the_nothing_changed_box_waits_for_it() {
        WriteBytes(services_->IniPath(), SettingsFile({{"A", "http://a.example/", "1", "2", "4"}}));
        frmPagol& form = Start();
        services_->clock.now = u"2026/12/21 8:00:00"_s;
        bool overProgress = false;
        services_->messages.onShow = [&](const QString&) {
            overProgress = ProgressWindow() != nullptr;
            form.close();
        };
        form.Command5->click();
        QVERIFY(overProgress);
        QVERIFY(!form.isVisible());
        QVERIFY(ReadBytes(services_->IniPath()).contains("label10=2026/12/21 8:00:00"));
    }

    void an_empty_register_runs_no_patrol() {
        frmPagol& form = Start();
        form.Label12->setText(u"kept"_s);
        form.Command5->click();
        QVERIFY(services_->messages.shown.isEmpty());
        QCOMPARE(form.Label12->text(), u"kept"_s);
        QVERIFY(!ProgressWindow());
    }

    void no_target_rows_still_says_nothing_changed() {
        WriteBytes(services_->IniPath(), SettingsFile({{"A", "http://a.example/", "0", "2", "1"}}));
        Start();
        QCOMPARE(services_->messages.shown, QStringList{u"更新は無いようです"_s});
        QVERIFY(services_->http.requested.empty());
    }

    void stopping_shows_what_was_found_and_no_other_ending_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("abort button") << false;
        QTest::newRow("close box") << true;
    }

    void stopping_shows_what_was_found_and_no_other_ending() {
        QFETCH(bool, closeBox);
        WriteBytes(services_->IniPath(), SettingsFile({{"A", "http://a.example/", "1", "2", "1"},
                                                       {"S", "http://slow.example/", "1", "2", "1"},
                                                       {"C", "http://c.example/", "1", "2", "2"}},
                                                      true));
        QTimer::singleShot(100, this, [closeBox] {
            frmDisp* progress = ProgressWindow();
            QVERIFY(progress);
            QCOMPARE(progress->Progress->value(), 2);
            QCOMPARE(progress->Progress->maximum(), 3);
            closeBox ? (void)progress->close() : progress->Command1->click();
        });
        frmPagol& form = Start();
        QCOMPARE(services_->messages.shown, QStringList{u"調査を中止しました"_s});
        QCOMPARE(services_->exit.ends, 0);
        QCOMPARE(form.Label12->text(), QString());
        QCOMPARE(ResultRows(*form.ResultsWindow()),
                 (QList<QStringList>{{"A", "http://a.example/", "1", "2", "4", "1"}}));
        QVERIFY(form.ResultsWindow()->isVisible());
        QVERIFY(!ProgressWindow());
        // The list is incomplete, and says so.
        QCOMPARE(form.ResultsWindow()->Label1->text(), u"調査中止（3 件中 2 件を確認）"_s);
        // The next patrol, run to its end, counts its results again.
        services_->http.pages["http://slow.example/"].hangs = false;
        form.Command5->click();
        QVERIFY(form.ResultsWindow()->Label1->text().endsWith(u"件更新されたもようです"_s));
    }

    void a_second_patrol_never_starts_inside_the_first() {
        WriteBytes(services_->IniPath(),
                   SettingsFile({{"S", "http://slow.example/", "1", "2", "1"}}));
        int patrolsSeen = 0;
        QTimer::singleShot(100, this, [&] {
            form_->Command5->click();  // inside the running patrol
            patrolsSeen = static_cast<int>(services_->http.requested.size());
            ProgressWindow()->Command1->click();
        });
        Start();
        QCOMPARE(patrolsSeen, 1);
        QCOMPARE(services_->messages.shown, QStringList{u"調査を中止しました"_s});
    }

    // The user closes the results window while the patrol still waits for a
    // page: the window is gone with its pane, and the results come in a new
    // one whose load steps read what the closed one stored.
    void closing_the_results_window_during_a_patrol_brings_the_results_in_a_new_one() {
        WriteBytes(services_->IniPath(), SettingsFile({{"A", "http://a.example/", "1", "2", "1"},
                                                       {"B", "http://b.example/", "1", "2", "8"}}));
        frmPagol& form = Start();
        const QPointer<frmResult> first = form.ResultsWindow();
        QVERIFY(first && first->isVisible());
        QCOMPARE(services_->webEngines.created, 1);
        first->move(300, 200);
        FakePage& b = services_->http.pages["http://b.example/"];
        b.body = "changed";
        b.hangs = true;
        bool shownAgain = false;
        QTimer::singleShot(0, this, [&] {
            QVERIFY(services_->http.Waiting());
            first->close();
            shownAgain = form.isVisible() && !form.isMinimized();
        });
        // The event loop runs on meanwhile, deferred deletions and all.
        QTimer::singleShot(50, this, [&] { services_->http.Release(); });
        form.Command5->click();

        QVERIFY(shownAgain);
        frmResult* next = form.ResultsWindow();
        QVERIFY(next && next != first);
        QVERIFY(next->isVisible());
        QCOMPARE(next->pos(), QPoint(300, 200));
        QCOMPARE(ResultRows(*next),
                 (QList<QStringList>{{"A", "http://a.example/", "1", "2", "4", "1"},
                                     {"B", "http://b.example/", "1", "2", "7", "2"}}));
        QCOMPARE(services_->webEngines.created, 2);  // a pane of its own, with no history
        QVERIFY(form.isHidden() || form.isMinimized());
        QVERIFY(first && first->isHidden());  // destroyed only once the patrol has unwound
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
    }

    // Its abort button or its close box stops the patrol; the window itself
    // lives until the patrol that shows it has ended.
    void the_progress_window_goes_only_when_its_patrol_has_ended_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("abort button") << false;
        QTest::newRow("close box") << true;
    }
    void the_progress_window_goes_only_when_its_patrol_has_ended() {
        QFETCH(bool, closeBox);
        testing::LoopbackServer server;
        server.SetRoute("/never", testing::Route{.neverAnswer = true});
        WriteBytes(
            services_->IniPath(),
            SettingsFile({{"N", QByteArray::fromStdString(server.Url("/never")), "1", "2", "1"}}));
        platform::CurlHttp http("Pagolin/test");
        bool destroyed = false;
        bool destroyedUnderThePatrol = false;
        QTimer::singleShot(0, this, [&] {
            frmDisp* progress = ProgressWindow();
            QVERIFY(progress);
            connect(progress, &QObject::destroyed, [&] {
                destroyed = true;
                destroyedUnderThePatrol = !form_->Command1->isEnabled();
            });
            closeBox ? (void)progress->close() : progress->Command1->click();
        });
        Start(&http);
        QCOMPARE(services_->messages.shown, QStringList{u"調査を中止しました"_s});
        QVERIFY(destroyed);
        QVERIFY(!destroyedUnderThePatrol);
    }

    // The patrol's transfers at once, counted at the server: 32 in all, and 4
    // to each of ten hosts, of six slow pages each.
    void the_patrol_runs_32_transfers_at_once_and_4_to_a_host() {
        std::vector<std::string> addresses;
        for (int host = 1; host <= 10; ++host)
            addresses.push_back("127.0.0." + std::to_string(host));
        testing::LoopbackServer server(addresses);
        server.SetDefaultRoute(testing::Route{.body = "page", .delay = 300ms});
        testing::RegisterHost host;
        for (const std::string& address : addresses) {
            for (int page = 1; page <= 6; ++page) {
                const std::string path = "/p" + std::to_string(page);
                host.AddTarget(u"P"_s, QString::fromStdString(server.Url(path, address)));
            }
        }
        platform::CurlHttp http("Pagolin/test");
        const platform::Services services = services_->Get(http);
        patrol::PageProbes probes(services.http, services.folder);
        patrol::Patrol patrol(host, services, probes);
        const patrol::PatrolReport report = patrol.RunPatrol();
        QCOMPARE(report.measured.size(), std::size_t{60});
        QCOMPARE(server.MaxConcurrent(), std::size_t{32});
        for (const std::string& address : addresses)
            QCOMPARE(server.MaxConcurrent(address), std::size_t{4});
    }

    // Over real transfers: every row the patrol lists says why, and every row
    // it measured, listed or not, says the same in the register.
    void every_measured_row_says_why_it_is_listed() {
        testing::LoopbackServer server;
        server.SetRoute("/same", testing::Route{.body = "same"});
        server.SetRoute("/gone", testing::Route{.status = 404});
        server.SetRoute("/grown", testing::Route{.body = "grown"});
        const auto url = [&](const char* path) {
            return QByteArray::fromStdString(server.Url(path));
        };
        WriteBytes(services_->IniPath(),
                   SettingsFile({{"Same", url("/same"), "1", "2", "4"},
                                 {"Gone", url("/gone"), "1", "2", "5"},
                                 {"Refused", "http://127.0.0.1:1/", "1", "3", "9"},
                                 {"Elsewhere", "ftp://files.example/", "1", "1", "3"},
                                 {"Grown", url("/grown"), "1", "2", "1"},
                                 {"Off", url("/same"), "0", "2", "1"}}));
        platform::CurlHttp http("Pagolin/test");
        frmPagol& form = Start(&http);
        const auto lines = [](const QString& sizeBefore, const QString& sizeNow,
                              const QString& transfer) {
            return u"記録されていたサイズ："_s + sizeBefore + u"\n今回のサイズ："_s + sizeNow +
                   u"\n転送："_s + transfer;
        };
        // No text was accepted of it yet, so what changed is unknown.
        const QString unknown = u"\n"_s + changes::ChangeSummary(changes::StoredTexts{});
        const QString grown = lines(u"1"_s, u"5"_s, u"HTTP 200 OK"_s) + unknown;
        // The failures come after the changes, with why each failed.
        const QStringList failed{
            lines(u"5"_s, u"×"_s, u"HTTP 404 Not Found"_s),
            lines(u"9"_s, u"×"_s, u"接続を拒否されました"_s),
            lines(u"3"_s, u"×"_s, u"測定対象外のアドレスです（取得していません）"_s),
        };
        frmResult* results = form.ResultsWindow();
        QVERIFY(results && results->isVisible());
        QStringList described;
        for (int n = 1; n <= results->ListView1->Count(); ++n)
            described << results->ListView1->Description(n);
        QCOMPARE(described, QStringList{grown} + failed);

        QStringList inRegister;
        for (int n = 1; n <= form.ListView1->Count(); ++n)
            inRegister << form.ListView1->Description(n);
        const QStringList registerRows = QStringList{lines(u"4"_s, u"4"_s, u"HTTP 200 OK"_s)} +
                                         failed +
                                         QStringList{grown, QString()};  // the last is no target
        QCOMPARE(inRegister, registerRows);
    }

    // A server that takes the handshake's first message and then says nothing
    // holds its transfer until the connect time limit (a minute); the abort
    // button ends it at once.
    void the_abort_button_ends_a_patrol_in_mid_handshake() {
        testing::LoopbackServer server(testing::Tls{testing::Tls::Handshake::StallAfterHello});
        WriteBytes(
            services_->IniPath(),
            SettingsFile({{"S", QByteArray::fromStdString(server.Url("/page")), "1", "2", "5"}}));
        platform::CurlHttp http("Pagolin/test");
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (server.Handshakes() == 0) return;
            poll.stop();
            QVERIFY(ProgressWindow());
            ProgressWindow()->Command1->click();
        });
        poll.start(10);
        QElapsedTimer timer;
        timer.start();
        frmPagol& form = Start(&http);
        QVERIFY2(timer.elapsed() < 10'000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(services_->messages.shown, QStringList{u"調査を中止しました"_s});
        QVERIFY(!ProgressWindow());
        QVERIFY(form.Command1->isEnabled());
        QCOMPARE(server.TotalRequests(), std::size_t{0});
    }

    void closing_the_main_window_during_a_patrol_stops_it_and_closes() {
        WriteBytes(services_->IniPath(), SettingsFile({{"A", "http://a.example/", "1", "2", "4"}}));
        frmPagol& form = Start();
        services_->messages.shown.clear();
        services_->http.pages["http://a.example/"].hangs = true;
        QTimer::singleShot(100, &form, [&form] { form.close(); });
        form.Command5->click();
        QVERIFY(!form.isVisible());
        QVERIFY(services_->messages.shown.isEmpty());
        QVERIFY(ReadBytes(services_->IniPath()).contains("[Pos]"));  // saved as at every close
    }

    // The real program: with the option set and nothing changed it ends by
    // itself and leaves the settings file as it was. The download file is the
    // last row's complete download, though an earlier row's ended later.
    void the_program_ends_by_itself_after_a_patrol_that_found_nothing() {
        testing::LoopbackServer server;
        server.SetRoute("/a", testing::Route{.body = "aaaa"});
        server.SetRoute("/slow", testing::Route{.body = std::string(100, 's'), .delay = 300ms});
        server.SetRoute("/b", testing::Route{.body = std::string(300, 'b')});
        server.SetRoute("/gone", testing::Route{.status = 404, .body = "gone"});
        server.SetRoute("/c",
                        testing::Route{.headers = {{"Content-Type", "text/plain"}}, .body = "cc"});
        const auto url = [&](const char* path) {
            return QByteArray::fromStdString(server.Url(path));
        };
        const QByteArray file = SettingsFile({{"A", url("/a"), "1", "2", "4"},
                                              {"S", url("/slow"), "1", "1", "100"},
                                              {"B", url("/b"), "1", "1", "300"},
                                              {"G", url("/gone"), "1", "1", "0"},
                                              {"C", url("/c"), "1", "3", "2"}},
                                             true);
        WriteBytes(services_->IniPath(), file);
        const QString program = services_->FilePath(u"Pagolin"_s);
        QVERIFY(QFile::copy(qEnvironmentVariable("PAGOLIN_BUILD_DIR") + "/Pagolin", program));
        QProcess pagolin;
        pagolin.start(program, {});
        QVERIFY(pagolin.waitForFinished(20000));
        QCOMPARE(pagolin.exitCode(), 0);
        QCOMPARE(ReadBytes(services_->IniPath()), file);
        QCOMPARE(server.TotalRequests(), std::size_t{5});
        QCOMPARE(ReadBytes(services_->FilePath(u"Temp.dat"_s)), QByteArray(300, 'b'));
        const QStringList staged =
            QDir(services_->FilePath(QString())).entryList({u".Temp.dat*"_s}, QDir::Hidden);
        QVERIFY2(staged.isEmpty(), qPrintable(staged.join(u' ')));
    }
};

QTEST_MAIN(TestPatrol)
#include "tst_patrol.moc"

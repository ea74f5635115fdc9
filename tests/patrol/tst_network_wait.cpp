// The patrol while the system says it is offline: it waits for the network, a
// limited time, with its progress window live, then measures as usual; the
// abort, a close and the session's end stop the wait at once.
#include "main/frmPagol.h"
#include "patrol/Patrol.h"
#include "patrol/frmDisp.h"
#include "results/ResultRows.h"
#include "sitedialog/frmSet.h"
#include "siteregister/RegisterRows.h"
#include "support/ChildProcess.h"
#include "support/FakeNetworkManager.h"
#include "support/LoopbackServer.h"
#include "support/MainWindowTest.h"
#include "support/RegisterHost.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"

#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testing::FakePage;
using testing::ReadBytes;
using testing::WriteBytes;
using State = platform::NetworkReachability::State;
using Play = QList<QPair<int, State>>;  // after so many ms, the system says this

Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Play)

namespace {

// Two pages fetched and one measured 0 without a request, each listed when measured.
const QByteArray kPages =
    testing::ListSection({{.name = "A", .url = "http://a.example/"},
                          {.name = "B", .url = "http://b.example/", .mode = "3"},
                          {.name = "F", .url = "ftp://f.example/", .size = "5"}}) +
    "[Past]\r\ncheck4=0\r\nlabel10=2026/12/01 8:00:00\r\n";
const QByteArray kNothingFetched =
    testing::ListSection({{.name = "F", .url = "ftp://f.example/", .size = "5"}});

const QString kWaiting = u"Pagol\nネットワーク待ち"_s;
const QString kChecking = u"Pagol\n調査中"_s;

frmDisp* ProgressWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* progress = qobject_cast<frmDisp*>(window); progress && progress->isVisible()) {
            return progress;
        }
    }
    return nullptr;
}

// What the progress window and the transfers showed at one moment.
struct Seen {
    bool taken = false;
    QString label;
    std::size_t requests = 0;
    bool listened = false;
};

Seen Look(const testing::TestServices& services) {
    const frmDisp* progress = ProgressWindow();
    return {true, progress ? progress->Label1->text() : QString(), services.http.requested.size(),
            services.network.Listened()};
}

QList<QPair<QString, QString>> Listed(const frmResult& results) {
    QList<QPair<QString, QString>> rows;
    for (int n = 1; n <= results.ListView1->Count(); ++n)
        rows.append({results.ListView1->Text(n),
                     results.ListView1->SubItem(n, results::ResultRows::kSizeColumn)});
    return rows;
}

}  // namespace

class TestNetworkWait : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        services_->http.pages["http://a.example/"] = FakePage{200, {}, "aaaa", false, false};
        services_->http.pages["http://b.example/"] =
            FakePage{200, {{"Content-Length", "640"}}, "x", false, false};
    }
    void cleanup() { ClearServices(); }

    void the_patrol_waits_only_while_the_system_says_offline_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<State>("start");
        QTest::addColumn<Play>("play");
        QTest::addColumn<bool>("waits");
        QTest::newRow("no word on the network") << kPages << State::Unknown << Play{} << false;
        QTest::newRow("connected") << kPages << State::Connected << Play{} << false;
        QTest::newRow("offline, then online")
            << kPages << State::Offline << Play{{150, State::Connected}} << true;
        // NetworkManager passes through "connecting", which tells nothing yet.
        QTest::newRow("offline, connecting, online")
            << kPages << State::Offline << Play{{50, State::Unknown}, {150, State::Connected}}
            << true;
        QTest::newRow("offline, nothing to fetch")
            << kNothingFetched << State::Offline << Play{} << false;
    }
    void the_patrol_waits_only_while_the_system_says_offline() {
        QFETCH(QByteArray, file);
        QFETCH(State, start);
        QFETCH(Play, play);
        QFETCH(bool, waits);
        WriteBytes(services_->IniPath(), file);
        testing::FakeNetworkReachability& network = services_->network;
        network.state = start;
        for (const auto& [ms, state] : play)
            network.SetAfter(std::chrono::milliseconds(ms), state);
        Seen during;
        QTimer look;
        look.setSingleShot(true);
        connect(&look, &QTimer::timeout, this, [&] { during = Look(*services_); });
        look.start(100);
        Seen atFirstRequest;
        services_->http.onRequest = [&](const std::string&) {
            if (!atFirstRequest.taken) atFirstRequest = Look(*services_);
        };

        frmPagol& form = Start();
        QCOMPARE(during.taken, waits);
        if (waits) {
            QCOMPARE(during.label, kWaiting);
            QCOMPARE(during.requests, std::size_t{0});
            QVERIFY(during.listened);
        }
        if (file == kPages) {
            QCOMPARE(atFirstRequest.label, kChecking);
            QVERIFY(!atFirstRequest.listened);
            QCOMPARE(services_->http.requested.size(), std::size_t{2});
        }
        QVERIFY(!network.Listened());
        QVERIFY(!ProgressWindow());
        QCOMPARE(Listed(*form.ResultsWindow()),
                 file == kPages ? (QList<QPair<QString, QString>>{
                                      {u"A"_s, u"4"_s}, {u"B"_s, u"640"_s}, {u"F"_s, u"×"_s}})
                                : (QList<QPair<QString, QString>>{{u"F"_s, u"×"_s}}));
        QCOMPARE(form.Label12->text(), services_->clock.now);
    }

    // Never online: once the limit has passed the pages are measured, and fail as they would.
    void after_the_limit_the_patrol_measures_without_the_network() {
        testing::RegisterHost host;
        host.AddTarget(u"A"_s, u"http://a.example/"_s);
        services_->network.state = State::Offline;
        const platform::Services services = services_->Get();
        patrol::PageProbes probes(services.http, services.folder);
        patrol::Patrol patrol(host, services, probes, 300ms);
        Seen during;
        QTimer::singleShot(100, this, [&] { during = Look(*services_); });

        const patrol::PatrolReport report = patrol.RunPatrol();
        QCOMPARE(during.label, kWaiting);
        QCOMPARE(during.requests, std::size_t{0});
        QCOMPARE(services_->http.requested, std::vector<std::string>{"http://a.example/"});
        QVERIFY(report.completed);
        QCOMPARE(report.entries.size(), std::size_t{1});
        QCOMPARE(report.entries[0].size, 4);
        QVERIFY(!services_->network.Listened());
    }

    void stopping_the_wait_measures_and_stores_nothing_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("abort button") << false;
        QTest::newRow("close box") << true;
    }
    void stopping_the_wait_measures_and_stores_nothing() {
        QFETCH(bool, closeBox);
        // With "更新が無ければ終了" set: a stopped patrol still does not end the program.
        const QByteArray file = QByteArray(kPages).replace("check4=0", "check4=1");
        WriteBytes(services_->IniPath(), file);
        services_->network.state = State::Offline;
        QTimer::singleShot(50, this, [closeBox] {
            frmDisp* progress = ProgressWindow();
            QVERIFY(progress);
            closeBox ? (void)progress->close() : progress->Command1->click();
        });
        frmPagol& form = Start();
        QCOMPARE(services_->messages.shown, QStringList{u"調査を中止しました"_s});
        QVERIFY(services_->http.requested.empty());
        QCOMPARE(form.ResultsWindow()->ListView1->Count(), 0);
        QVERIFY(!form.ResultsWindow()->isVisible());
        QCOMPARE(services_->exit.ends, 0);
        QCOMPARE(form.Label12->text(), QString());
        QCOMPARE(ReadBytes(services_->IniPath()), file);
        QVERIFY(!ProgressWindow());
        QVERIFY(!services_->network.Listened());
    }

    void ending_during_the_wait_ends_at_once_and_saves_data() {
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<bool>("sessionEnd");
        QTest::newRow("session end, patrol at start") << true << true;
        QTest::newRow("session end, manual patrol") << false << true;
        QTest::newRow("main window closed, manual patrol") << false << false;
    }
    void ending_during_the_wait_ends_at_once_and_saves() {
        QFETCH(bool, atStart);
        QFETCH(bool, sessionEnd);
        WriteBytes(services_->IniPath(), kPages);
        const auto offline = [this] {
            services_->network.state = State::Offline;
            services_->http.requested.clear();
            services_->messages.shown.clear();
        };
        if (atStart) offline();
        QTimer::singleShot(50, this, [&] {
            QVERIFY(ProgressWindow());
            sessionEnd ? form_->EndSession() : (void)form_->close();
        });
        // At once: the patrol has unwound long before the limit.
        bool stillWaiting = false;
        QTimer late;
        late.setSingleShot(true);
        connect(&late, &QTimer::timeout, this, [&] { stillWaiting = true; });
        late.start(1000);
        frmPagol& form = Start();
        if (!atStart) {
            offline();
            form.Command5->click();
        }
        QVERIFY(!stillWaiting);
        QVERIFY(services_->http.requested.empty());
        QCOMPARE(services_->exit.ends, sessionEnd ? 1 : 0);
        if (!sessionEnd) QVERIFY(!form.isVisible());  // the double of the end leaves it shown
        QVERIFY(services_->messages.shown.isEmpty());
        QVERIFY(ReadBytes(services_->IniPath()).contains("[Pos]"));  // saved as at every close
        QVERIFY(!ProgressWindow());
    }

    // The real program at login before the network: NetworkManager says
    // disconnected, and no page is asked for until it says connected, or the
    // session ends, which saves and ends the program at once.
    void the_program_waits_for_network_manager_data() {
        QTest::addColumn<bool>("online");
        QTest::newRow("then online: measured, nothing changed, ended by itself") << true;
        QTest::newRow("the session ends meanwhile") << false;
    }
    void the_program_waits_for_network_manager() {
        QFETCH(bool, online);
        testing::FakeNetworkManager manager;
        manager.Start(20);  // disconnected
        testing::LoopbackServer server;
        server.SetRoute("/a", testing::Route{.body = "aaaa"});
        const QByteArray file =
            QByteArray(kNothingFetched)
                .replace("ftp://f.example/", QByteArray::fromStdString(server.Url("/a")))
                .replace("size_1=5", "size_1=4") +
            "[Past]\r\ncheck4=1\r\nlabel10=2026/12/01 8:00:00\r\n";
        WriteBytes(services_->IniPath(), file);
        const QString program = testing::CopyProgramInto(
            qEnvironmentVariable("PAGOLIN_BUILD_DIR") + u"/Pagolin"_s, services_->Dir());
        testing::ChildProcess child(program, {},
                                    {{"DBUS_SYSTEM_BUS_ADDRESS", manager.BusAddress().data()}});
        // Its start is over, and it waits.
        QVERIFY(child.WaitUntilIdle(SIGTERM, 300ms, 20s));
        QCOMPARE(server.TotalRequests(), std::size_t{0});
        online ? manager.Set(70) : child.Signal(SIGTERM);
        const testing::ChildEnd end = child.Wait(20s);
        QVERIFY(end.ended && end.exited);
        QCOMPARE(end.exitCode, 0);
        QCOMPARE(server.TotalRequests(), online ? std::size_t{1} : std::size_t{0});
        const QByteArray saved = ReadBytes(services_->IniPath());
        if (online) {
            QCOMPARE(saved, file);  // ended by itself: nothing written
        } else {
            QVERIFY(saved.contains("[Pos]"));  // saved as at every close
        }
    }

    // Only the patrol waits: a double-click and the dialog's test measure at once, offline or not.
    void a_single_measurement_does_not_wait_data() {
        QTest::addColumn<bool>("dialog");
        QTest::newRow("double-click") << false;
        QTest::newRow("the dialog's test") << true;
    }
    void a_single_measurement_does_not_wait() {
        QFETCH(bool, dialog);
        WriteBytes(services_->IniPath(), QByteArray(kPages).replace("check_1=1", "check_1=0"));
        frmPagol& form = Start();
        services_->network.state = State::Offline;
        services_->network.asked = 0;
        services_->http.requested.clear();
        QString measured;
        if (dialog) {
            QTimer::singleShot(0, this, [&] {
                auto* set = qobject_cast<frmSet*>(QApplication::activeModalWidget());
                QVERIFY(set);
                set->Text1->SetText(u"http://a.example/"_s);
                set->Option1[1]->click();  // "String"
                set->Command2->setEnabled(true);
                set->Command2->click();
                measured = set->Label2->text();
                set->reject();
            });
            form.Command1->click();  // "追加"
        } else {
            form.ListView1->Select(1);
            emit form.ListView1->Click();
            emit form.ListView1->DblClick();
            measured = QString::number(siteregister::RowCells(*form.ListView1).Size(1));
        }
        QCOMPARE(services_->http.requested, std::vector<std::string>{"http://a.example/"});
        QCOMPARE(measured, u"4"_s);
        QCOMPARE(services_->network.asked, 0);
    }
};

QTEST_MAIN(TestNetworkWait)
#include "tst_network_wait.moc"

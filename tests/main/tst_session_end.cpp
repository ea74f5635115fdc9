// The end of the desktop session: the program saves as its close does and
// ends, at once when idle, after the patrol has unwound when one runs; and the
// real program does so on each termination signal.
#include "main/frmPagol.h"
#include "sitedialog/frmSet.h"
#include "support/ChildProcess.h"
#include "support/HostileMarkup.h"
#include "support/LoopbackServer.h"
#include "support/MainWindowTest.h"
#include "support/TestServices.h"

#include <QDialog>
#include <QtTest>

#include <csignal>
#include <string>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

// One target that measures 0 without a request ("ftp:"), so the patrol at
// start lists it and opens no box; one row that is no target.
const QByteArray kRegister =
    "; kept\r\n"
    "[List]\r\ncount=2\r\n"
    "name_1=a\r\nurl_1=ftp://a.example/\r\ncheck_1=1\r\nmode_1=03\r\nsize_1=5\r\n"
    "name_2=b\r\nurl_2=http://b.example/\r\ncheck_2=0\r\nmode_2=2\r\nsize_2=7kB\r\n"
    "[Past]\r\ncheck4=0\r\nlabel10=2026/12/01 8:00:00\r\n"
    "[Other]\r\nkept=1\r\n";

// What a close of the window after the patrol at start writes.
const QByteArray kClosed =
    "; kept\r\n"
    "[List]\r\ncount=2\r\n"
    "name_1=a\r\nurl_1=ftp://a.example/\r\ncheck_1=1\r\nmode_1=3\r\nsize_1=5\r\n"
    "name_2=b\r\nurl_2=http://b.example/\r\ncheck_2=0\r\nmode_2=2\r\nsize_2=7\r\n"
    "[Past]\r\ncheck4=0\r\nlabel10=2026/12/20 9:05:03\r\ncheck2=0\r\ncheck3=0\r\n"
    "[Other]\r\nkept=1\r\n"
    "[Pos]\r\nleft=4005\r\ntop=2205\r\n"
    "[Result]\r\nleft=4005\r\ntop=2205\r\ncheck1=1\r\nwindowstate=0\r\n";

}  // namespace

class TestSessionEnd : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        WriteBytes(services_->IniPath(), kRegister);
    }
    void cleanup() { ClearServices(); }

    void idle_saves_as_a_close_and_ends_once() {
        frmPagol& form = Start();
        QCOMPARE(services_->exit.ends, 0);
        form.EndSession();
        QCOMPARE(services_->exit.ends, 1);
        QCOMPARE(ReadBytes(services_->IniPath()), kClosed);
        QVERIFY(services_->files.deleted.contains(services_->FilePath(u"Temp.dat"_s)));

        // A second request neither saves nor ends again.
        WriteBytes(services_->IniPath(), kRegister);
        form.EndSession();
        QCOMPARE(services_->exit.ends, 1);
        QCOMPARE(ReadBytes(services_->IniPath()), kRegister);
    }

    void after_a_close_it_only_ends() {
        frmPagol& form = Start();
        form.close();
        QCOMPARE(ReadBytes(services_->IniPath()), kClosed);
        WriteBytes(services_->IniPath(), kRegister);  // what another program wrote since
        form.EndSession();
        QCOMPARE(services_->exit.ends, 1);
        QCOMPARE(ReadBytes(services_->IniPath()), kRegister);
    }

    void an_open_modal_dialog_does_not_hold_the_end_back() {
        frmPagol& form = Start();
        QDialog dialog(&form);
        int endsWhileOpen = -1;
        QByteArray fileWhileOpen;
        QTimer::singleShot(0, &dialog, [&] {
            form.EndSession();
            endsWhileOpen = services_->exit.ends;
            fileWhileOpen = ReadBytes(services_->IniPath());
            dialog.reject();
        });
        dialog.exec();
        QCOMPARE(endsWhileOpen, 1);
        QCOMPARE(fileWhileOpen, kClosed);
    }

    // The patrol at start and the one the button starts: each is cancelled, and
    // the save and the end follow once it has unwound.
    void during_a_patrol_cancels_it_and_saves_after_it_unwound_data() {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("patrol at start") << true;
        QTest::newRow("manual patrol") << false;
    }
    void during_a_patrol_cancels_it_and_saves_after_it_unwound() {
        QFETCH(bool, atStart);
        const QByteArray file = QByteArray(kRegister).replace("ftp://a.example/", "http://hang/");
        WriteBytes(services_->IniPath(), file);
        services_->http.pages["http://hang/"].hangs = atStart;
        if (!atStart) Start();
        services_->http.pages["http://hang/"].hangs = true;

        int endsDuring = -1;
        QByteArray fileDuring;
        bool stillRequested = false;
        QTimer::singleShot(50, this, [&] {
            stillRequested = services_->http.requested.back() == "http://hang/";
            form_->EndSession();
            form_->EndSession();
            endsDuring = services_->exit.ends;
            fileDuring = ReadBytes(services_->IniPath());
        });
        if (atStart) {
            QVERIFY(!Start().isVisible());  // the end came during the load steps
        } else {
            form_->Command5->click();
        }
        QVERIFY(stillRequested);
        QCOMPARE(endsDuring, 0);
        QCOMPARE(fileDuring, file);  // nothing written while the patrol still ran
        QCOMPARE(services_->exit.ends, 1);
        // Saved as a close during the patrol saves: no completed patrol, so no time.
        const QByteArray saved = ReadBytes(services_->IniPath());
        QVERIFY(saved.contains("[Pos]\r\nleft=4005\r\ntop=2205\r\n"));
        QVERIFY(saved.contains("url_1=http://hang/\r\ncheck_1=1\r\nmode_1=3\r\n"));
        QVERIFY(saved.contains("size_2=7\r\n"));
        QVERIFY(saved.contains(atStart ? "label10=\r\n" : "label10=2026/12/20 9:05:03\r\n"));
        QVERIFY(saved.contains("[Other]\r\nkept=1\r\n"));
    }

    // A box open inside the patrol (its transfers stopped, say) waits for an
    // answer; the patrol cannot unwind past it, so the end comes at once.
    void a_box_open_inside_a_patrol_does_not_hold_the_end_back() {
        WriteBytes(services_->IniPath(),
                   QByteArray(kRegister).replace("ftp://a.example/", "http://hang/"));
        services_->http.pages["http://hang/"].hangs = true;
        int endsWhileOpen = -1;
        QTimer::singleShot(50, this, [&] {
            QDialog box;
            QTimer::singleShot(0, &box, [&] {
                form_->EndSession();
                endsWhileOpen = services_->exit.ends;
                box.reject();
            });
            box.exec();
        });
        Start();
        QCOMPARE(endsWhileOpen, 1);
        QCOMPARE(services_->exit.ends, 1);  // and not again when the patrol unwound
        QVERIFY(ReadBytes(services_->IniPath()).contains("[Pos]\r\nleft=4005\r\ntop=2205\r\n"));
    }

    // A double-click's measurement of a page that drips a byte a second: the
    // window goes on taking events, and the end of the session cancels the
    // transfer at once, then saves; the row keeps its size.
    void during_a_double_click_cancels_the_measurement_at_once_and_saves() {
        testing::LoopbackServer server;
        server.SetRoute("/drip",
                        testing::Route{.body = std::string(600, 'd'), .dripInterval = 1000ms});
        const QByteArray file =
            QByteArray(kRegister).replace("http://b.example/", server.Url("/drip").c_str());
        WriteBytes(services_->IniPath(), file);
        platform::CurlHttp http("Pagolin/test");
        frmPagol& form = Start(&http);
        form.ListView1->Select(2);
        int ticks = 0;
        int endsDuring = -1;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] {
            ++ticks;
            if (server.Requests("/drip") == 0 || endsDuring >= 0) return;
            form.EndSession();
            endsDuring = services_->exit.ends;  // the transfer unwinds first
        });
        ticker.start(10);
        emit form.ListView1->DblClick();
        ticker.stop();
        QVERIFY(ticks > 0);
        QCOMPARE(endsDuring, 0);
        QCOMPARE(services_->exit.ends, 1);
        const QByteArray saved = ReadBytes(services_->IniPath());
        QVERIFY(saved.contains("[Pos]\r\nleft=4005\r\ntop=2205\r\n"));
        QVERIFY(saved.contains("check_2=0\r\nmode_2=2\r\nsize_2=7\r\n"));
    }

    // The dialog's test: the dialog is modal, so the end comes at once; it
    // closes the dialog, which ends the test's transfer.
    void during_the_dialogs_test_ends_at_once_and_ends_the_test() {
        Start();
        services_->http.pages["http://b.example/"].hangs = true;
        services_->browsers.windows = {{u"http://b.example/"_s, 1}};
        int endsDuring = -1;
        QByteArray fileDuring;
        QTimer::singleShot(0, form_.get(), [&] {
            auto* dialog = qobject_cast<frmSet*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->Command1->click();
            dialog->Option1[0]->click();  // a measurement, then the title
            QTimer::singleShot(0, form_.get(), [&] {
                form_->EndSession();
                endsDuring = services_->exit.ends;
                fileDuring = ReadBytes(services_->IniPath());
            });
            dialog->Command2->click();
        });
        form_->Command1->click();
        QCOMPARE(endsDuring, 1);
        QCOMPARE(fileDuring, kClosed);
        QCOMPARE(services_->http.requested, std::vector<std::string>{"http://b.example/"});
        QCOMPARE(form_->ListView1->Count(), 2);  // nothing handed back
    }

    // The real program, on each signal the end of a session may bring.
    void the_program_saves_and_exits_0_on_a_termination_signal_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void the_program_saves_and_exits_0_on_a_termination_signal() {
        QFETCH(int, signal);
        const QString program = testing::CopyProgramInto(
            qEnvironmentVariable("PAGOLIN_BUILD_DIR") + "/Pagolin", services_->Dir());
        // Not ignored from the start, whatever this test inherited (a background job ignores
        // SIGINT).
        const auto before = std::signal(signal, SIG_DFL);
        testing::ChildProcess child(program);
        std::signal(signal, before);
        // Until the load steps and the patrol at start are over.
        QVERIFY(child.WaitUntilIdle(signal, 200ms, 20s));
        child.Signal(signal);
        const testing::ChildEnd end = child.Wait(10s);
        QVERIFY(end.ended);
        QVERIFY(end.exited);
        QCOMPARE(end.exitCode, 0);
        QByteArray expected = kClosed;
        const QByteArray saved = ReadBytes(services_->IniPath());
        // The window manager decides where the windows end up, and the clock is real.
        for (const QByteArray& line : saved.split('\n')) {
            if (line.startsWith("left=") || line.startsWith("top=") ||
                line.startsWith("label10=")) {
                QVERIFY2(!line.startsWith("label10=") || line.size() > 10, line.constData());
                continue;
            }
            QVERIFY2(expected.contains(line + "\n"), line.constData());
        }
        QCOMPARE(saved.count('\n'), expected.count('\n'));
    }

    // The real program, its transfers over and the text of its pages still
    // being built on the text workers (pages of formatting elements of many
    // attributes, seconds of parsing each): the end of the session is answered
    // at once, the settings saved, without waiting for the text work.
    void the_program_ends_during_its_text_work() {
        const std::string heavy = testing::FormattingElementsOfManyAttributes(16u << 20);
        testing::LoopbackServer server;
        server.SetDefaultRoute(
            testing::Route{.headers = {{"Content-Type", "text/html"}}, .body = heavy});
        QByteArray file = "[List]\r\ncount=2\r\n";
        for (const int n : {1, 2}) {
            const QByteArray number = QByteArray::number(n);
            file += "name_" + number + "=p\r\nurl_" + number + "=" +
                    QByteArray::fromStdString(server.Url("/page" + std::to_string(n))) +
                    "\r\ncheck_" + number + "=1\r\nmode_" + number + "=2\r\nsize_" + number +
                    "=1\r\n";
        }
        WriteBytes(services_->IniPath(), file + "[Past]\r\ncheck4=0\r\n");
        const QString program = testing::CopyProgramInto(
            qEnvironmentVariable("PAGOLIN_BUILD_DIR") + "/Pagolin", services_->Dir());
        testing::ChildProcess child(
            program, {}, {{"XDG_CACHE_HOME", services_->FilePath(u"xdg-cache"_s).toStdString()}});
        QTRY_COMPARE_WITH_TIMEOUT(server.TotalRequests(), std::size_t{2}, 20000);
        QTest::qWait(500);  // the bodies are in; their texts take seconds more
        child.Signal(SIGTERM);
        const testing::ChildEnd end = child.Wait(10s);
        QVERIFY(end.ended);
        QVERIFY(end.exited);
        QCOMPARE(end.exitCode, 0);
        QVERIFY(ReadBytes(services_->IniPath()).contains("[Pos]\r\n"));
    }

    // Started under nohup, the program keeps ignoring the end of its terminal.
    void an_ignored_hangup_stays_ignored() {
        const QString program = testing::CopyProgramInto(
            qEnvironmentVariable("PAGOLIN_BUILD_DIR") + "/Pagolin", services_->Dir());
        const auto before = std::signal(SIGHUP, SIG_IGN);  // the child inherits it
        testing::ChildProcess child(program);
        std::signal(SIGHUP, before);
        QVERIFY(child.WaitUntilIdle(SIGTERM, 200ms, 20s));
        QVERIFY(!child.Catches(SIGHUP));
        child.Signal(SIGHUP);
        QVERIFY(!child.Wait(1s).ended);
        QCOMPARE(ReadBytes(services_->IniPath()), kRegister);
        child.Signal(SIGTERM);
        const testing::ChildEnd end = child.Wait(10s);
        QVERIFY(end.exited);
        QCOMPARE(end.exitCode, 0);
    }
};

QTEST_MAIN(TestSessionEnd)
#include "tst_session_end.moc"

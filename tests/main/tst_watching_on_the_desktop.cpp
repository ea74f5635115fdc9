// The real program on a display with a window manager, keeping watch with an
// interval of 30 minutes while its wall clock is moved on (libfaketime, as a
// suspend does): it patrols unseen, tells a notification server of its own
// bus, and the notice opens the results in front; without a server the results
// show but the focus stays where it was.
#include "support/ChildProcess.h"
#include "support/FakeNotificationServer.h"
#include "support/LoopbackServer.h"
#include "support/PrivateBus.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const char kFakeTime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

}  // namespace

class TestWatchingOnTheDesktop : public QObject {
    Q_OBJECT

private slots:
    void a_timed_patrol_tells_and_its_notice_opens_the_results_data() {
        QTest::addColumn<bool>("server");
        QTest::newRow("a notification server") << true;
        QTest::newRow("none") << false;
    }

    void a_timed_patrol_tells_and_its_notice_opens_the_results() {
        QFETCH(bool, server);
        testing::LoopbackServer pages;
        pages.SetRoute("/a", testing::Route{.body = "0123456789"});  // changed at start
        pages.SetRoute("/b", testing::Route{.body = "0123"});
        testing::TestServices folder;
        const QString program = testing::CopyProgramInto(
            qEnvironmentVariable("PAGOLIN_BUILD_DIR") + u"/Pagolin"_s, folder.Dir());
        testing::WriteBytes(folder.IniPath(),
                            "[List]\r\ncount=2\r\n"
                            "name_1=A\r\nurl_1=" +
                                QByteArray::fromStdString(pages.Url("/a")) +
                                "\r\ncheck_1=1\r\nmode_1=3\r\nsize_1=1\r\n"
                                "name_2=B\r\nurl_2=" +
                                QByteArray::fromStdString(pages.Url("/b")) +
                                "\r\ncheck_2=1\r\nmode_2=3\r\nsize_2=4\r\n"
                                "[Past]\r\ninterval=30\r\n[Result]\r\ncheck1=0\r\n");
        const QString offset = folder.FilePath(u"clock"_s);
        testing::WriteBytes(offset, "+0\n");

        testing::PrivateBus bus;
        std::unique_ptr<testing::FakeNotificationServer> notices;
        if (server)
            notices = std::make_unique<testing::FakeNotificationServer>(bus.Address(), true);
        const testing::XDisplay display;
        testing::ChildProcess::Environment environment =
            display.UserEnvironment(folder.Home(), folder.FilePath(u"runtime"_s));
        environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.Address().toStdString());
        environment.emplace_back("LD_PRELOAD", kFakeTime);
        environment.emplace_back("FAKETIME_TIMESTAMP_FILE", offset.toStdString());
        environment.emplace_back("FAKETIME_CACHE_DURATION", "1");
        environment.emplace_back("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        testing::ChildProcess pagolin(program, {}, environment);

        const std::uint32_t results = display.WaitForWindow("調査結果", 30s, pagolin.Pid());
        QVERIFY(results != 0);
        QTRY_COMPARE_WITH_TIMEOUT(display.ActiveWindow(), results, 10000);
        // Closed, the results give the main window back, which takes the focus.
        display.XdoTool({u"key"_s, u"alt+F4"_s});
        QTRY_COMPARE_WITH_TIMEOUT(display.WindowsTitled("Pagolin").size(), std::size_t{1}, 10000);
        const std::uint32_t main = display.WindowsTitled("Pagolin")[0];
        QTRY_COMPARE_WITH_TIMEOUT(display.ActiveWindow(), main, 10000);

        // B changes, and half an hour passes at once.
        pages.SetRoute("/b", testing::Route{.body = "012345"});
        const std::size_t before = pages.Requests("/b");
        testing::WriteBytes(offset, "+31m\n");
        QTRY_VERIFY_WITH_TIMEOUT(pages.Requests("/b") > before, 40000);
        if (server) {
            QTRY_COMPARE_WITH_TIMEOUT(notices->notices.size(), std::size_t{1}, 10000);
            // A was never opened: it is still changed.
            QCOMPARE(notices->notices[0].summary, u"2　件更新されたもようです"_s);
            QCOMPARE(notices->notices[0].body, u"A\nB"_s);
            QCOMPARE(display.ActiveWindow(), main);
            QVERIFY(display.WindowsTitled("調査結果").empty() ||
                    !display.IsViewable(display.WindowsTitled("調査結果")[0]));
            notices->Click(notices->notices[0].id, u"default"_s);
            const std::uint32_t shown = display.WaitForWindow("調査結果", 10s, pagolin.Pid());
            QVERIFY(shown != 0);
            QTRY_COMPARE_WITH_TIMEOUT(display.ActiveWindow(), shown, 10000);
        } else {
            const std::uint32_t shown = display.WaitForWindow("調査結果", 10s, pagolin.Pid());
            QVERIFY(shown != 0);
            QTest::qWait(500);
            QCOMPARE(display.ActiveWindow(), main);  // shown, but the focus stayed
        }
        pagolin.Signal(SIGTERM);
        QVERIFY(pagolin.Wait(10s).exited);
    }
};

QTEST_GUILESS_MAIN(TestWatchingOnTheDesktop)
#include "tst_watching_on_the_desktop.moc"

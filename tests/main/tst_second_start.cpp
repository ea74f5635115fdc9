// The real program started twice from one folder, on a display with a window
// manager: the second start brings the first one's minimized main window back
// and ends, with no window and no write of its own. The windows carry the
// class their launchers name.
#include "platform/DesktopEntries.h"
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class TestSecondStart : public QObject {
    Q_OBJECT

private slots:
    void a_second_start_raises_the_first_and_ends() {
        // One target that changed: the first start minimizes its main window and shows the results.
        testing::LoopbackServer server;
        server.SetRoute("/changed", testing::Route{.body = "0123456789"});
        testing::TestServices folder;
        const QString program = testing::CopyProgramInto(
            qEnvironmentVariable("PAGOLIN_BUILD_DIR") + u"/Pagolin"_s, folder.Dir());
        testing::WriteBytes(
            folder.IniPath(),
            testing::ListSection({{.name = "changed",
                                   .url = QByteArray::fromStdString(server.Url("/changed")),
                                   .mode = "3"}}) +
                // The pane off: its module is not copied.
                "[Result]\r\ncheck1=0\r\n");
        const testing::XDisplay display;
        testing::ChildProcess::Environment environment =
            display.UserEnvironment(folder.Home(), folder.FilePath(u"runtime"_s));
        // The program chooses its platform itself, as in a session: X, which DISPLAY names.
        for (auto& [name, value] : environment) {
            if (name == "QT_QPA_PLATFORM") value.clear();
        }
        testing::ChildProcess first(program, {}, environment);
        QVERIFY(display.WaitForWindow("調査結果", 30s, first.Pid()) != 0);
        // Shown minimized after the results, so never viewable by itself.
        QTRY_COMPARE_WITH_TIMEOUT(display.WindowsTitled("Pagolin").size(), std::size_t{1}, 10000);
        const std::uint32_t main = display.WindowsTitled("Pagolin")[0];
        QTRY_COMPARE_WITH_TIMEOUT(display.WmState(main), 3, 10000);
        // The class the entries' StartupWMClass names.
        const std::string wmClass = display.WmClass(main);
        QCOMPARE(QByteArray::fromStdString(wmClass.substr(wmClass.find('\0') + 1)),
                 QByteArray(platform::kWindowClass) + '\0');

        const QByteArray settings = testing::ReadBytes(folder.IniPath());
        testing::ChildProcess second(program, {}, environment);
        const testing::ChildEnd end = second.Wait(20s);
        QVERIFY(end.exited);
        QCOMPARE(end.exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(display.WmState(main), 1, 10000);
        QVERIFY(display.IsViewable(main));
        QTRY_COMPARE_WITH_TIMEOUT(display.ActiveWindow(), main, 10000);
        QCOMPARE(display.WindowsTitled("Pagolin"), std::vector<std::uint32_t>{main});
        QCOMPARE(testing::ReadBytes(folder.IniPath()), settings);

        first.Signal(SIGTERM);
        QVERIFY(first.Wait(10s).exited);
    }
};

QTEST_GUILESS_MAIN(TestSecondStart)
#include "tst_second_start.moc"

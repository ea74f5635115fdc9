// The real program copied alone, without the browser pane's module, on a
// display with a window manager: it says once why the pane cannot be had,
// and a double-click on a result then opens the page in the default browser
// (a stand-in for xdg-open, first on PATH) and stores its size.
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The windows titled so that a user sees.
std::vector<std::uint32_t> Shown(const testing::XDisplay& display, const std::string& title) {
    std::vector<std::uint32_t> shown;
    for (const std::uint32_t window : display.WindowsTitled(title)) {
        if (display.IsViewable(window)) shown.push_back(window);
    }
    return shown;
}

void Click(const testing::XDisplay& display, QPoint at, int times = 1) {
    display.XdoTool({u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s,
                     u"--repeat"_s, QString::number(times), u"--delay"_s, u"80"_s, u"1"_s});
}

// The colour the screen shows at a point, as 0xRRGGBB.
QRgb ScreenPixel(const testing::XDisplay& display, QPoint at) {
    QTemporaryDir dir;
    const QString file = dir.filePath(u"screen.png"_s);
    if (!display.Screenshot(file)) return 0;
    return QImage(file).pixel(at) & 0xffffff;
}

}  // namespace

class TestPaneWithoutModule : public QObject {
    Q_OBJECT

private slots:
    void the_pane_says_why_once_and_the_default_browser_opens_the_page() {
        testing::LoopbackServer server;
        server.SetRoute("/changed", testing::Route{.body = "0123456789"});
        const QString url = QString::fromStdString(server.Url("/changed"));

        testing::TestServices folder;
        const QString program = testing::CopyProgramInto(
            qEnvironmentVariable("PAGOLIN_BUILD_DIR") + u"/Pagolin"_s, folder.Dir());
        QVERIFY(!QFile::exists(folder.FilePath(u"libpagolin_webengine.so"_s)));
        // One target measured by its "Content-length", stored with another size.
        testing::WriteBytes(
            folder.IniPath(),
            testing::ListSection({{.name = "changed", .url = url.toUtf8(), .mode = "3"}}));
        const testing::FakeXdgOpen xdgOpen;
        const testing::XDisplay display;
        testing::ChildProcess::Environment environment =
            display.UserEnvironment(folder.Home(), folder.FilePath(u"runtime"_s));
        environment.emplace_back("PATH", xdgOpen.Path().toStdString());
        testing::ChildProcess child(program, {}, environment);

        // The results window brings the pane, which brings the message.
        const std::uint32_t results = display.WaitForWindow("調査結果", 30s, child.Pid());
        QVERIFY(results != 0);
        const std::uint32_t message = display.WaitForWindow("Pagolin", 30s, child.Pid());
        QVERIFY(message != 0);
        QCOMPARE(Shown(display, "Pagolin"), std::vector<std::uint32_t>{message});
        // "OK"; a box just mapped may not take a click yet.
        const QPoint ok = display.Geometry(message).bottomRight() - QPoint(50, 22);
        for (int attempt = 0; attempt < 20 && display.IsViewable(message); ++attempt) {
            Click(display, ok);
            QTest::qWait(250);
        }
        QVERIFY(!display.IsViewable(message));
        // The first row of the results list, below its header: a click selects
        // it (once the selection shows, the window takes clicks), a double-click opens it.
        const QPoint row = display.Geometry(results).topLeft() + QPoint(150, 58);
        for (int attempt = 0; attempt < 20 && ScreenPixel(display, row) == 0xffffff; ++attempt) {
            Click(display, row);
            QTest::qWait(250);
        }
        QVERIFY(ScreenPixel(display, row) != 0xffffff);
        Click(display, row, 2);

        QTRY_COMPARE_WITH_TIMEOUT(xdgOpen.Calls(), url.toUtf8() + "\n", 10000);
        QTRY_VERIFY_WITH_TIMEOUT(testing::ReadBytes(folder.IniPath()).contains("size_1=10\r\n"),
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(display.WmState(results), 3, 10000);  // as with the pane off
        QTest::qWait(500);
        QVERIFY(Shown(display, "Pagolin").empty());  // said once

        child.Signal(SIGTERM);
        const testing::ChildEnd end = child.Wait(10s);
        QVERIFY(end.exited);
        QCOMPARE(end.exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(TestPaneWithoutModule)
#include "tst_pane_without_module.moc"

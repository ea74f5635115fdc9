// The real program on a display with a window manager, driven by real input,
// while its transfers run: a window closed during a manual patrol, and the end
// of the session during a double-click's measurement.
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QDir>
#include <QtTest>

#include <csignal>
#include <thread>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::ReadBytes;
using testing::Route;
using testing::WriteBytes;

namespace {

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 20s) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

testing::StoredEntry Row(const std::string& name, const std::string& url, int flag, int size) {
    return {QByteArray::fromStdString(name), QByteArray::fromStdString(url),
            QByteArray::number(flag), "2", QByteArray::number(size)};
}

}  // namespace

class TestTransfersOnTheDesktop : public QObject {
    Q_OBJECT

private slots:
    void init() {
        display_ = std::make_unique<testing::XDisplay>();
        server_ = std::make_unique<testing::LoopbackServer>();
        // "A" has changed since it was stored: every patrol lists it.
        server_->SetRoute("/a", Route{.body = "aaaa"});
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir(folder_->path()).mkpath(u"home/bin"_s));
        // The default browser opens nothing here.
        WriteBytes(folder_->filePath(u"home/bin/xdg-open"_s), "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(folder_->filePath(u"home/bin/xdg-open"_s),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    void cleanup() {
        program_.reset();
        server_.reset();
        display_.reset();
        folder_.reset();
    }

    // After a start-up patrol that found a change, the user restores the main
    // window beside the results window, deletes an entry, starts "手動巡回" and
    // closes the results window while a slow page is still fetched; the patrol
    // then finds a change. It shows it in a results window, and the deleted
    // entry stays deleted when the program closes.
    void closing_the_results_window_during_a_manual_patrol() {
        server_->SetRoute("/slow", Route{.body = "same"});
        StartWith({Row("A", server_->Url("/a"), 1, 1), Row("S", server_->Url("/slow"), 1, 4),
                   Row("C", "http://c.example/", 0, 3)});
        const std::uint32_t results = ResultsWindowShown();
        QVERIFY(results != 0);
        const std::uint32_t main = RestoreMainWindow();
        QVERIFY(main != 0);

        // "削除" on the last entry, answered Yes.
        ClickInMainWindow(main, 60, kFirstRowCentre);
        display_->XdoTool({u"key"_s, u"End"_s});
        ClickInMainWindow(main, 32, 68);
        QVERIFY(WaitFor([&] { return OtherWindowTitled("Pagolin", main) != 0; }));
        display_->XdoTool({u"key"_s, u"Return"_s});
        QVERIFY(WaitFor([&] { return OtherWindowTitled("Pagolin", main) == 0; }));

        server_->SetRoute("/slow", Route{.body = "changed", .delay = 5000ms});
        ClickInMainWindow(main, 216, 68);  // "手動巡回"
        QVERIFY(WaitFor([&] { return server_->Requests("/slow") == 2; }));
        CloseWindow(results);
        QVERIFY(WaitFor([&] { return !display_->IsViewable(results); }));
        QVERIFY(WaitFor([&] { return display_->IsViewable(main); }));  // shown again

        // The patrol ends with its results in a window of their own.
        std::uint32_t next = 0;
        QVERIFY(WaitFor([&] {
            next = ResultsWindowShown(0ms);
            return next != 0 || program_->Wait(0ms).ended;
        }));
        QVERIFY2(!program_->Wait(0ms).ended, "the program ended during the patrol");
        QVERIFY(WaitFor([&] { return !display_->IsViewable(main); }));  // hidden while it shows

        CloseWindow(next);
        QVERIFY(WaitFor([&] { return display_->IsViewable(main); }));
        CloseWindow(main);
        const testing::ChildEnd end = program_->Wait(20s);
        QVERIFY(end.ended);
        QVERIFY(end.exited);
        QCOMPARE(end.exitCode, 0);
        const QByteArray saved = ReadBytes(IniPath());
        QVERIFY(saved.contains("count=2\r\n"));
        QVERIFY(saved.contains("name_2=S\r\n"));
    }

    // A double-click measures a page that drips a byte a second; the end of
    // the session cancels the measurement at once and saves.
    void the_session_ends_at_once_during_a_double_click() {
        server_->SetRoute("/drip", Route{.body = std::string(600, 'd'), .dripInterval = 1000ms});
        StartWith({Row("D", server_->Url("/drip"), 0, 5), Row("A", server_->Url("/a"), 1, 1)});
        QVERIFY(ResultsWindowShown() != 0);
        const std::uint32_t main = RestoreMainWindow();
        QVERIFY(main != 0);

        const QString x = QString::number(display_->Geometry(main).x() + 60);
        const QString y = QString::number(display_->Geometry(main).y() + kFirstRowCentre);
        display_->XdoTool({u"mousemove"_s, x, y, u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s,
                           u"100"_s, u"1"_s});
        QVERIFY(WaitFor([&] { return server_->Requests("/drip") == 1; }));
        program_->Signal(SIGTERM);
        const testing::ChildEnd end = program_->Wait(10s);
        QVERIFY(end.ended);
        QVERIFY(end.exited);
        QCOMPARE(end.exitCode, 0);
        const QByteArray saved = ReadBytes(IniPath());
        QVERIFY(saved.contains("[Pos]"));
        QVERIFY(saved.contains("size_1=5\r\n"));  // the cancelled measurement stored nothing
    }

private:
    QString IniPath() const { return folder_->filePath(u"iniPGL.ini"_s); }

    void StartWith(const std::vector<testing::StoredEntry>& rows) {
        // The main window on the left, the results window beside it, its pane off
        // (the program runs without the pane's module here).
        WriteBytes(IniPath(),
                   "[Pos]\r\nleft=1500\r\ntop=1500\r\n[Result]\r\nleft=9000\r\ntop=1500\r\n"
                   "check1=0\r\n" +
                       testing::ListSection(rows));
        const QString program = testing::CopyProgramInto(
            qEnvironmentVariable("PAGOLIN_BUILD_DIR") + "/Pagolin", folder_->path());
        testing::ChildProcess::Environment environment = display_->Environment();
        const std::string home = folder_->filePath(u"home"_s).toStdString();
        environment.insert(environment.end(),
                           {{"HOME", home},
                            {"XDG_CONFIG_HOME", home + "/.config"},
                            {"XDG_DATA_HOME", home + "/.local/share"},
                            {"XDG_CACHE_HOME", home + "/.cache"},
                            {"PATH", home + "/bin:" + qEnvironmentVariable("PATH").toStdString()}});
        program_ = std::make_unique<testing::ChildProcess>(program, QStringList{}, environment);
    }

    std::uint32_t ResultsWindowShown(std::chrono::milliseconds limit = 20s) const {
        return display_->WaitForWindow("調査結果", limit, program_->Pid());
    }

    // The main window, minimized by the patrol at start, restored from the task bar.
    std::uint32_t RestoreMainWindow() const {
        std::uint32_t main = 0;
        WaitFor([&] {
            for (const std::uint32_t window : display_->WindowsTitled("Pagolin")) {
                if (display_->WmState(window) == 3) main = window;
            }
            return main != 0;
        });
        if (main == 0) return 0;
        display_->XdoTool({u"windowactivate"_s, QString::number(main)});
        return WaitFor([&] { return display_->IsViewable(main); }) && Settled(main) ? main : 0;
    }

    // The manager places a restored window again: until it stays put, clicks miss.
    bool Settled(std::uint32_t window) const {
        QRect before;
        int still = 0;
        return WaitFor([&] {
            const QRect now = display_->Geometry(window);
            still = now == before ? still + 1 : 0;
            before = now;
            return still >= 5;
        });
    }

    std::uint32_t OtherWindowTitled(const std::string& title, std::uint32_t besides) const {
        for (const std::uint32_t window : display_->WindowsTitled(title)) {
            if (window != besides && display_->IsViewable(window)) return window;
        }
        return 0;
    }

    void ClickInMainWindow(std::uint32_t main, int x, int y) const {
        const QRect at = display_->Geometry(main);
        display_->XdoTool({u"mousemove"_s, QString::number(at.x() + x), QString::number(at.y() + y),
                           u"click"_s, u"1"_s});
    }

    // As the user does: the window manager's close of the active window.
    void CloseWindow(std::uint32_t window) const {
        display_->XdoTool({u"windowactivate"_s, u"--sync"_s, QString::number(window)});
        display_->XdoTool({u"key"_s, u"alt+F4"_s});
    }

    // The first register row, from the top of the window's inside: the list
    // begins at 104 pixels, under a header of some 17.
    static constexpr int kFirstRowCentre = 127;

    std::unique_ptr<testing::XDisplay> display_;
    std::unique_ptr<testing::LoopbackServer> server_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<testing::ChildProcess> program_;
};

QTEST_GUILESS_MAIN(TestTransfersOnTheDesktop)
#include "tst_transfers_on_the_desktop.moc"

// The real program on a display with a window manager, driven by real input,
// while its transfers run: a window closed during a manual patrol, and the end
// of the session during a double-click's measurement.
#include "support/DesktopProgram.h"
#include "support/LoopbackServer.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::ReadBytes;
using testing::Route;
using testing::WaitFor;

namespace {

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
        program_ = std::make_unique<testing::DesktopProgram>(*display_);
    }
    void cleanup() {
        program_.reset();
        server_.reset();
        display_.reset();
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
            return next != 0 || program_->Process().Wait(0ms).ended;
        }));
        QVERIFY2(!program_->Process().Wait(0ms).ended, "the program ended during the patrol");
        QVERIFY(WaitFor([&] { return !display_->IsViewable(main); }));  // hidden while it shows

        CloseWindow(next);
        QVERIFY(WaitFor([&] { return display_->IsViewable(main); }));
        CloseWindow(main);
        const testing::ChildEnd end = program_->Process().Wait(20s);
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
        program_->Process().Signal(SIGTERM);
        const testing::ChildEnd end = program_->Process().Wait(10s);
        QVERIFY(end.ended);
        QVERIFY(end.exited);
        QCOMPARE(end.exitCode, 0);
        const QByteArray saved = ReadBytes(IniPath());
        QVERIFY(saved.contains("[Pos]"));
        QVERIFY(saved.contains("size_1=5\r\n"));  // the cancelled measurement stored nothing
    }

private:
    QString IniPath() const { return program_->IniPath(); }

    void StartWith(const std::vector<testing::StoredEntry>& rows) {
        // The main window on the left, the results window beside it, its pane off
        // (the program runs without the pane's module here).
        program_->Start(
            "[Pos]\r\nleft=1500\r\ntop=1500\r\n[Result]\r\nleft=9000\r\ntop=1500\r\n"
            "check1=0\r\n" +
            testing::ListSection(rows));
    }

    std::uint32_t ResultsWindowShown(std::chrono::milliseconds limit = 20s) const {
        return display_->WaitForWindow("調査結果", limit, program_->Process().Pid());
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
        return WaitFor([&] { return display_->IsViewable(main); }) && program_->Settled(main) ? main
                                                                                              : 0;
    }

    std::uint32_t OtherWindowTitled(const std::string& title, std::uint32_t besides) const {
        for (const std::uint32_t window : display_->WindowsTitled(title)) {
            if (window != besides && display_->IsViewable(window)) return window;
        }
        return 0;
    }

    void ClickInMainWindow(std::uint32_t main, int x, int y) const {
        program_->ClickIn(main, x, y);
    }
    void CloseWindow(std::uint32_t window) const { program_->CloseWindow(window); }

    // The first register row, from the top of the window's inside: the list
    // begins at 104 pixels, under a header of some 17.
    static constexpr int kFirstRowCentre = 127;

    std::unique_ptr<testing::XDisplay> display_;
    std::unique_ptr<testing::LoopbackServer> server_;
    std::unique_ptr<testing::DesktopProgram> program_;
};

QTEST_GUILESS_MAIN(TestTransfersOnTheDesktop)
#include "tst_transfers_on_the_desktop.moc"

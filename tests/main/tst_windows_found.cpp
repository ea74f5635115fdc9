// The real program on a display with a window manager: its windows stay where
// the user finds them. The main window stays on top for the whole run, a
// results window stored minimized opens normal, and message boxes stand over
// the window they belong to.
#include "support/DesktopProgram.h"
#include "support/LoopbackServer.h"
#include "support/XDisplay.h"

#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::Route;
using testing::WaitFor;

namespace {

// How far apart the centres of two windows are.
int Apart(const QRect& one, const QRect& other) {
    return (one.center() - other.center()).manhattanLength();
}

}  // namespace

class TestWindowsFound : public QObject {
    Q_OBJECT

private slots:
    void init() {
        display_ = std::make_unique<testing::XDisplay>();
        server_ = std::make_unique<testing::LoopbackServer>();
        // Changed since its size was stored: every patrol lists it.
        server_->SetRoute("/a", Route{.body = "aaaa"});
        program_ = std::make_unique<testing::DesktopProgram>(*display_);
    }
    void cleanup() {
        program_.reset();
        server_.reset();
        display_.reset();
    }

    // After the results of a start and of a "手動巡回" were closed, the main
    // window is still kept above the others.
    void the_main_window_stays_on_top_for_the_whole_run() {
        StartWith(ChangedRow());
        std::uint32_t results = ResultsWindow();
        QVERIFY(results != 0);
        program_->CloseWindow(results);
        const std::uint32_t main = MainWindowShown();
        QVERIFY(main != 0);
        QVERIFY(WaitFor([&] { return display_->HasNetWmState(main, "_NET_WM_STATE_ABOVE"); }));

        program_->ClickIn(main, 216, 68);  // "手動巡回"
        QVERIFY(WaitFor([&] {
            results = ResultsWindow(0ms);
            return results != 0;
        }));
        program_->CloseWindow(results);
        QVERIFY(WaitFor([&] { return display_->IsViewable(main); }));
        QVERIFY(program_->Settled(main));
        QVERIFY(display_->HasNetWmState(main, "_NET_WM_STATE_ABOVE"));
    }

    void a_results_window_stored_minimized_opens_normal() {
        StartWith(ChangedRow(), "windowstate=1\r\n");
        const std::uint32_t results = ResultsWindow();
        QVERIFY(results != 0);
        QVERIFY(program_->Settled(results));
        QCOMPARE(display_->WmState(results), 1);
        QVERIFY(display_->IsViewable(results));
    }

    // "更新は無いようです" comes while the main window is not shown yet, over
    // the progress window in the screen's corner: it stands over the main window.
    void the_box_of_a_patrol_stands_over_the_main_window() {
        StartWith("name_1=B\r\nurl_1=http://b.example/\r\ncheck_1=0\r\nmode_1=2\r\nsize_1=1\r\n");
        std::uint32_t box = 0;
        QVERIFY(WaitFor([&] {
            box = display_->WaitForWindow("Pagolin", 0ms, program_->Process().Pid());
            return box != 0;
        }));
        QVERIFY(program_->Settled(box));
        const QRect boxPlace = display_->FrameGeometry(box);
        Answer(box);
        QVERIFY(!display_->IsViewable(box));
        const std::uint32_t main = MainWindowShown();
        QVERIFY(main != 0 && main != box);
        const QRect mainPlace = display_->FrameGeometry(main);
        QVERIFY2(Apart(boxPlace, mainPlace) < 40,
                 qPrintable(u"box %1,%2 %3x%4; main window %5,%6 %7x%8"_s.arg(boxPlace.x())
                                .arg(boxPlace.y())
                                .arg(boxPlace.width())
                                .arg(boxPlace.height())
                                .arg(mainPlace.x())
                                .arg(mainPlace.y())
                                .arg(mainPlace.width())
                                .arg(mainPlace.height())));
    }

private:
    QByteArray ChangedRow() const {
        return "name_1=A\r\nurl_1=" + QByteArray::fromStdString(server_->Url("/a")) +
               "\r\ncheck_1=1\r\nmode_1=2\r\nsize_1=1\r\n";
    }

    // The main window far from the screen's middle and corner, where a box
    // centred on either would show; the results window at its right.
    void StartWith(const QByteArray& rows, const QByteArray& result = {}) {
        program_->Start(
            "[Pos]\r\nleft=3000\r\ntop=2250\r\n[Result]\r\nleft=9000\r\n"
            "top=1500\r\ncheck1=0\r\n" +
            result + "[List]\r\ncount=" + QByteArray::number(rows.count("name_")) + "\r\n" + rows);
    }

    std::uint32_t ResultsWindow(std::chrono::milliseconds limit = 20s) const {
        return display_->WaitForWindow("調査結果", limit, program_->Process().Pid());
    }

    // The program's window titled "Pagolin" once it is viewable and stays put.
    std::uint32_t MainWindowShown() const {
        std::uint32_t main = 0;
        WaitFor([&] {
            for (const std::uint32_t window : display_->WindowsTitled("Pagolin")) {
                if (display_->IsViewable(window)) main = window;
            }
            return main != 0;
        });
        return main != 0 && program_->Settled(main) ? main : 0;
    }

    // The box answered, as the user does: the key that presses its default button.
    void Answer(std::uint32_t box) const {
        for (int attempt = 0; attempt < 5 && display_->IsViewable(box); ++attempt) {
            display_->XdoTool({u"windowactivate"_s, u"--sync"_s, QString::number(box)});
            display_->XdoTool({u"key"_s, u"Return"_s});
            WaitFor([&] { return !display_->IsViewable(box); }, 2s);
        }
    }

    std::unique_ptr<testing::XDisplay> display_;
    std::unique_ptr<testing::LoopbackServer> server_;
    std::unique_ptr<testing::DesktopProgram> program_;
};

QTEST_GUILESS_MAIN(TestWindowsFound)
#include "tst_windows_found.moc"

// The split between the results list and the browser pane on a real display
// with a window manager, dragged with the real mouse.
#include "main/frmPagol.h"
#include "support/MainWindowTest.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QApplication>
#include <QtTest>

#include <cstdlib>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::FakePage;

class TestSplitOnTheDesktop : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() { MakeServices(); }
    void cleanup() { ClearServices(); }

    void dragging_the_bar_shares_the_height_and_the_share_is_kept() {
        testing::XDisplay& display = testing::UseOwnDisplay();
        services_->http.pages["http://1.example/"] = FakePage{200, {}, "changed", false, false};
        testing::WriteBytes(services_->IniPath(),
                            "[List]\r\ncount=1\r\nname_1=row1\r\nurl_1=http://1.example/\r\n"
                            "check_1=1\r\nmode_1=2\r\nsize_1=1\r\n[Result]\r\ncheck1=1\r\n");
        frmPagol& form = Start();
        frmResult* results = form.ResultsWindow();
        QVERIFY(results != nullptr);
        const std::uint32_t window = display.WaitForWindow("調査結果", 10s, ::getpid());
        QVERIFY(window != 0);
        QVERIFY(QTest::qWaitFor([&] {
            return display.FrameGeometry(window).height() > display.Geometry(window).height();
        }));
        QTRY_VERIFY(results->ListSplit->isVisible());
        QTest::qWait(300);  // the manager's last resize
        const int list = results->ListView1->height();
        const int paneBottom = results->WebBrowser1->geometry().bottom();
        // Laid out for the outer size, frame and caption included: the pane ends
        // 600 twips above the frame's bottom.
        QVERIFY(std::abs(paneBottom + 1 - (results->frameGeometry().height() - 40)) <= 1);
        const QPoint bar =
            display.OnScreen(window, *results->ListSplit, results->ListSplit->rect().center());
        const auto at = [](QPoint point) {
            return QStringList{QString::number(point.x()), QString::number(point.y())};
        };
        display.XdoTool(QStringList{u"mousemove"_s} + at(bar) +
                        QStringList{u"mousedown"_s, u"1"_s});
        display.XdoTool(QStringList{u"mousemove"_s} + at(bar + QPoint(0, 30)));
        display.XdoTool(QStringList{u"mousemove"_s} + at(bar + QPoint(0, 60)) +
                        QStringList{u"mouseup"_s, u"1"_s});
        QTRY_COMPARE(results->ListView1->height(), list + 60);
        // The pane gives the room and keeps its bottom edge; the navigation row moves with it.
        QVERIFY(std::abs(results->WebBrowser1->geometry().bottom() - paneBottom) <= 1);
        QCOMPARE(results->Text3->y(), results->ListView1->geometry().bottom() + 1 + 7);
        results->close();
        QVERIFY(testing::ReadBytes(services_->IniPath()).contains("\r\nsplit="));
    }
};

int main(int argc, char* argv[]) {
    testing::UseOwnDisplay();
    QApplication app(argc, argv);
    TestSplitOnTheDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_split_on_the_desktop.moc"

// The main window on a real display with a window manager, driven by real
// input: what Qt's offscreen platform cannot show.
#include "main/frmPagol.h"
#include "support/MainWindowTest.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QApplication>
#include <QStyleHints>
#include <QtTest>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Three entries, none a target, so that the patrol at start measures nothing.
QByteArray ThreeRows() {
    std::vector<testing::StoredEntry> rows;
    for (const QByteArray i : {"1", "2", "3"})
        rows.push_back({"row" + i, "http://" + i + ".example/", "0", "0", i});
    return testing::ListSection(rows);
}

QString Number(int value) {
    return QString::number(value);
}

}  // namespace

class TestDesktopWindows : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() { MakeServices(); }
    void cleanup() { ClearServices(); }

    void a_click_after_a_double_click_that_minimized_the_window_fills_the_panel() {
        testing::XDisplay& display = testing::UseOwnDisplay();
        testing::WriteBytes(services_->IniPath(), ThreeRows());
        frmPagol& form = Start();
        const std::uint32_t window = display.WaitForWindow("Pagolin", 10s, ::getpid());
        QVERIFY(window != 0);
        services_->messages.shown.clear();

        const auto pressAt = [&](int row, const QString& action) {
            const QRect rect =
                form.ListView1->visualRect(form.ListView1->model()->index(row - 1, 0));
            const QPoint at = display.OnScreen(window, *form.ListView1->viewport(), rect.center());
            display.XdoTool({u"mousemove"_s, Number(at.x()), Number(at.y()), action, u"1"_s});
        };
        // A double-click on row 1: the second press minimizes the window before
        // its release, which then reaches no window of the program.
        pressAt(1, u"click"_s);
        QTRY_COMPARE(form.Label8->text(), u"row1"_s);
        pressAt(1, u"mousedown"_s);
        QTRY_COMPARE(display.WmState(window), 3);
        QCOMPARE(services_->shell.opened, QStringList{u"http://1.example/"_s});
        display.XdoTool({u"mouseup"_s, u"1"_s});
        QTest::qWait(100);
        display.XdoTool({u"windowactivate"_s, Number(window)});
        QTRY_COMPARE(display.WmState(window), 1);
        QTRY_VERIFY(!form.isMinimized());
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);

        pressAt(2, u"click"_s);
        QTRY_COMPARE(form.ListView1->SelectedIndex(), 2);
        QTRY_COMPARE(form.Label8->text(), u"row2"_s);
        QCOMPARE(form.Label1->text(), u"2"_s);

        const QPoint button =
            display.OnScreen(window, *form.Command3, form.Command3->rect().center());
        services_->messages.answers = {platform::MessageBoxes::Answer::No};
        display.XdoTool(
            {u"mousemove"_s, Number(button.x()), Number(button.y()), u"click"_s, u"1"_s});
        QTRY_COMPARE(services_->messages.shown, QStringList{u"「row2」を削除しますか"_s});
    }

    // The list follows the outer size, frame included, from the first showing on.
    void at_the_first_showing_the_list_is_sized_by_the_frame_as_well() {
        testing::XDisplay& display = testing::UseOwnDisplay();
        frmPagol& form = Start();
        const std::uint32_t window = display.WaitForWindow("Pagolin", 10s, ::getpid());
        QVERIFY(window != 0);
        QTRY_VERIFY(display.FrameGeometry(window).height() > display.Geometry(window).height());
        const QRect outer = display.FrameGeometry(window);
        // 300 and 2100 twips less than the outer width and height.
        QTRY_COMPARE(form.ListView1->size(), QSize(outer.width() - 20, outer.height() - 140));
        QCOMPARE(form.ListView1->pos(), QPoint(8, 104));
        QCOMPARE(form.size(), display.Geometry(window).size());
        QCOMPARE(form.frameGeometry().size(), outer.size());
    }
};

int main(int argc, char* argv[]) {
    testing::UseOwnDisplay();
    QApplication app(argc, argv);
    TestDesktopWindows test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_windows.moc"

// The results' row menu on a real display with a window manager, by real
// input: a right-click on a row, the menu key and Shift+F10 open it once, on
// that row; an item chosen with the keys does its work; Enter opens the row.
#include "main/frmPagol.h"
#include "siteregister/RegisterRows.h"
#include "support/MainWindowTest.h"
#include "support/MenuWatch.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QApplication>
#include <QtTest>

#include <cstdlib>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::FakePage;
using testing::MenuWatch;

namespace {

// Two target pages whose sizes changed, so that the patrol at start shows the results.
QByteArray TwoChangedRows() {
    return testing::ListSection({{.name = "row1", .url = "http://1.example/"},
                                 {.name = "row2", .url = "http://2.example/"}}) +
           "[Result]\r\ncheck1=0\r\n";  // the pane off: no engine needed
}

QString Number(int value) {
    return QString::number(value);
}

}  // namespace

class TestRowMenuOnTheDesktop : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        for (const char* url : {"http://1.example/", "http://2.example/"})
            services_->http.pages[url] = FakePage{200, {}, "changed", false, false};
    }
    void cleanup() { ClearServices(); }

    void the_menu_opens_on_the_row_from_the_mouse_and_the_keyboard_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("right-click") << u"click 3"_s;
        QTest::newRow("menu key") << u"key Menu"_s;
        QTest::newRow("shift+F10") << u"key shift+F10"_s;
    }
    void the_menu_opens_on_the_row_from_the_mouse_and_the_keyboard() {
        QFETCH(QString, how);
        testing::XDisplay& display = testing::UseOwnDisplay();
        frmResult& results = ShownResults(display);
        const QPoint row2 = RowOnScreen(display, results, 2);
        // The keyboard opens it on the selected row, which a click selects.
        display.XdoTool({u"mousemove"_s, Number(row2.x()), Number(row2.y()), u"click"_s, u"1"_s});
        QTRY_COMPARE(results.ListView1->SelectedIndex(), 2);
        display.XdoTool({u"mousemove"_s, Number(row2.x() + 200), Number(row2.y() + 300)});
        if (how.startsWith(u"click"_s)) {
            display.XdoTool({u"mousemove"_s, Number(row2.x()), Number(row2.y())});
        }

        MenuWatch watch([&](QMenu&) { display.XdoTool({u"key"_s, u"Escape"_s}); });
        display.XdoTool(how.split(u' '));
        QTRY_COMPARE(watch.shown, 1);
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
        QTest::qWait(300);
        QCOMPARE(watch.shown, 1);  // once, not once more for a key Qt also takes for the menu
        // Beside the row it was opened on.
        QVERIFY2(std::abs(watch.lastPlace.top() - row2.y()) < 40,
                 qPrintable(u"menu at %1, row at %2"_s.arg(watch.lastPlace.top()).arg(row2.y())));
        QCOMPARE(results.ListView1->SelectedIndex(), 2);
    }

    // Down three times and Enter: "すべて確認済みにする", asked once, then
    // every row accepted and the window closed.
    void an_item_chosen_with_the_keys_does_its_work() {
        testing::XDisplay& display = testing::UseOwnDisplay();
        frmResult& results = ShownResults(display);
        const QPoint row1 = RowOnScreen(display, results, 1);
        MenuWatch watch([&](QMenu&) {
            display.XdoTool({u"key"_s, u"Down"_s, u"Down"_s, u"Down"_s, u"Return"_s});
        });
        display.XdoTool({u"mousemove"_s, Number(row1.x()), Number(row1.y()), u"click"_s, u"3"_s});
        QTRY_COMPARE(services_->messages.shown, QStringList{u"2 件をすべて確認済みにしますか"_s});
        QTRY_VERIFY(!results.isVisible());
        QCOMPARE(siteregister::RowCells(*form_->ListView1).Size(1), 7);
        QCOMPARE(siteregister::RowCells(*form_->ListView1).Size(2), 7);
        QVERIFY(services_->shell.opened.isEmpty());
    }

    // Enter on a row opens its page, as "ページを開く" does.
    void enter_on_a_row_opens_it() {
        testing::XDisplay& display = testing::UseOwnDisplay();
        frmResult& results = ShownResults(display);
        const QPoint row2 = RowOnScreen(display, results, 2);
        display.XdoTool({u"mousemove"_s, Number(row2.x()), Number(row2.y()), u"click"_s, u"1"_s});
        QTRY_COMPARE(results.ListView1->SelectedIndex(), 2);
        display.XdoTool({u"key"_s, u"Return"_s});
        QTRY_COMPARE(services_->shell.opened, QStringList{u"http://2.example/"_s});
        QCOMPARE(siteregister::RowCells(*form_->ListView1).Size(2), 7);
        QCOMPARE(siteregister::RowCells(*form_->ListView1).Size(1), 1);
    }

private:
    frmResult& ShownResults(testing::XDisplay& display) {
        testing::WriteBytes(services_->IniPath(), TwoChangedRows());
        frmPagol& form = Start();
        frmResult* results = form.ResultsWindow();
        if (results == nullptr) qFatal("no results");
        window_ = display.WaitForWindow("調査結果", 10s, ::getpid());
        if (window_ == 0) qFatal("the results window was not shown");
        // Framed by the manager, so that the window's place on the screen is known.
        if (!QTest::qWaitFor([&] {
                return display.FrameGeometry(window_).height() > display.Geometry(window_).height();
            }))
            qFatal("the results window got no frame");
        services_->messages.shown.clear();
        return *results;
    }

    QPoint RowOnScreen(testing::XDisplay& display, frmResult& results, int row) const {
        const QRect rect =
            results.ListView1->visualRect(results.ListView1->model()->index(row - 1, 0));
        return display.OnScreen(window_, *results.ListView1->viewport(), rect.center());
    }

    std::uint32_t window_ = 0;
};

int main(int argc, char* argv[]) {
    testing::UseOwnDisplay();
    QApplication app(argc, argv);
    TestRowMenuOnTheDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_row_menu_on_the_desktop.moc"

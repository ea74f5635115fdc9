// A result row's tooltip on a real display, shown by a real pointer resting on
// the row: why the page is listed; beside the rows, the list's own tooltip.
#include "changes/ChangeView.h"
#include "main/frmPagol.h"
#include "support/MainWindowTest.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The tooltip on the screen, empty when none shows.
QString ShownToolTip() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->inherits("QTipLabel") && window->isVisible())
            return static_cast<QLabel*>(window)->text();
    }
    return {};
}

}  // namespace

class TestRowTooltipsOnTheDesktop : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() { MakeServices(); }
    void cleanup() { ClearServices(); }

    void resting_on_a_result_shows_why_it_is_listed() {
        testing::XDisplay& display = testing::UseOwnDisplay();
        services_->http.pages["http://gone.example/"] =
            testing::FakePage{404, {}, "", false, false, {}, "Not Found"};
        testing::WriteBytes(
            services_->IniPath(),
            testing::ListSection({{.name = "Gone", .url = "http://gone.example/", .size = "5"}}) +
                "[Result]\r\ncheck1=0\r\n");
        frmPagol& form = Start();
        frmResult* results = form.ResultsWindow();
        QVERIFY(results && results->isVisible());
        const std::uint32_t window = display.WaitForWindow("調査結果", 10s, ::getpid());
        QVERIFY(window != 0);
        QTRY_VERIFY(results->isActiveWindow());

        const auto restAt = [&](QPoint inList) {
            const QPoint at = display.OnScreen(window, *results->ListView1->viewport(), inList);
            display.XdoTool({u"mousemove"_s, QString::number(at.x()), QString::number(at.y())});
        };
        const QRect row = results->ListView1->visualRect(results->ListView1->model()->index(0, 1));
        restAt(row.center());
        // A failure: "×" for its size, and why it failed.
        QTRY_COMPARE_WITH_TIMEOUT(
            ShownToolTip(), u"記録されていたサイズ：5\n今回のサイズ：×\n転送：HTTP 404 Not Found"_s,
            5000);

        restAt(QPoint(row.center().x(), results->ListView1->viewport()->height() - 5));
        QTRY_COMPARE_WITH_TIMEOUT(
            ShownToolTip(),
            u"更新されたと思われるURLをリストアップします。ダブルクリックでページを開きます"_s,
            5000);
    }
};

int main(int argc, char* argv[]) {
    testing::UseOwnDisplay();
    QApplication app(argc, argv);
    TestRowTooltipsOnTheDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_row_tooltips_on_the_desktop.moc"

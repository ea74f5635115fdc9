// The register's row menu and its keys on a real display with a window
// manager, by real input: a right-click, the menu key and Shift+F10 open one
// menu on the row, whose items do what the double-click and the buttons do;
// Enter on a row double-clicks it.
#include "main/frmPagol.h"
#include "sitedialog/frmSet.h"
#include "siteregister/RegisterRows.h"
#include "support/MainWindowTest.h"
#include "support/MenuWatch.h"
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

// Two target pages that have not changed: the patrol at start finds nothing new.
QByteArray TwoUnchangedRows() {
    QByteArray file = "[List]\r\ncount=2\r\n";
    for (int n = 1; n <= 2; ++n) {
        const QByteArray i = QByteArray::number(n);
        file += "name_" + i + "=row" + i + "\r\nurl_" + i + "=http://" + i + ".example/\r\ncheck_" +
                i + "=1\r\nmode_" + i + "=2\r\nsize_" + i + "=4\r\n";
    }
    return file;
}

QString Number(int value) {
    return QString::number(value);
}

// The site dialog, once it stands: its title and number, then closed unsaved.
class DialogWatch final : public QObject {
public:
    DialogWatch() { qApp->installEventFilter(this); }
    ~DialogWatch() override { qApp->removeEventFilter(this); }
    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<frmSet*>(watched);
        if (dialog != nullptr && event->type() == QEvent::Show) {
            seen << dialog->windowTitle() + u' ' + dialog->Label1->text();
            QTimer::singleShot(200, dialog, &QDialog::reject);
        }
        return false;
    }
};

}  // namespace

class TestRegisterMenuOnTheDesktop : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        for (const char* url : {"http://1.example/", "http://2.example/"})
            services_->http.pages[url] = FakePage{200, {}, "same", false, false};
    }
    void cleanup() { ClearServices(); }

    void each_way_opens_one_menu_on_the_row_and_its_item_acts_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("item");  // 1 open, 2 change, 3 delete
        QTest::newRow("right-click, open") << u"click 3"_s << 1;
        QTest::newRow("menu key, change") << u"key Menu"_s << 2;
        QTest::newRow("shift+F10, delete") << u"key shift+F10"_s << 3;
    }
    void each_way_opens_one_menu_on_the_row_and_its_item_acts() {
        QFETCH(QString, how);
        QFETCH(int, item);
        testing::XDisplay& display = testing::UseOwnDisplay();
        frmPagol& form = ShownMainWindow(display);
        const QPoint row2 = RowOnScreen(display, form, 2);
        // The keyboard opens it on the selected row, which a click selects.
        display.XdoTool({u"mousemove"_s, Number(row2.x()), Number(row2.y()), u"click"_s, u"1"_s});
        QTRY_COMPARE(form.ListView1->SelectedIndex(), 2);
        if (!how.startsWith(u"click"_s)) {
            display.XdoTool({u"mousemove"_s, Number(row2.x() + 200), Number(row2.y() + 300)});
        }
        DialogWatch dialogs;
        MenuWatch watch([&](QMenu&) {
            QStringList keys{u"key"_s};
            for (int n = 0; n < item; ++n)
                keys << u"Down"_s;
            display.XdoTool(keys << u"Return"_s);
        });
        display.XdoTool(how.split(u' '));
        QTRY_COMPARE(watch.shown, 1);
        QCOMPARE(watch.lastItems,
                 (QStringList{u"ページを開く"_s, u"変更"_s, u"削除"_s,
                              u"-無視する行を消す"_s}));  // disabled: none to forget
        QVERIFY2(std::abs(watch.lastPlace.top() - row2.y()) < 40,
                 qPrintable(u"menu at %1, row at %2"_s.arg(watch.lastPlace.top()).arg(row2.y())));
        switch (item) {
            case 1:
                QTRY_COMPARE(services_->shell.opened, QStringList{u"http://2.example/"_s});
                break;
            case 2:
                QTRY_COMPARE(dialogs.seen, QStringList{u"設定変更 2"_s});
                break;
            case 3:
                QTRY_COMPARE(form.ListView1->Count(), 1);
                QCOMPARE(services_->messages.shown, QStringList{u"「row2」を削除しますか"_s});
                QCOMPARE(form.ListView1->Text(1), u"row1"_s);
                break;
        }
        QTest::qWait(300);
        QCOMPARE(watch.shown, 1);  // once, not once more for a key the platform also takes
    }

    void enter_on_a_row_double_clicks_it_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("Return") << u"Return"_s;
        QTest::newRow("keypad Enter") << u"KP_Enter"_s;
    }
    void enter_on_a_row_double_clicks_it() {
        QFETCH(QString, key);
        testing::XDisplay& display = testing::UseOwnDisplay();
        frmPagol& form = ShownMainWindow(display);
        const QPoint row2 = RowOnScreen(display, form, 2);
        display.XdoTool({u"mousemove"_s, Number(row2.x()), Number(row2.y()), u"click"_s, u"1"_s});
        QTRY_COMPARE(form.ListView1->SelectedIndex(), 2);
        services_->http.pages["http://2.example/"].body = "longer";
        display.XdoTool({u"key"_s, key});
        QTRY_COMPARE(services_->shell.opened, QStringList{u"http://2.example/"_s});
        // Measured and stored, as the double-click does.
        QTRY_COMPARE(siteregister::RowCells(*form.ListView1).Size(2), 6);
    }

private:
    frmPagol& ShownMainWindow(testing::XDisplay& display) {
        testing::WriteBytes(services_->IniPath(), TwoUnchangedRows());
        frmPagol& form = Start();
        window_ = display.WaitForWindow("Pagolin", 10s, ::getpid());
        if (window_ == 0) qFatal("the main window was not shown");
        if (!QTest::qWaitFor([&] {
                return display.FrameGeometry(window_).height() > display.Geometry(window_).height();
            }))
            qFatal("the main window got no frame");
        services_->messages.shown.clear();
        return form;
    }

    QPoint RowOnScreen(testing::XDisplay& display, frmPagol& form, int row) const {
        const QRect rect = form.ListView1->visualRect(form.ListView1->model()->index(row - 1, 0));
        return display.OnScreen(window_, *form.ListView1->viewport(), rect.center());
    }

    std::uint32_t window_ = 0;
};

int main(int argc, char* argv[]) {
    testing::UseOwnDisplay();
    QApplication app(argc, argv);
    TestRegisterMenuOnTheDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_register_menu_on_the_desktop.moc"

// The site dialog's URL box on a real display with a window manager, by real
// input: an address typed, pasted with the keys or the context menu, or
// dropped from another window; what the test and save buttons then allow.
#include "sitedialog/frmSet.h"
#include "support/SiteDialogTest.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::FakePage;

namespace {

QString Number(int value) {
    return QString::number(value);
}

// A window that drags a link as a browser does (a list of addresses and the
// text), from a press of the mouse on it.
class LinkSource final : public QWidget {
public:
    LinkSource(QWidget* owner, QString url) : QWidget(owner, Qt::Tool), url_(std::move(url)) {
        setWindowTitle(u"link source"_s);
        setGeometry(900, 500, 120, 80);
    }
    Qt::DropAction dropped = Qt::IgnoreAction;

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* link = new QMimeData;
        link->setUrls({QUrl(url_)});
        link->setText(u" "_s + url_ + u"\n"_s);
        drag->setMimeData(link);
        dropped = drag->exec(Qt::CopyAction | Qt::LinkAction);
    }

private:
    QString url_;
};

}  // namespace

class TestAddressBoxOnTheDesktop : public QObject, private testing::SiteDialogTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        services_->http.pages["http://typed.example/"] =
            FakePage{200, {}, "<title>Typed</title>", false, false};
    }
    void cleanup() { ClearServices(); }

    // A typed address can be tested at once; once tested it can be saved,
    // and an edit after the test asks for a new one.
    void a_typed_address_is_tested_before_it_is_saved() {
        frmSet& dialog = ShownAsAdd();
        ClickOn(*dialog.Text1);
        display_->XdoTool({u"type"_s, u"--delay"_s, u"20"_s, u"http://typed.example/"_s});
        display_->XdoTool({u"key"_s, u"Return"_s});  // no line break in an address
        QTRY_COMPARE(dialog.Text1->Text(), u"http://typed.example/"_s);
        QVERIFY(dialog.Command2->isEnabled());
        QVERIFY(!dialog.Command3->isEnabled());
        const QString askForTest = u"「テスト」でこのURLを確かめてから「設定保存」できます"_s;
        QCOMPARE(dialog.NoticeLine->text(), askForTest);

        ClickOn(*dialog.Command2);
        QTRY_COMPARE(dialog.Label2->text(), u"20"_s);
        QCOMPARE(dialog.Text2->text(), u"Typed"_s);
        QVERIFY(dialog.Command3->isEnabled());
        QCOMPARE(dialog.NoticeLine->text(), QString());

        ClickOn(*dialog.Text1);
        display_->XdoTool({u"key"_s, u"End"_s, u"x"_s});
        QTRY_COMPARE(dialog.Text1->Text(), u"http://typed.example/x"_s);
        QVERIFY(!dialog.Command3->isEnabled());
        QCOMPARE(dialog.NoticeLine->text(), askForTest);
        display_->XdoTool({u"key"_s, u"BackSpace"_s});
        ClickOn(*dialog.Command2);
        QTRY_VERIFY(dialog.Command3->isEnabled());
        ClickOn(*dialog.Command3);
        QTRY_COMPARE(panel_->url->Text(), u"http://typed.example/"_s);
        QCOMPARE(panel_->size->text(), u"20"_s);
    }

    // Pasted with Ctrl+V or the box's context menu, in the add and the change
    // dialog alike: the address without the blanks and line break around it.
    void a_pasted_address_comes_without_blanks_data() {
        QTest::addColumn<bool>("change");
        QTest::addColumn<bool>("menu");
        QTest::newRow("add, Ctrl+V") << false << false;
        QTest::newRow("add, the context menu") << false << true;
        QTest::newRow("change, Ctrl+V") << true << false;
        QTest::newRow("change, the context menu") << true << true;
    }
    void a_pasted_address_comes_without_blanks() {
        QFETCH(bool, change);
        QFETCH(bool, menu);
        frmSet& dialog = change ? ShownAsChange() : ShownAsAdd();
        QApplication::clipboard()->setText(u"\n  http://typed.example/ \t\n"_s);
        ClickOn(*dialog.Text1);
        display_->XdoTool({u"key"_s, u"ctrl+a"_s});
        if (menu) {
            bool chosen = false;
            WatchMenus watch([&](QMenu& shown) {
                for (QAction* action : shown.actions()) {
                    if (!action->text().startsWith(u"&Paste"_s)) continue;
                    const QPoint at = shown.mapToGlobal(shown.actionGeometry(action).center());
                    display_->XdoTool(
                        {u"mousemove"_s, Number(at.x()), Number(at.y()), u"click"_s, u"1"_s});
                    chosen = true;
                }
            });
            const QPoint at =
                display_->OnScreen(window_, *dialog.Text1, dialog.Text1->rect().center());
            display_->XdoTool({u"mousemove"_s, Number(at.x()), Number(at.y()), u"click"_s, u"3"_s});
            QTRY_VERIFY(chosen);
        } else {
            display_->XdoTool({u"key"_s, u"ctrl+v"_s});
        }
        QTRY_COMPARE(dialog.Text1->Text(), u"http://typed.example/"_s);
        QVERIFY(dialog.Command2->isEnabled());
        QVERIFY(!dialog.Command3->isEnabled());  // asks for a test first
    }

    // A link dragged from another window takes the box's place.
    void a_dropped_link_takes_the_box() {
        frmSet& dialog = ShownAsChange();
        LinkSource source(&dialog, u"http://dropped.example/page"_s);
        source.show();
        const std::uint32_t sourceWindow = display_->WaitForWindow("link source", 10s, ::getpid());
        QVERIFY(sourceWindow != 0);
        const QPoint from = display_->OnScreen(sourceWindow, source, source.rect().center());
        const QPoint to = display_->OnScreen(window_, *dialog.Text1, dialog.Text1->rect().center());
        display_->XdoTool({u"mousemove"_s, Number(from.x()), Number(from.y())});
        // The drag runs a loop of its own from the press on, so the moves and
        // the release come from another thread, in one run of xdotool.
        QStringList gesture{u"mousedown"_s, u"1"_s};
        for (int step = 1; step <= 10; ++step) {
            const QPoint at = from + (to - from) * step / 10;
            gesture << u"sleep"_s << u"0.05"_s << u"mousemove"_s << Number(at.x())
                    << Number(at.y());
        }
        gesture << u"sleep"_s << u"0.2"_s << u"mouseup"_s << u"1"_s;
        std::string failure;
        std::thread hand([&] {
            try {
                display_->XdoTool(gesture);
            } catch (const std::exception& error) {
                failure = error.what();
            }
        });
        const bool changed = QTest::qWaitFor(
            [&] { return dialog.Text1->Text() != u"http://old.example/"_s; }, 10000);
        hand.join();
        QVERIFY2(failure.empty(), failure.c_str());
        QVERIFY(changed);
        QTRY_COMPARE(dialog.Text1->Text(), u"http://dropped.example/page"_s);
        QCOMPARE(source.dropped, Qt::CopyAction);
        QVERIFY(dialog.Command2->isEnabled());
        QVERIFY(!dialog.Command3->isEnabled());
    }

private:
    // Each menu shown, and what to do once it stands on the screen.
    class WatchMenus final : public QObject {
    public:
        explicit WatchMenus(std::function<void(QMenu&)> act) : act_(std::move(act)) {
            qApp->installEventFilter(this);
        }
        ~WatchMenus() override { qApp->removeEventFilter(this); }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* menu = qobject_cast<QMenu*>(watched);
            if (menu != nullptr && event->type() == QEvent::Show)
                QTimer::singleShot(300, menu, [this, menu] { act_(*menu); });
            return false;
        }

    private:
        std::function<void(QMenu&)> act_;
    };

    frmSet& Shown(const std::function<void(frmSet&)>& fill) {
        display_ = &testing::UseOwnDisplay();
        frmSet& dialog = Create();
        fill(dialog);
        dialog.show();
        window_ = display_->WaitForWindow(dialog.windowTitle().toStdString(), 10s, ::getpid());
        if (window_ == 0) qFatal("the dialog was not shown");
        if (!QTest::qWaitFor([&] {
                return display_->FrameGeometry(window_).height() >
                       display_->Geometry(window_).height();
            }))
            qFatal("the dialog got no frame");
        display_->XdoTool({u"windowactivate"_s, u"--sync"_s, Number(static_cast<int>(window_))});
        if (!QTest::qWaitForWindowActive(&dialog)) qFatal("the dialog is not active");
        return dialog;
    }

    // As the add command opens it.
    frmSet& ShownAsAdd() {
        return Shown([](frmSet& dialog) {
            dialog.setWindowTitle(u"設定追加"_s);
            dialog.Label1->setText(u"1"_s);
            widgets::SetCheckValue(*dialog.Check1, 1);
            dialog.Label3->setText(u"0"_s);
            dialog.Label2->setText(u"0"_s);
            dialog.Option1[1]->setChecked(true);
            dialog.Command2->setEnabled(false);
            dialog.Command3->setEnabled(false);
        });
    }

    // As the change command opens it on a patrolled row.
    frmSet& ShownAsChange() {
        return Shown([](frmSet& dialog) {
            dialog.setWindowTitle(u"設定変更"_s);
            dialog.Label1->setText(u"1"_s);
            dialog.Text2->setText(u"row1"_s);
            dialog.Text1->SetText(u"http://old.example/"_s);
            widgets::SetCheckValue(*dialog.Check1, 1);
            dialog.Label3->setText(u"2"_s);
            dialog.Label2->setText(u"10"_s);
        });
    }

    void ClickOn(const QWidget& control) {
        const QPoint at = display_->OnScreen(window_, control, control.rect().center());
        display_->XdoTool({u"mousemove"_s, Number(at.x()), Number(at.y()), u"click"_s, u"1"_s});
    }

    testing::XDisplay* display_ = nullptr;
    std::uint32_t window_ = 0;
};

int main(int argc, char* argv[]) {
    testing::UseOwnDisplay();
    QApplication app(argc, argv);
    TestAddressBoxOnTheDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_address_box_on_the_desktop.moc"

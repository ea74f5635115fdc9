// The keyboard alone on a real display with a window manager, by real input:
// Enter presses the focused button in every window, and each command leaves
// the focus where the next step wants it.
#include "main/frmPagol.h"
#include "patrol/frmDisp.h"
#include "sitedialog/frmSet.h"
#include "siteregister/RegisterRows.h"
#include "support/MainWindowTest.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::FakePage;

namespace {

// Steps taken one after the other while the program waits in loops of its
// own (a modal dialog, a patrol): each acts once its condition holds.
class Steps final : public QObject {
public:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    explicit Steps(std::vector<Step> steps) : steps_(std::move(steps)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (next_ < steps_.size() && steps_[next_].ready()) steps_[next_++].act();
        });
        timer_.start(100);
    }
    std::size_t Done() const { return next_; }

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QTimer timer_;
};

template <typename Window>
Window* Shown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

}  // namespace

class TestKeyboardOnTheDesktop : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() { MakeServices(); }
    void cleanup() { ClearServices(); }

    // "追加", "取得", "テスト", "設定保存": Enter on each in turn adds the page.
    void a_page_is_added_with_enter_alone() {
        testing::XDisplay& display = testing::UseOwnDisplay();
        services_->browsers.windows = {{u"http://new.example/"_s, 1}};
        services_->http.pages["http://new.example/"] =
            FakePage{200, {}, "<title>餅つき</title>本文", false, false};
        frmPagol& form = Start();
        QVERIFY(display.WaitForWindow("Pagolin", 10s, ::getpid()) != 0);
        QTRY_VERIFY(form.isActiveWindow());
        form.Command1->setFocus();

        const auto enter = [&] { display.XdoTool({u"key"_s, u"Return"_s}); };
        const auto focused = [](auto pick) {
            return [pick] {
                frmSet* dialog = Shown<frmSet>();
                return dialog != nullptr && dialog->isActiveWindow() &&
                       QApplication::focusWidget() == pick(*dialog);
            };
        };
        Steps steps({
            {focused([](frmSet& d) { return d.Command1; }), enter},
            {focused([](frmSet& d) { return d.Command2; }), enter},
            // After the test the focus is on "設定保存".
            {focused([](frmSet& d) { return d.Command3; }), enter},
        });
        enter();
        QTRY_COMPARE_WITH_TIMEOUT(form.ListView1->Count(), 1, 10000);
        QCOMPARE(steps.Done(), 3u);
        QCOMPARE(form.ListView1->Text(1), u"餅つき"_s);
        QCOMPARE(siteregister::RowCells(*form.ListView1).Url(1), u"http://new.example/"_s);
        QVERIFY(services_->messages.shown.isEmpty());
    }

    // "調査中止" takes Enter while the patrol waits for a page.
    void the_stop_button_takes_enter() {
        testing::XDisplay& display = testing::UseOwnDisplay();
        testing::WriteBytes(services_->IniPath(),
                            "[List]\r\ncount=1\r\nname_1=slow\r\nurl_1=http://slow.example/\r\n"
                            "check_1=1\r\nmode_1=2\r\nsize_1=1\r\n");
        services_->http.pages["http://slow.example/"] = FakePage{200, {}, "x", false, true};
        Steps steps({{[] {
                          frmDisp* progress = Shown<frmDisp>();
                          if (progress == nullptr) return false;
                          progress->activateWindow();
                          progress->Command1->setFocus();
                          return progress->isActiveWindow() &&
                                 QApplication::focusWidget() == progress->Command1;
                      },
                      [&] {
                          display.XdoTool({u"key"_s, u"KP_Enter"_s});
                      }}});
        Start();
        QCOMPARE(steps.Done(), 1u);
        QCOMPARE(services_->messages.shown, QStringList{u"調査を中止しました"_s});
    }
};

int main(int argc, char* argv[]) {
    testing::UseOwnDisplay();
    QApplication app(argc, argv);
    TestKeyboardOnTheDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyboard_on_the_desktop.moc"

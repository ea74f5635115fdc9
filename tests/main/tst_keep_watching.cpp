// Keeping watch while the program runs: the interval and where it is kept,
// the timed patrol on a clock the test moves (a suspend is a jump of it), what
// the patrol leaves alone, the notice of its changes and the tray's menu.
#include "main/frmPagol.h"
#include "patrol/frmDisp.h"
#include "support/MainWindowTest.h"
#include "support/TestServices.h"

#include <QMessageBox>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::FakePage;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

QByteArray Register(const QByteArray& past) {
    return "[List]\r\ncount=3\r\n"
           "name_1=A\r\nurl_1=http://a.example/\r\ncheck_1=1\r\nmode_1=2\r\nsize_1=4\r\n"
           "name_2=B\r\nurl_2=http://b.example/\r\ncheck_2=1\r\nmode_2=2\r\nsize_2=2\r\n"
           "name_3=C\r\nurl_3=http://c.example/\r\ncheck_3=1\r\nmode_3=2\r\nsize_3=3\r\n"
           "[Past]\r\n" +
           past;
}

FakePage Page(std::string body) {
    return FakePage{200, {}, std::move(body), false, false};
}

bool ProgressWindowShown() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<frmDisp*>(window) != nullptr && window->isVisible()) return true;
    }
    return false;
}

QAction* MenuAction(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

QStringList ResultNamesAndSizes(const frmResult& results) {
    QStringList rows;
    for (int n = 1; n <= results.ListView1->Count(); ++n)
        rows << results.ListView1->Text(n) + u' ' + results.ListView1->SubItem(n, 4);
    return rows;
}

}  // namespace

class TestKeepWatching : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        auto& pages = services_->http.pages;
        pages["http://a.example/"] = Page("aaaa");  // unchanged
        pages["http://b.example/"] = Page("bbb");   // changed: 2 stored
        pages["http://c.example/"] = Page("ccc");   // unchanged
    }
    void cleanup() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmDisp*>(window) != nullptr) delete window;
        }
        ClearServices();
    }

    void the_interval_is_read_from_the_file_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none kept") << QByteArray() << 0 << u"しない"_s;
        QTest::newRow("30") << QByteArray("interval=30\r\n") << 30 << u"30 分ごと"_s;
        QTest::newRow("a day") << QByteArray("interval=1440\r\n") << 1440 << u"1 日ごと"_s;
        QTest::newRow("45, a further choice")
            << QByteArray("interval=45\r\n") << 45 << u"45 分ごと"_s;
        QTest::newRow("a week") << QByteArray("interval=10080\r\n") << 10080 << u"10080 分ごと"_s;
        QTest::newRow("over a week") << QByteArray("interval=10081\r\n") << 0 << u"しない"_s;
        QTest::newRow("0") << QByteArray("interval=0\r\n") << 0 << u"しない"_s;
        QTest::newRow("negative") << QByteArray("interval=-30\r\n") << 0 << u"しない"_s;
        QTest::newRow("trailing text") << QByteArray("interval=30m\r\n") << 0 << u"しない"_s;
        QTest::newRow("huge") << QByteArray("interval=99999999999\r\n") << 0 << u"しない"_s;
    }

    void the_interval_is_read_from_the_file() {
        QFETCH(QByteArray, stored);
        QFETCH(int, minutes);
        QFETCH(QString, shown);
        WriteBytes(services_->IniPath(), Register("check4=0\r\n" + stored));
        frmPagol& form = Start();
        QCOMPARE(form.PatrolInterval(), minutes);
        QCOMPARE(form.Combo1->currentText(), shown);
        QCOMPARE(form.Combo1->count(), minutes == 0 || minutes == 30 || minutes == 1440 ? 6 : 7);
        // The tray's menu holds the same choices, the same one checked.
        QAction* interval = MenuAction(form.TrayMenu(), u"巡回の間隔"_s);
        QVERIFY(interval && interval->menu());
        QStringList checked;
        for (QAction* choice : interval->menu()->actions()) {
            if (choice->isChecked()) checked << choice->text();
        }
        QCOMPARE(checked, QStringList{shown});
    }

    void the_choice_is_kept_and_its_combo_fits_the_free_space() {
        WriteBytes(services_->IniPath(), Register("check4=0\r\n"));
        frmPagol& form = Start();
        QCOMPARE(form.Combo1->accessibleName(), u"巡回の間隔"_s);
        QCOMPARE(form.Combo1->currentText(), u"しない"_s);
        for (const QWidget* control : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (control == form.Combo1 || !control->isVisible()) continue;
            QVERIFY2(!control->geometry().intersects(form.Combo1->geometry()),
                     qPrintable(control->objectName()));
        }
        form.Combo1->setCurrentIndex(form.Combo1->findText(u"1 時間ごと"_s));
        emit form.Combo1->activated(form.Combo1->currentIndex());
        QCOMPARE(form.PatrolInterval(), 60);
        form.close();
        QVERIFY(ReadBytes(services_->IniPath()).contains("interval=60\r\n"));
    }

    void a_timed_patrol_runs_the_interval_after_the_last_end_unseen() {
        WriteBytes(services_->IniPath(), Register("check4=0\r\ninterval=30\r\n"));
        frmPagol& form = Start();
        frmResult* results = form.ResultsWindow();
        QCOMPARE(ResultNamesAndSizes(*results), QStringList{u"B 3"_s});
        const std::size_t afterStart = services_->http.requested.size();
        const QStringList boxes = services_->messages.shown;

        // The user works through the list meanwhile: B opened is dealt with.
        results->ListView1->Select(1);
        emit results->ListView1->DblClick();
        QVERIFY(results->ListView1->Subdued(1));
        services_->clock.Advance(29min);
        form.Schedule().Check();
        QCOMPARE(services_->http.requested.size(), afterStart);

        services_->http.pages["http://a.example/"] = Page("aaaaa");  // now changed
        services_->http.pages["http://b.example/"] = Page("bbbb");   // changed again
        bool progressShown = false;
        services_->http.onRequest = [&](const std::string&) {
            progressShown = progressShown || ProgressWindowShown();
        };
        QWidget* active = QApplication::activeWindow();
        services_->clock.now = u"2026/12/20 9:35:03"_s;
        services_->clock.Advance(1min);
        form.Schedule().Check();
        QCOMPARE(services_->http.requested.size(), afterStart + 3);
        QVERIFY(!progressShown);
        QCOMPARE(services_->messages.shown, boxes);
        QCOMPARE(form.ResultsWindow(), results);
        // A listed page is updated in place, changed again since it was dealt
        // with; a new one joins the list.
        QCOMPARE(ResultNamesAndSizes(*results), (QStringList{u"B 4"_s, u"A 5"_s}));
        QVERIFY(!results->ListView1->Subdued(1));
        QVERIFY(!results->ListView1->Description(1).contains(u"確認済み"_s));
        QCOMPARE(results->Label1->text(), u"2　件更新されたもようです"_s);
        QCOMPARE(QApplication::activeWindow(), active);
        QCOMPARE(form.Label12->text(), u"2026/12/20 9:35:03"_s);

        // The next is counted from this end.
        services_->clock.Advance(29min);
        form.Schedule().Check();
        QCOMPARE(services_->http.requested.size(), afterStart + 3);
    }

    void after_a_suspend_a_due_patrol_runs_once() {
        WriteBytes(services_->IniPath(), Register("check4=0\r\ninterval=30\r\n"));
        frmPagol& form = Start();
        const std::size_t afterStart = services_->http.requested.size();
        services_->clock.Advance(10h);  // ten hours asleep: twenty intervals missed
        form.Schedule().Check();
        form.Schedule().Check();
        QCOMPARE(services_->http.requested.size(), afterStart + 3);
        QCOMPARE(*form.Schedule().Due(), services_->clock.moment.addSecs(30 * 60));
    }

    void a_clock_set_back_counts_from_now() {
        WriteBytes(services_->IniPath(), Register("check4=0\r\ninterval=30\r\n"));
        frmPagol& form = Start();
        const std::size_t afterStart = services_->http.requested.size();
        services_->clock.Advance(-5h);
        form.Schedule().Check();
        QCOMPARE(services_->http.requested.size(), afterStart);
        QCOMPARE(*form.Schedule().Due(), services_->clock.moment.addSecs(30 * 60));
    }

    void a_due_patrol_waits_for_an_open_box() {
        WriteBytes(services_->IniPath(), Register("check4=0\r\ninterval=30\r\n"));
        frmPagol& form = Start();
        const std::size_t afterStart = services_->http.requested.size();
        QMessageBox box(QMessageBox::NoIcon, u"Pagolin"_s, u"…"_s, QMessageBox::Ok, &form);
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        QVERIFY(QApplication::activeModalWidget() != nullptr);
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QCOMPARE(services_->http.requested.size(), afterStart);
        box.close();
        // Asked again shortly, on the program's own timer.
        QTRY_COMPARE_WITH_TIMEOUT(services_->http.requested.size(), afterStart + 3, 5000);
    }

    void a_due_patrol_waits_for_the_network() {
        WriteBytes(services_->IniPath(), Register("check4=0\r\ninterval=30\r\n"));
        frmPagol& form = Start();
        const std::size_t afterStart = services_->http.requested.size();
        services_->network.state = testing::FakeNetworkReachability::State::Offline;
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QCOMPARE(services_->http.requested.size(), afterStart);
        services_->network.state = testing::FakeNetworkReachability::State::Connected;
        QTRY_COMPARE_WITH_TIMEOUT(services_->http.requested.size(), afterStart + 3, 5000);
    }

    void a_patrol_by_hand_asked_for_during_a_timed_one_follows_it() {
        WriteBytes(services_->IniPath(), Register("check4=0\r\ninterval=30\r\n"));
        frmPagol& form = Start();
        form.ResultsWindow()->close();
        const std::size_t afterStart = services_->http.requested.size();
        services_->http.pages["http://c.example/"].hangs = true;
        QTimer::singleShot(0, [&] {
            form.Command5->click();  // the user sees no patrol under way
            services_->http.pages["http://c.example/"].hangs = false;
            services_->http.Release();
        });
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QCOMPARE(services_->http.requested.size(), afterStart + 6);
        QVERIFY(form.ResultsWindow() && form.ResultsWindow()->isVisible());  // as by hand
    }

    void nothing_new_on_time_neither_ends_the_program_nor_says_so() {
        services_->http.pages["http://b.example/"] = Page("bb");
        WriteBytes(services_->IniPath(), Register("check4=1\r\ninterval=30\r\n"));
        // The start patrol ends the program as the option says; here one by hand
        // that found a change came first.
        services_->http.pages["http://b.example/"] = Page("bbb");
        frmPagol& form = Start();
        QCOMPARE(services_->exit.ends, 0);
        services_->http.pages["http://b.example/"] = Page("bb");
        const QStringList boxes = services_->messages.shown;
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QCOMPARE(services_->exit.ends, 0);
        QCOMPARE(services_->messages.shown, boxes);
        QVERIFY(services_->notifications.notices.empty());
    }

    void the_notice_names_five_pages_and_opens_the_results() {
        QByteArray file = "[List]\r\ncount=7\r\n";
        for (int n = 1; n <= 7; ++n) {
            const QByteArray i = QByteArray::number(n);
            const std::string url = "http://p" + i.toStdString() + ".example/";
            services_->http.pages[url] = Page("x");
            file += "name_" + i + "=<b>P" + i + "</b>\r\nurl_" + i + "=" + url.c_str() +
                    "\r\ncheck_" + i + "=1\r\nmode_" + i + "=2\r\nsize_" + i + "=1\r\n";
        }
        WriteBytes(services_->IniPath(), file + "[Past]\r\ninterval=60\r\n");
        frmPagol& form = Start();
        QVERIFY(services_->notifications.notices.empty());  // the start patrol shows its results
        form.ResultsWindow()->close();
        for (auto& [url, page] : services_->http.pages)
            page = Page("xx");
        services_->clock.Advance(60min);
        form.Schedule().Check();
        QCOMPARE(services_->notifications.notices.size(), 1u);
        QCOMPARE(services_->notifications.notices.front().summary, u"7　件更新されたもようです"_s);
        QVERIFY(services_->tray.unread);
        form.ResultsWindow()->close();  // closed unseen: nothing is left to read
        QVERIFY(!services_->tray.unread);
        form.Schedule().Check();
        services_->clock.Advance(60min);
        form.Schedule().Check();
        QCOMPARE(services_->notifications.notices.size(), 2u);
        QCOMPARE(services_->notifications.notices.back().lines,
                 (QStringList{u"<b>P1</b>"_s, u"<b>P2</b>"_s, u"<b>P3</b>"_s, u"<b>P4</b>"_s,
                              u"<b>P5</b>"_s, u"ほか 2 件"_s}));
        QVERIFY(services_->tray.unread);
        // A server took it: nothing else shows until the user asks.
        QVERIFY(!form.ResultsWindow()->isVisible());
        services_->notifications.open();
        QVERIFY(form.ResultsWindow()->isVisible());
        QCOMPARE(form.ResultsWindow()->ListView1->Count(), 7);
        QVERIFY(!services_->tray.unread);
    }

    void without_a_notification_server_the_results_show_without_the_focus() {
        services_->notifications.server = false;
        WriteBytes(services_->IniPath(), Register("check4=0\r\ninterval=30\r\n"));
        frmPagol& form = Start();
        form.ResultsWindow()->close();
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QCOMPARE(services_->notifications.notices.size(), 1u);
        frmResult* results = form.ResultsWindow();
        QVERIFY(results && results->isVisible());
        QCOMPARE(results->Label1->text(), u"1　件更新されたもようです"_s);
        // The offscreen platform activates whatever it shows: the window manager
        // is told through the attribute (the program on a display checks the focus).
        QVERIFY(results->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(services_->tray.unread);
        services_->notifications.open();
        QVERIFY(!results->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(!services_->tray.unread);
    }

    void the_trays_menu_and_its_click() {
        WriteBytes(services_->IniPath(), Register("check4=0\r\n"));
        frmPagol& form = Start();
        testing::RecordingTray& tray = services_->tray;
        QCOMPARE(tray.menu, &form.TrayMenu());
        QStringList texts;
        for (QAction* action : form.TrayMenu().actions()) {
            if (!action->isSeparator()) texts << action->text();
        }
        QCOMPARE(texts,
                 (QStringList{u"手動巡回"_s, u"調査結果を表示"_s, u"巡回の間隔"_s, u"終了"_s}));
        QVERIFY(tray.toolTip.contains(form.Label12->text()));
        QVERIFY(tray.toolTip.contains(u"1 件"_s));

        form.ResultsWindow()->close();
        const std::size_t before = services_->http.requested.size();
        MenuAction(form.TrayMenu(), u"手動巡回"_s)->trigger();
        QCOMPARE(services_->http.requested.size(), before + 3);
        form.ResultsWindow()->close();
        MenuAction(form.TrayMenu(), u"調査結果を表示"_s)->trigger();
        QVERIFY(form.ResultsWindow()->isVisible());
        form.ResultsWindow()->close();

        QMenu* intervals = MenuAction(form.TrayMenu(), u"巡回の間隔"_s)->menu();
        MenuAction(*intervals, u"3 時間ごと"_s)->trigger();
        QCOMPARE(form.PatrolInterval(), 180);
        QCOMPARE(form.Combo1->currentText(), u"3 時間ごと"_s);

        form.showNormal();
        QVERIFY(form.isVisible());
        tray.click();
        QVERIFY(!form.isVisible());
        tray.click();
        QVERIFY(form.isVisible() && !form.isMinimized());

        tray.click();  // hidden, and then ended from the menu: it saves as its close box does
        MenuAction(form.TrayMenu(), u"終了"_s)->trigger();
        QVERIFY(ReadBytes(services_->IniPath()).contains("interval=180\r\n"));
    }

    void everything_works_without_a_tray() {
        services_->tray.available = false;
        WriteBytes(services_->IniPath(), Register("check4=0\r\ninterval=30\r\n"));
        frmPagol& form = Start();
        QVERIFY(form.isVisible());
        form.ResultsWindow()->close();
        services_->http.pages["http://c.example/"] = Page("cccc");
        services_->clock.Advance(31min);
        form.Schedule().Check();
        QCOMPARE(services_->notifications.notices.size(), 1u);
        QCOMPARE(services_->notifications.notices.front().lines, QStringList({u"B"_s, u"C"_s}));
    }
};

QTEST_MAIN(TestKeepWatching)
#include "tst_keep_watching.moc"

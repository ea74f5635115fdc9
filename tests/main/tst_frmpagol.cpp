// The main window: start-up from the settings file, the hand-back on
// activation, the list following the window's size, and the save at close.
#include "main/frmPagol.h"
#include "support/Accessibility.h"
#include "support/MainWindowTest.h"
#include "support/TestServices.h"

#include <QAbstractButton>
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;
using testing::Cp932;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

// A settings file as Windows wrote it: CP932 text, CRLF line ends.
QByteArray WindowsFile() {
    // The odd values are there to show what a load makes of them and what a close rewrites:
    // mode_1=03 reads as 3, size_2=12kB as 12, and [Result] left=100 is no whole number of pixels.
    // The leading comment and name_3, which lies beyond count=2, are there to survive a save
    // untouched.
    return "; kept as it is\r\n"
           "[Pos]\r\n"
           "left=3000\r\n"
           "top=1500\r\n"
           "[List]\r\n"
           "count=2\r\n"
           "name_1=" +
           Cp932(u"ヤフー天気"_s) +
           "\r\n"
           "url_1=http://weather.example/\r\n"
           "check_1=1\r\n"
           "mode_1=03\r\n"
           "size_1=120\r\n"
           "name_2=" +
           Cp932(u"日記"_s) +
           "\r\n"
           "url_2=http://diary.example/\r\n"
           "check_2=0\r\n"
           "mode_2=2\r\n"
           "size_2=12kB\r\n"
           "name_3=left over\r\n"
           "[Past]\r\n"
           "check2=1\r\n"
           "check3=0\r\n"
           "check4=0\r\n"
           "label10=2026/12/01 8:00:00\r\n"
           "[Result]\r\n"
           "left=100\r\n";
}

// Collects a row as the tests compare it: name, URL, check flag, mode and size, in that order.
// Rows are numbered from 1, so the number of the last row equals Count().
QStringList Row(const frmPagol& form, int number) {
    QStringList cells{form.ListView1->Text(number)};
    for (int cell = 1; cell <= 4; ++cell)
        cells << form.ListView1->SubItem(number, cell);
    return cells;
}

}  // namespace

// QtTest runs init() before and cleanup() after each test, so every test gets its own services.
// Start() reads the settings file, so a test has to write that file, and set any fake the start-up
// consults, before calling it.
class TestFrmPagol : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        // The one target of the file keeps its size, so the patrol at start finds nothing.
        services_->http.pages["http://weather.example/"] =
            testing::FakePage{200, {{"Content-Length", "120"}}, "x", false, false};
    }
    void cleanup() { ClearServices(); }

    void start_shows_the_register_and_options_of_a_windows_file() {
        WriteBytes(services_->IniPath(), WindowsFile());
        frmPagol& form = Start();
        QVERIFY(form.isVisible());
        QCOMPARE(form.windowTitle(), u"Pagolin"_s);
        // Positions are stored in twips, 15 to the pixel: 3000 / 15 = 200 and 1500 / 15 = 100.
        QCOMPARE(form.pos(), QPoint(200, 100));
        // The results window is made topmost as well, although the patrol found nothing to list in
        // it.
        QCOMPARE(services_->topmost.windows, (std::vector<QWidget*>{&form, form.ResultsWindow()}));
        // count decides how many rows are read, so name_3 makes no third row.
        QCOMPARE(form.ListView1->Count(), 2);
        QCOMPARE(Row(form, 1),
                 (QStringList{"ヤフー天気", "http://weather.example/", "1", "3", "120"}));
        QCOMPARE(Row(form, 2), (QStringList{"日記", "http://diary.example/", "0", "2", "12"}));
        QCOMPARE(form.ListView1->model()->headerData(4, Qt::Horizontal).toString(), u"Size"_s);
        QVERIFY(form.Check2->isChecked());
        QVERIFY(!form.Check3->isChecked());
        QVERIFY(!form.Check4->isChecked());
        // Label10 holds the time stored by the earlier run, while Label12 takes the time of the
        // patrol just completed; it is Label12's value that a close stores under label10.
        QCOMPARE(form.Label10->text(), u"2026/12/01 8:00:00"_s);
        QCOMPARE(form.Label12->text(), services_->clock.now);  // the patrol at start completed
        QVERIFY(form.Label12->isHidden());
        QCOMPARE(form.EditMode, frmPagol::EditModes::None);
        QCOMPARE(form.IsLoading, frmPagol::LoadingStates::Done);
        QCOMPARE(services_->messages.shown, QStringList{u"更新は無いようです"_s});
        // Start-up and its patrol write nothing, not even the tidied 3 and 12; those reach the
        // file at close.
        QCOMPARE(ReadBytes(services_->IniPath()), WindowsFile());
    }

    void start_without_a_settings_file() {
        frmPagol& form = Start();
        // 4000 / 15 = 266.67 and 2200 / 15 = 146.67, both rounded to the nearest pixel.
        QCOMPARE(form.pos(), QPoint(267, 147));  // 4000 and 2200 twips
        QCOMPARE(form.ListView1->Count(), 0);
        QVERIFY(!form.Check2->isChecked() && !form.Check3->isChecked() &&
                !form.Check4->isChecked());
        QCOMPARE(form.Label10->text(), QString());
        // Reading the defaults must not create the file.
        QVERIFY(!QFile::exists(services_->IniPath()));
    }

    // QtTest calls this function for the rows of the test that has the same name without _data;
    // QFETCH there finds the columns by these names and types.
    void values_out_of_range_fall_back_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("lastRow");
        const QPoint defaults(267, 147);
        // Each key falls back by itself: top=40000 exceeds 32767 and gives way to the default 2200
        // twips (147 pixels), while left=1500 is kept as 100.
        QTest::newRow("top beyond 16 bits") << QByteArray("[Pos]\r\nleft=1500\r\ntop=40000\r\n")
                                            << QPoint(100, 147) << 0 << QStringList();
        // Unlike top, left is not held to 16 bits: 40000 / 15 = 2666.67, rounded to 2667.
        QTest::newRow("left of 40000 is taken")
            << QByteArray("[Pos]\r\nleft=40000\r\n") << QPoint(2667, 147) << 0 << QStringList();
        // A negative position is valid and is not moved onto the screen: -1200 / 15 = -80.
        QTest::newRow("left of the primary screen")
            << QByteArray("[Pos]\r\nleft=-1200\r\n") << QPoint(-80, 147) << 0 << QStringList();
        // A count that is negative, too large or not a number gives an empty register, even with
        // name_1 present.
        QTest::newRow("negative count")
            << QByteArray("[List]\r\ncount=-5\r\nname_1=a\r\n") << defaults << 0 << QStringList();
        QTest::newRow("count beyond 16 bits") << QByteArray("[List]\r\ncount=99999\r\nname_1=a\r\n")
                                              << defaults << 0 << QStringList();
        QTest::newRow("count of letters")
            << QByteArray("[List]\r\ncount=abc\r\n") << defaults << 0 << QStringList();
        // The count is trusted over the keys: row 2 has none, yet it is made, with empty texts and
        // zeros.
        QTest::newRow("rows missing within count")
            << QByteArray("[List]\r\ncount=2\r\nname_1=a\r\nurl_1=http://a/\r\ncheck_1=1\r\n")
            << defaults << 2 << QStringList{"", "", "0", "0", "0"};
        // A bad number costs its own cell and not the row: 70000 does not fit 16 bits and x is no
        // number, so both become 0 while the name stays.
        QTest::newRow("flag beyond 16 bits")
            << QByteArray("[List]\r\ncount=1\r\nname_1=a\r\ncheck_1=70000\r\nmode_1=x\r\n")
            << defaults << 1 << QStringList{"a", "", "0", "0", "0"};
        // The length of 26 has to be passed because the data starts with a zero byte; without it
        // QByteArray would stop there and the case would test an empty file.
        QTest::newRow("junk") << QByteArray("\x00\xff\xfe[\x81\r\n=\r\n[List\r\ncount=\x82\r\n", 26)
                              << defaults << 0 << QStringList();
    }

    void values_out_of_range_fall_back() {
        QFETCH(QByteArray, file);
        QFETCH(QPoint, position);
        QFETCH(int, rows);
        QFETCH(QStringList, lastRow);
        WriteBytes(services_->IniPath(), file);
        frmPagol& form = Start();
        QCOMPARE(form.pos(), position);
        QCOMPARE(form.ListView1->Count(), rows);
        // The cases without rows have no last row to read.
        if (rows > 0) QCOMPARE(Row(form, rows), lastRow);
    }

    void an_option_stored_as_neither_0_nor_1_is_cleared() {
        WriteBytes(services_->IniPath(), "[Past]\r\ncheck2=5\r\ncheck3=2\r\ncheck4=-1\r\n");
        frmPagol& form = Start();
        // The options are strict flags: 5, 2 and -1 do not count as set merely for being other
        // than 0.
        QVERIFY(!form.Check2->isChecked() && !form.Check3->isChecked() &&
                !form.Check4->isChecked());
    }

    void close_writes_back_and_leaves_every_other_line() {
        WriteBytes(services_->IniPath(), WindowsFile());
        Start().close();
        // The expected file is the original with the few replacements below, so any other changed
        // byte fails the test: the comment line, name_3 or the order of the keys. Left 3000 comes
        // back unchanged, as 200 pixels are exactly 3000 twips.
        QByteArray expected = WindowsFile();
        expected.replace("mode_1=03", "mode_1=3");
        expected.replace("size_2=12kB", "size_2=12");
        // The new time is that of the patrol at start, taken from the test's clock.
        expected.replace("label10=2026/12/01 8:00:00", "label10=2026/12/20 9:05:03");
        // The results window, hidden all along, stores its state too.
        expected.replace("[Result]\r\nleft=100\r\n",
                         "[Result]\r\nleft=105\r\ntop=2205\r\ncheck1=1\r\nwindowstate=0\r\n");
        QCOMPARE(ReadBytes(services_->IniPath()), expected);
    }

    void close_without_a_completed_patrol_stores_an_empty_time() {
        // An empty register: no patrol runs.
        WriteBytes(services_->IniPath(), "[Past]\r\nlabel10=2026/12/01 8:00:00\r\n");
        // This close has to overwrite the old time with an empty one; if it left the key alone,
        // the second start would show the old time again.
        Start().close();
        Start();
        QCOMPARE(form_->Label10->text(), QString());
    }

    void a_shrunk_register_keeps_the_keys_of_its_former_rows() {
        QByteArray file = "[List]\r\ncount=5\r\n";
        for (int n = 1; n <= 5; ++n)
            file += "name_" + QByteArray::number(n) + "=row" + QByteArray::number(n) + "\r\n";
        WriteBytes(services_->IniPath(), file);
        frmPagol& form = Start();
        // Rows move up after each removal, so the numbers refer to the list as it then stands: 2
        // takes out row2, 4 takes out row5 from row1, row3, row4, row5, and 3 takes out row4. Row1
        // and row3 remain.
        form.ListView1->Remove(2);
        form.ListView1->Remove(4);
        form.ListView1->Remove(3);
        form.close();
        const QByteArray saved = ReadBytes(services_->IniPath());
        QVERIFY(saved.contains("count=2\r\n"));
        // Names 1 and 2 are rewritten in place, so row3 appears twice: as the new second row and
        // as the leftover key of the former third. The new count keeps the leftovers from being
        // read.
        QVERIFY(saved.contains(
            "name_1=row1\r\nname_2=row3\r\nname_3=row3\r\nname_4=row4\r\nname_5=row5\r\n"));
        // Keys the file lacked are added row by row after those it had. No name_2 stands between
        // size_1 and url_2, because that key already existed and was rewritten where it was.
        QVERIFY(saved.contains("url_1=\r\ncheck_1=0\r\nmode_1=0\r\nsize_1=0\r\nurl_2=\r\n"));
        QCOMPARE(Start().ListView1->Count(), 2);
    }

    void an_emptied_register_saves_count_0_and_no_row_keys() {
        WriteBytes(services_->IniPath(), "[List]\r\ncount=2\r\nname_1=a\r\nname_2=b\r\n");
        frmPagol& form = Start();
        form.ListView1->Clear();
        form.close();
        // Sections the file lacked are added in this order. The defaults return rounded to whole
        // pixels: 4000 twips become 267 pixels, saved as 267 * 15 = 4005, and 2200 become 2205. A
        // time is stored although neither row was a target, since the patrol at start completed
        // while the register still had rows.
        QCOMPARE(ReadBytes(services_->IniPath()),
                 QByteArray("[List]\r\ncount=0\r\nname_1=a\r\nname_2=b\r\n"
                            "[Pos]\r\nleft=4005\r\ntop=2205\r\n"
                            "[Past]\r\ncheck2=0\r\ncheck3=0\r\ncheck4=0\r\n"
                            "label10=2026/12/20 9:05:03\r\n"
                            "[Result]\r\nleft=4005\r\ntop=2205\r\ncheck1=1\r\nwindowstate=0\r\n"));
        QCOMPARE(Start().ListView1->Count(), 0);
    }

    void close_deletes_the_download_file_and_says_nothing_when_it_is_missing() {
        const QString download = services_->FilePath(u"Temp.dat"_s);
        WriteBytes(download, "page");
        Start().close();
        QVERIFY(!QFile::exists(download));
        Start().close();
        // The second close attempts the deletion too, with the file already gone, and the failure
        // shows no message. With an empty register no patrol runs either, whose own message would
        // otherwise appear here.
        QCOMPARE(services_->files.deleted, (QStringList{download, download}));
        QVERIFY(services_->messages.shown.isEmpty());
    }

    void a_second_instance_ends_at_once_with_no_window_and_no_write() {
        // This has to be set before Start(), as the check for a running instance is part of
        // start-up.
        services_->instance.another = true;
        WriteBytes(services_->IniPath(), WindowsFile());
        frmPagol& form = Start();
        // The test's exit service counts the request instead of ending the process, which leaves
        // the form there to be examined.
        QCOMPARE(services_->exit.ends, 1);
        QVERIFY(!form.isVisible());
        QVERIFY(services_->topmost.windows.empty());
        QCOMPARE(form.ListView1->Count(), 0);
        QCOMPARE(ReadBytes(services_->IniPath()), WindowsFile());
        // It asked the running one for its window, and takes no such request itself.
        QCOMPARE(services_->instance.askedToShow, 1);
        QVERIFY(!services_->instance.show);
    }

    // A later start's request brings the window back, normal again, and the activate
    // steps, which only the program's own windows run, hand nothing back.
    void a_later_start_brings_the_minimized_window_back() {
        // The page has 7 characters against a stored size of 1, so the patrol at start finds a
        // change, and that leaves the main window minimized.
        services_->http.pages["http://a.example/"] =
            testing::FakePage{200, {}, "changed", false, false};
        WriteBytes(services_->IniPath(),
                   "[List]\r\ncount=1\r\nname_1=a\r\nurl_1=http://a.example/\r\n"
                   "check_1=1\r\nmode_1=2\r\nsize_1=1\r\n");
        frmPagol& form = Start();
        QVERIFY(form.isMinimized());
        QVERIFY(services_->instance.show);
        QCOMPARE(services_->instance.askedToShow, 0);
        // An entry is left waiting to be added, so that a hand-back run by mistake would show as a
        // second row.
        HandBack(form, 1, u"1"_s);
        services_->instance.show();
        QVERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());
        QCOMPARE(form.ListView1->Count(), 1);
        QCOMPARE(services_->exit.ends, 0);
    }

    void activation_hands_an_added_entry_back_once() {
        frmPagol& form = Start();
        HandBack(form, 1, u"1"_s);
        // The first call adds the row and sets EditMode back to None; the second, below, finds
        // nothing waiting and must not add it again.
        form.ActivatedFromOwnWindow();
        QCOMPARE(form.ListView1->Count(), 1);
        QCOMPARE(Row(form, 1),
                 (QStringList{"新しいページ", "http://new.example/", "1", "2", "345"}));
        QCOMPARE(form.EditMode, frmPagol::EditModes::None);
        QCOMPARE(form.ListView1->SelectedIndex(), 0);
        form.ActivatedFromOwnWindow();
        QCOMPARE(form.ListView1->Count(), 1);
    }

    void activation_overwrites_the_selected_row_whatever_the_number() {
        WriteBytes(services_->IniPath(), WindowsFile());
        frmPagol& form = Start();
        form.ListView1->Select(2);
        // The number says 1 while row 2 is selected: the selection decides which row is
        // overwritten.
        HandBack(form, 2, u"1"_s);
        form.ActivatedFromOwnWindow();
        QCOMPARE(Row(form, 1).first(), u"ヤフー天気"_s);
        QCOMPARE(Row(form, 2),
                 (QStringList{"新しいページ", "http://new.example/", "1", "2", "345"}));
        QCOMPARE(form.ListView1->SelectedIndex(), 2);
        QCOMPARE(form.EditMode, frmPagol::EditModes::None);
    }

    void activation_without_a_number_hands_nothing_back() {
        frmPagol& form = Start();
        // An empty number stops the hand-back and leaves EditMode at Add, so the entry is still
        // waiting afterwards.
        HandBack(form, 1, QString());
        form.ActivatedFromOwnWindow();
        QCOMPARE(form.ListView1->Count(), 0);
        QCOMPARE(form.EditMode, frmPagol::EditModes::Add);
    }

    void activation_from_another_application_runs_nothing() {
        frmPagol& form = Start();
        HandBack(form, 1, u"1"_s);
        // The window system's own events are played through here, first as sent events and then by
        // a real activation request; none may do what ActivatedFromOwnWindow() does.
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(&form, &deactivate);
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&form, &activate);
        form.activateWindow();
        // activateWindow() may take effect later, so pending events are processed before the
        // checks.
        QCoreApplication::processEvents();
        QCOMPARE(form.ListView1->Count(), 0);
        QCOMPARE(form.EditMode, frmPagol::EditModes::Add);
    }

    void activation_puts_the_focus_into_the_list_only_for_a_target() {
        frmPagol& form = Start();
        form.activateWindow();
        // hasFocus() is true only in the active window, so the focus checks below mean nothing
        // until it is active.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.Command5->setFocus();
        // Check1 is the target flag of the entry shown: cleared, the focus stays where it was;
        // set, it moves to the list.
        form.Check1->setChecked(false);
        form.ActivatedFromOwnWindow();
        QVERIFY(form.Command5->hasFocus());
        form.Check1->setChecked(true);
        form.ActivatedFromOwnWindow();
        QVERIFY(form.ListView1->hasFocus());
    }

    void the_list_follows_the_outer_size() {
        frmPagol& form = Start();
        // The frame differs between platforms and may be empty, so it is measured and allowed for
        // in every size below.
        const QSize frame = form.frameGeometry().size() - form.size();
        QCOMPARE(form.ListView1->geometry(),
                 QRect(QPoint(8, 104), QSize(480, 390) + frame - QSize(20, 140)));
        // The list is 20 pixels narrower and 140 lower than the outer size: 600 - 20 = 580 and 466
        // - 140 = 326.
        form.resize(QSize(600, 466) - frame);  // outer 9000 x 6990 twips
        QCOMPARE(form.ListView1->size(), QSize(580, 326));
        form.showMinimized();
        form.resize(QSize(700, 500) - frame);
        // A resize while minimized leaves the list alone; showNormal() then catches up, giving 700
        // - 20 = 680 and 500 - 140 = 360.
        QCOMPARE(form.ListView1->size(), QSize(580, 326));
        form.showNormal();
        QCOMPARE(form.ListView1->size(), QSize(680, 360));
        form.resize(10, 10);
        // 20 and 140 pixels taken from so small a window would give negative sizes, which are held
        // at 0, and the position does not move.
        QCOMPARE(form.ListView1->size(), QSize(0, 0));
        QCOMPARE(form.ListView1->pos(), QPoint(8, 104));
    }

    void controls_carry_their_captions_and_tooltips_for_screen_readers() {
        frmPagol& form = Start();
        QCOMPARE(form.Command5->text(), u"手動巡回"_s);
        QCOMPARE(form.Command5->toolTip(), u"手動で巡回チェックします"_s);
        // The search covers nested widgets too, so a control added later is checked without a
        // change here.
        for (const QWidget* control : form.findChildren<QWidget*>()) {
            if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
                // accessibleName() returns what was set explicitly and not a name Qt derives from
                // the caption, so the program has to set it itself.
                QCOMPARE(control->accessibleName(), button->text());
            }
            QCOMPARE(control->accessibleDescription(), control->toolTip());
        }
        // A value field is named by what it shows; its caption is its label.
        QCOMPARE(testing::AccessibleName(form.Label8), form.Label8->text());
        QVERIFY(testing::LabelledBy(form.Label8, form.Label7));
    }

    // The real program: a second start of the same file ends at once and writes nothing.
    void a_second_start_of_the_program_ends_and_writes_nothing() {
        const QString program = services_->FilePath(u"Pagolin"_s);
        // The program is copied into the test's folder, where its settings file is written.
        // PAGOLIN_BUILD_DIR has to name the folder of the built program; when it is unset the copy
        // fails and the test ends here.
        QVERIFY(QFile::copy(qEnvironmentVariable("PAGOLIN_BUILD_DIR") + "/Pagolin", program));
        // An empty register: the first start shows its window and waits, patrolling nothing.
        const QByteArray file = "[Pos]\r\nleft=3000\r\n";
        WriteBytes(services_->IniPath(), file);
        QProcess first;
        first.start(program, {});
        QVERIFY(first.waitForStarted());
        // The first process needs time to finish starting; a second one started too early could
        // take its place as the running instance.
        QTest::qWait(1500);
        QCOMPARE(first.state(), QProcess::Running);

        QProcess second;
        second.start(program, {});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        // Killed rather than closed, because a close saves the settings and would change the file
        // compared below.
        first.kill();
        first.waitForFinished();
        QCOMPARE(ReadBytes(services_->IniPath()), file);
    }

private:
    // Fills the form's fields as an entry waiting to be handed back, without running the
    // hand-back: that takes ActivatedFromOwnWindow(). The resulting row takes its flag from
    // Check1, its mode from Label3 and its size from Label2.
    static void HandBack(frmPagol& form, int editMode, const QString& number) {
        // The cast is unchecked, so callers must pass a value of the enum; 1 is Add.
        form.EditMode = static_cast<frmPagol::EditModes>(editMode);
        form.Label1->setText(number);
        form.Label8->setText(u"新しいページ"_s);
        form.Text1->SetText(u"http://new.example/"_s);
        form.Check1->setChecked(true);
        form.Label3->setText(u"2"_s);
        form.Label2->setText(u"345"_s);
    }
};

// Supplies main() with a QApplication, which widgets need. The class is declared in a source file,
// so the moc output has to be included after it.
QTEST_MAIN(TestFrmPagol)
#include "tst_frmpagol.moc"

// The commands on the register: showing an entry, opening a page, adding,
// changing and deleting entries through the site settings dialog, and the
// reminder of the automatic end.
#include "main/frmPagol.h"
#include "sitedialog/frmSet.h"
#include "siteregister/RegisterRows.h"
#include "support/Accessibility.h"
#include "support/HostileText.h"
#include "support/MainWindowTest.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using testing::FakePage;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

// Four entries, none a target, so that the patrol at start measures nothing.
QByteArray FourRows() {
    return testing::ListSection({{"row1", "http://one.example/", "0", "3", "10"},
                                 {"row2", "http://two.example/", "0", "0", "20"},
                                 {"row3", "http://three.example/", "5", "2", "30"},
                                 {"row4", "http://four.example/", "0", "1", "40"}});
}

QStringList Row(const frmPagol& form, int number) {
    QStringList cells{form.ListView1->Text(number)};
    for (int cell = 1; cell <= 4; ++cell)
        cells << form.ListView1->SubItem(number, cell);
    return cells;
}

QStringList Panel(const frmPagol& form) {
    return {form.Label1->text(), form.Label8->text(),
            form.Text1->Text(),  form.Label2->text(),
            form.Label3->text(), form.Check1->isChecked() ? u"set"_s : u"cleared"_s};
}

// Runs `act` on the modal dialog once it is shown.
void WithDialog(std::function<void(frmSet&)> act) {
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<frmSet*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        act(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
}

}  // namespace

class TestCommands : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        services_->http.pages["http://one.example/"] =
            FakePage{200, {{"Content-Length", "640"}}, "x", false, false};
        services_->http.pages["http://new.example/"] =
            FakePage{200, {}, "<title>\r\n  新しい\r\nページ  </title><p>本文</p>", false, false};
    }
    void cleanup() { ClearServices(); }

    void a_click_shows_the_entry_in_the_details_panel() {
        frmPagol& form = Start(FourRows());
        form.ListView1->Select(3);
        emit form.ListView1->Click();
        QCOMPARE(Panel(form),
                 (QStringList{"3", "row3", "http://three.example/", "30", "2", "set"}));
        form.ListView1->selectionModel()->clearSelection();
        emit form.ListView1->Click();  // beside the rows: the panel stays
        QCOMPARE(Panel(form).first(), u"3"_s);
    }

    // What a screen reader hears of the details panel after a click.
    void the_panel_reads_as_it_shows() {
        WriteBytes(services_->IniPath(), FourRows() + "[Past]\r\nlabel10=2026/12/01 8:00:00\r\n");
        frmPagol& form = Start(QByteArray(), false);
        form.ListView1->Select(3);
        emit form.ListView1->Click();
        QCOMPARE(testing::LabelledFieldNames({{form.Label1, form.Label5},
                                              {form.Label8, form.Label7},
                                              {form.Label2, form.Label9},
                                              {form.Label3, form.Label4},
                                              {form.Label10, form.Label11}}),
                 (QStringList{"3", "row3", "30", "2", "2026/12/01 8:00:00"}));
        QCOMPARE(testing::AccessibleName(form.Text1), u"URL"_s);
        QVERIFY(testing::LabelledBy(form.Text1, form.Label6));
        form.Command3->click();  // the panel emptied: nothing to hear
        QCOMPARE(testing::AccessibleName(form.Label8), QString());
    }

    void a_double_click_opens_the_page_and_stores_its_size_at_once() {
        frmPagol& form = Start(FourRows());
        form.ListView1->Select(1);
        emit form.ListView1->Click();
        emit form.ListView1->DblClick();
        QVERIFY(form.isMinimized());
        QCOMPARE(services_->shell.opened, QStringList{u"http://one.example/"_s});
        QCOMPARE(siteregister::RowCells(*form.ListView1).Size(1), 640);
        QVERIFY(ReadBytes(services_->IniPath()).contains("size_1=640\r\n"));
        QCOMPARE(form.Label2->text(), u"10"_s);  // the panel shows the size from before
        // The row says what this measurement found, as a result's row does.
        QCOMPARE(form.ListView1->Description(1),
                 u"記録されていたサイズ：10\n今回のサイズ：640\n転送：HTTP 200 OK"_s);
    }

    // The measurement waits with the window live: busy, its commands disabled,
    // and a second command refused.
    void a_double_click_measures_with_the_window_live_and_takes_no_second_command() {
        frmPagol& form = Start(FourRows());
        services_->http.pages["http://one.example/"].hangs = true;
        form.ListView1->Select(1);
        bool busy = false;
        QTimer::singleShot(0, &form, [&] {
            QVERIFY(services_->http.Waiting());
            busy = form.cursor().shape() == Qt::BusyCursor && !form.Command1->isEnabled() &&
                   !form.Command2->isEnabled() && !form.Command3->isEnabled() &&
                   !form.Command5->isEnabled();
            emit form.ListView1->DblClick();
            form.RunPatrol();
            services_->http.Release();
        });
        emit form.ListView1->DblClick();
        QVERIFY(busy);
        QCOMPARE(services_->http.requested.size(), std::size_t{1});
        QCOMPARE(services_->shell.opened.size(), 1);
        QVERIFY(services_->messages.shown.isEmpty());  // no patrol ran
        QCOMPARE(siteregister::RowCells(*form.ListView1).Size(1), 640);
        QVERIFY(ReadBytes(services_->IniPath()).contains("size_1=640\r\n"));
        QVERIFY(form.Command1->isEnabled() && form.Command2->isEnabled() &&
                form.Command3->isEnabled() && form.Command5->isEnabled());
        QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
    }

    // A close during the measurement waits for it to be cancelled, then saves;
    // the cancelled measurement stores nothing.
    void closing_during_a_double_click_cancels_it_and_then_closes() {
        frmPagol& form = Start(FourRows());
        services_->http.pages["http://one.example/"].hangs = true;
        form.ListView1->Select(1);
        bool stillOpen = false;
        QTimer::singleShot(0, &form, [&] {
            form.close();
            stillOpen = form.isVisible();
        });
        emit form.ListView1->DblClick();
        QVERIFY(stillOpen);
        QVERIFY(!form.isVisible());
        const QByteArray saved = ReadBytes(services_->IniPath());
        QVERIFY(saved.contains("[Pos]"));
        QVERIFY(saved.contains("size_1=10\r\n"));
    }

    void a_double_click_on_a_row_without_a_mode_keeps_its_size() {
        frmPagol& form = Start(FourRows());
        form.ListView1->Select(2);
        emit form.ListView1->DblClick();
        QCOMPARE(services_->shell.opened, QStringList{u"http://two.example/"_s});
        QVERIFY(services_->http.requested.empty());
        QCOMPARE(form.ListView1->Description(2), QString());  // nothing was measured
        QCOMPARE(siteregister::RowCells(*form.ListView1).Size(2), 20);
        QVERIFY(ReadBytes(services_->IniPath()).contains("size_2=20\r\n"));
    }

    void a_double_click_on_an_address_of_another_scheme_opens_nothing() {
        frmPagol& form = Start(
            "[List]\r\ncount=1\r\nname_1=local\r\nurl_1=file:///etc/hostname\r\n"
            "check_1=0\r\nmode_1=3\r\nsize_1=10\r\n");
        form.ListView1->Select(1);
        emit form.ListView1->DblClick();
        QCOMPARE(services_->messages.shown,
                 QStringList{
                     u"「file:///etc/hostname」は\r\nWebページのアドレスではないため開けません"_s});
        QVERIFY(services_->shell.opened.isEmpty());
        QVERIFY(!form.isMinimized());
        // A failed measurement stores nothing: its 0 is no size of the page.
        QCOMPARE(siteregister::RowCells(*form.ListView1).Size(1), 10);
        QVERIFY(ReadBytes(services_->IniPath()).contains("size_1=10\r\n"));
        QVERIFY(form.ListView1->Description(1).contains(u"今回のサイズ：×"_s));
    }

    void a_double_click_with_no_row_does_nothing() {
        frmPagol& form = Start(QByteArray());
        emit form.ListView1->DblClick();
        QVERIFY(services_->shell.opened.isEmpty());
        QVERIFY(!form.isMinimized());
    }

    void add_opens_a_fresh_entry_and_appends_what_is_saved() {
        frmPagol& form = Start(FourRows());
        services_->browsers.windows = {{u"http://new.example/"_s, 1}};
        WithDialog([&](frmSet& dialog) {
            QCOMPARE(dialog.windowTitle(), u"設定追加"_s);
            QCOMPARE(dialog.Label1->text(), u"5"_s);
            QCOMPARE(dialog.Text2->text(), QString());
            QVERIFY(dialog.Check1->isChecked());
            QVERIFY(dialog.Option1[1]->isChecked());
            QCOMPARE(dialog.Label3->text(), u"2"_s);
            QCOMPARE(dialog.Label2->text(), u"0"_s);
            QVERIFY(dialog.Command1->isEnabled() && !dialog.Command2->isEnabled() &&
                    !dialog.Command3->isEnabled());
            QCOMPARE(dialog.focusWidget(), dialog.Command1);
            QCOMPARE(Panel(form).mid(0, 5), (QStringList{"", "", "", "", ""}));
            dialog.Command1->click();
            dialog.Command2->click();
            dialog.Command3->click();
        });
        form.Command1->click();
        QCOMPARE(form.EditMode, frmPagol::EditModes::None);
        QCOMPARE(form.ListView1->Count(), 5);
        // The title over lines is taken as a browser shows it, and saved so, on one line.
        QCOMPARE(Row(form, 5),
                 (QStringList{"新しい ページ", "http://new.example/", "1", "2", "38"}));
        form.close();
        const QByteArray saved = ReadBytes(services_->IniPath());
        QVERIFY(saved.contains("name_5=" + testing::Cp932(u"新しい ページ"_s) + "\r\n"));
        QCOMPARE(saved.count("\r\n"), saved.count('\n'));
        Start(QByteArray(), false);
        QCOMPARE(form_->ListView1->Text(5), u"新しい ページ"_s);
    }

    // An address beyond ASCII is kept percent-encoded, its host punycoded, as
    // the settings file's code page holds it and every version reads it; an
    // ASCII one stays as it was given.
    void an_address_beyond_ascii_is_kept_percent_encoded_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("kept");
        QTest::newRow("path, query and host")
            << u"https://例え.jp/お知らせ?月=12"_s
            << u"https://xn--r8jz45g.jp/%E3%81%8A%E7%9F%A5%E3%82%89%E3%81%9B?%E6%9C%88=12"_s;
        QTest::newRow("ASCII with a blank")
            << u"http://a.example/b c"_s << u"http://a.example/b c"_s;
    }

    void an_address_beyond_ascii_is_kept_percent_encoded() {
        QFETCH(QString, given);
        QFETCH(QString, kept);
        frmPagol& form = Start(FourRows());
        // The site dialog's hand-back through the details panel.
        form.EditMode = frmPagol::EditModes::Add;
        form.Label1->setText(u"5"_s);
        form.Label8->setText(u"new"_s);
        form.Text1->SetText(given);
        form.Label3->setText(u"3"_s);
        form.Label2->setText(u"0"_s);
        form.ActivatedFromOwnWindow();
        QCOMPARE(form.Rows().Url(5), kept);
        form.close();
        QVERIFY(ReadBytes(services_->IniPath()).contains("url_5=" + kept.toUtf8() + "\r\n"));
    }

    // A page the register holds already: the dialog names its row, and the
    // second row of it is added all the same.
    void add_names_a_page_registered_already() {
        frmPagol& form = Start(FourRows());
        services_->browsers.windows = {{u"http://one.example/"_s, 1}};
        WithDialog([&](frmSet& dialog) {
            QCOMPARE(dialog.NoticeLine->text(), QString());
            dialog.Text2->setText(u"again"_s);
            dialog.Command1->click();
            QCOMPARE(dialog.NoticeLine->text(), u"このページは No. 1 に登録済みです"_s);
            dialog.Command3->click();
        });
        form.Command1->click();
        QCOMPARE(form.ListView1->Count(), 5);
        QCOMPARE(Row(form, 5).value(1), u"http://one.example/"_s);
    }

    void add_closed_without_saving_adds_nothing() {
        frmPagol& form = Start(FourRows());
        form.Check1->setChecked(true);
        WithDialog([](frmSet&) {});
        form.Command1->click();
        QCOMPARE(form.ListView1->Count(), 4);
        QCOMPARE(Panel(form), (QStringList{"", "", "", "", "", "set"}));
        form.activateWindow();  // activation from outside later adds nothing either
        QCOMPARE(form.ListView1->Count(), 4);
        // Nor does a later activation from the program's own windows, after a
        // click has filled the panel's number (the results window closing, say).
        form.ListView1->Select(2);
        emit form.ListView1->Click();
        QCOMPARE(form.Label1->text(), u"2"_s);
        form.ActivatedFromOwnWindow();
        QCOMPARE(form.ListView1->Count(), 4);
    }

    void change_opens_the_selected_entry_and_overwrites_it() {
        frmPagol& form = Start(FourRows());
        form.ListView1->SetDescription(1, u"measured before"_s);
        form.ListView1->Select(1);
        WithDialog([](frmSet& dialog) {
            QCOMPARE(dialog.windowTitle(), u"設定変更"_s);
            QCOMPARE(dialog.Label1->text(), u"1"_s);
            QCOMPARE(dialog.Text2->text(), u"row1"_s);
            QVERIFY(!dialog.Check1->isChecked());
            QVERIFY(dialog.Option1[2]->isChecked());
            QVERIFY(!dialog.Command2->isEnabled() && !dialog.Command3->isEnabled());
            dialog.Text2->setText(u"renamed"_s);
            dialog.Check1->setChecked(true);
            dialog.Option1[0]->click();
            dialog.Command3->click();
        });
        form.Command2->click();
        QCOMPARE(Row(form, 1), (QStringList{"renamed", "http://one.example/", "1", "1", "10"}));
        QCOMPARE(form.ListView1->Description(1), QString());  // that measured the entry before
        QCOMPARE(form.ListView1->Count(), 4);
        QCOMPARE(form.EditMode, frmPagol::EditModes::None);
    }

    void change_with_no_row_chosen_says_so() {
        frmPagol& form = Start(FourRows());
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.Command2->click();
        QCOMPARE(services_->messages.shown, QStringList{u"変更するURLを指定して下さい"_s});
        QVERIFY(form.ListView1->hasFocus());
        QCOMPARE(form.EditMode, frmPagol::EditModes::Change);
    }

    void delete_asks_and_the_later_rows_move_up() {
        frmPagol& form = Start(FourRows());
        const QByteArray before = ReadBytes(services_->IniPath());
        form.ListView1->Select(2);
        emit form.ListView1->Click();
        form.Check1->setChecked(true);
        services_->messages.answers = {platform::MessageBoxes::Answer::No};
        form.Command3->click();
        QCOMPARE(form.ListView1->Count(), 4);
        QCOMPARE(Panel(form).first(), u"2"_s);

        form.Command3->click();  // answered Yes
        QCOMPARE(services_->messages.shown,
                 (QStringList{u"「row2」を削除しますか"_s, u"「row2」を削除しますか"_s}));
        QCOMPARE(form.ListView1->Count(), 3);
        QCOMPARE(form.ListView1->Text(2), u"row3"_s);
        QCOMPARE(form.ListView1->Text(3), u"row4"_s);
        QCOMPARE(Panel(form), (QStringList{"", "", "", "", "", "set"}));
        QCOMPARE(ReadBytes(services_->IniPath()), before);  // until the window closes
        form.Command3->click();                             // nothing selected: nothing asked
        QCOMPARE(services_->messages.shown.size(), 2);
    }

    // Counts and numbers are 16-bit: a register of 32767 rows takes no more,
    // and what the close writes reads back whole.
    void a_full_register_takes_no_more_rows() {
        frmPagol& form = Start("[List]\r\ncount=32767\r\n");
        QCOMPARE(form.ListView1->Count(), 32767);
        // Tied to the window, so that it never fires into a later test's dialog.
        QTimer::singleShot(0, &form, [] {
            if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
        });
        form.Command1->click();
        QCOMPARE(services_->messages.shown,
                 QStringList{u"登録数が上限(32767件)に達しているため追加できません"_s});
        QCOMPARE(form.EditMode, frmPagol::EditModes::None);
        // Nor does a hand-back left over from before.
        form.EditMode = frmPagol::EditModes::Add;
        form.Label1->setText(u"32768"_s);
        form.ActivatedFromOwnWindow();
        QCOMPARE(form.ListView1->Count(), 32767);
        form.close();
        QVERIFY(ReadBytes(services_->IniPath()).contains("count=32767\r\n"));
        QCOMPARE(Start(QByteArray(), false).ListView1->Count(), 32767);
    }

    // A size accepted at once lands on its page's entry in the file as the file
    // stands, whatever was deleted or added in the register since the last
    // save; the automatic end then loses no size, and the next start reports
    // nothing that did not change.
    void a_size_accepted_at_once_lands_on_its_page_in_the_file_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("fromResults");
        QTest::addColumn<QStringList>("nextStart");  // name=size of every row
        QTest::newRow("delete, then the results list")
            << u"delete"_s << true << QStringList{"one=3", "two=5", "three=4"};
        QTest::newRow("delete, then the register list")
            << u"delete"_s << false << QStringList{"one=3", "two=5", "three=4"};
        QTest::newRow("add, then the register list")
            << u"add"_s << false << QStringList{"one=3", "two=5", "three=4", "four=4"};
        // The changed entry is no longer the file's entry 2: the size writes the whole register.
        QTest::newRow("change, then the results list")
            << u"change"_s << true << QStringList{"one=3", "deux=5", "three=4"};
        QTest::newRow("change, then the register list")
            << u"change"_s << false << QStringList{"one=3", "deux=5", "three=4"};
    }
    void a_size_accepted_at_once_lands_on_its_page_in_the_file() {
        QFETCH(QString, edit);
        QFETCH(bool, fromResults);
        QFETCH(QStringList, nextStart);
        auto& pages = services_->http.pages;
        pages["http://one.example/"] = FakePage{200, {}, "111", false, false};
        pages["http://two.example/"] = FakePage{200, {}, "22222", false, false};
        pages["http://three.example/"] = FakePage{200, {}, "3333", false, false};
        pages["http://four.example/"] = FakePage{200, {}, "4444", false, false};
        const QByteArray file =
            testing::ListSection({{.name = "one", .url = "http://one.example/", .size = "3"},
                                  // "two" has changed
                                  {.name = "two", .url = "http://two.example/", .size = "2"},
                                  {.name = "three", .url = "http://three.example/", .size = "4"}});
        frmPagol& form = Start(file + "[Past]\r\ncheck4=1\r\n");
        frmResult* results = form.ResultsWindow();
        QCOMPARE(results->ListView1->Count(), 1);

        if (edit == u"delete"_s) {
            form.ListView1->Select(1);
            form.Command3->click();  // "two" is row 1 now
        } else if (edit == u"change"_s) {
            form.ListView1->Select(2);
            form.EditMode = frmPagol::EditModes::Change;
            form.Label1->setText(u"2"_s);
            form.Label8->setText(u"deux"_s);
            form.Text1->SetText(u"http://two.example/"_s);
            form.Check1->setChecked(true);
            form.Label3->setText(u"2"_s);
            form.Label2->setText(u"2"_s);
            form.ActivatedFromOwnWindow();
        } else {
            results->ListView1->Select(1);
            emit results->ListView1->DblClick();  // accepted while the numbering still agrees
            form.EditMode = frmPagol::EditModes::Add;
            form.Label1->setText(u"4"_s);
            form.Label8->setText(u"four"_s);
            form.Text1->SetText(u"http://four.example/"_s);
            form.Check1->setChecked(true);
            form.Label3->setText(u"2"_s);
            form.Label2->setText(u"0"_s);
            form.ActivatedFromOwnWindow();
        }
        const int row = edit == u"delete"_s ? 1 : edit == u"change"_s ? 2 : 4;
        if (fromResults) {
            results->ListView1->Select(1);
            emit results->ListView1->DblClick();
        } else {
            form.ListView1->Select(row);
            emit form.ListView1->DblClick();
        }
        results->close();
        form.Command5->click();  // nothing changed: the automatic end, which saves nothing
        QCOMPARE(services_->exit.ends, 1);

        frmPagol& next = Start(QByteArray(), false);
        QStringList rows;
        for (int n = 1; n <= next.ListView1->Count(); ++n)
            rows << next.ListView1->Text(n) + u"="_s +
                        QString::number(siteregister::RowCells(*next.ListView1).Size(n));
        QCOMPARE(rows, nextStart);
        QCOMPARE(services_->exit.ends, 2);  // nothing reported: it ended by itself again
    }

    void the_automatic_end_reminds_how_to_stop_it() {
        frmPagol& form = Start("[Past]\r\ncheck4=1\r\n");
        QVERIFY(form.Check4->isChecked());
        QVERIFY(services_->messages.shown.isEmpty());  // set from the file at start
        form.Check4->click();
        form.Check4->click();
        QCOMPARE(services_->messages.shown,
                 QStringList{u"停止する時は\r\n同梱の「PagolStop」\r\nを実行してください"_s});
    }

    // A name from the settings file and one from a page's title, in the
    // details panel and in the delete question.
    void names_show_as_they_are_data() { testing::HostileTextRows(); }
    void names_show_as_they_are() {
        QFETCH(QString, text);
        for (const auto& [key, value] : {std::pair{u"count"_s, u"1"_s},
                                         {u"name_1"_s, text},
                                         {u"url_1"_s, u"http://one.example/"_s},
                                         {u"check_1"_s, u"0"_s},
                                         {u"mode_1"_s, u"2"_s},
                                         {u"size_1"_s, u"1"_s}}) {
            ini_->IniWriteString(u"List"_s, key, value);
        }
        services_->http.pages["http://new.example/"].body =
            (u"<title>"_s + text.toHtmlEscaped() + u"</title>"_s).toStdString();
        services_->browsers.windows = {{u"http://new.example/"_s, 1}};
        frmPagol& form = Start(QByteArray());
        WithDialog([](frmSet& dialog) {
            dialog.Command1->click();
            dialog.Command2->click();
            QTRY_VERIFY(dialog.Command3->isEnabled());
            dialog.Command3->click();
        });
        form.Command1->click();
        QCOMPARE(form.ListView1->Count(), 2);
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        services_->messages.answers = {platform::MessageBoxes::Answer::No,
                                       platform::MessageBoxes::Answer::No};
        for (int row = 1; row <= 2; ++row) {
            const QPoint at =
                form.ListView1->visualRect(form.ListView1->model()->index(row - 1, 0)).center();
            QTest::mouseClick(form.ListView1->viewport(), Qt::LeftButton, {}, at);
            QCOMPARE(form.Label8->text(), text);
            QCOMPARE(form.Label8->textFormat(), Qt::PlainText);
            QCOMPARE(testing::AccessibleName(form.Label8), text);
            QVERIFY(!testing::ShowsRed(form.grab().toImage()));
            form.Command3->click();
        }
        const QString question = u"「"_s + text + u"」を削除しますか"_s;
        QCOMPARE(services_->messages.shown, (QStringList{question, question}));
    }

private:
    frmPagol& Start(const QByteArray& file, bool write = true) {
        if (write && !file.isEmpty()) WriteBytes(services_->IniPath(), file);
        form_.reset();  // a program that ended by itself saved nothing
        form_ = std::make_unique<frmPagol>(services_->Get(), *ini_);
        form_->Start();
        services_->messages.shown.clear();  // the patrol's word at start
        services_->http.requested.clear();
        return *form_;
    }
};

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"

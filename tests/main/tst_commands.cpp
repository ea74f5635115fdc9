// The commands on the register: showing an entry, opening a page, adding,
// changing and deleting entries through the site settings dialog, and the
// reminder of the automatic end.
#include "main/frmPagol.h"
#include "sitedialog/frmSet.h"
#include "support/MainWindowTest.h"
#include "support/TestServices.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using testing::FakePage;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

// Four entries, none a target, so that the patrol at start measures nothing.
QByteArray FourRows() {
    QByteArray file = "[List]\r\ncount=4\r\n";
    const char* urls[] = {"http://one.example/", "http://two.example/", "http://three.example/",
                          "http://four.example/"};
    const char* modes[] = {"3", "0", "2", "1"};
    for (int n = 1; n <= 4; ++n) {
        const QByteArray i = QByteArray::number(n);
        file += "name_" + i + "=row" + i + "\r\nurl_" + i + "=" + urls[n - 1] + "\r\ncheck_" + i +
                "=" + (n == 3 ? "5" : "0") + "\r\nmode_" + i + "=" + modes[n - 1] + "\r\nsize_" +
                i + "=" + QByteArray::number(n * 10) + "\r\n";
    }
    return file;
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

    void a_double_click_opens_the_page_and_stores_its_size_at_once() {
        frmPagol& form = Start(FourRows());
        form.ListView1->Select(1);
        emit form.ListView1->Click();
        emit form.ListView1->DblClick();
        QVERIFY(form.isMinimized());
        QCOMPARE(services_->shell.opened, QStringList{u"http://one.example/"_s});
        QCOMPARE(form.ListView1->SubItem(1, 4), u"640"_s);
        QVERIFY(ReadBytes(services_->IniPath()).contains("size_1=640\r\n"));
        QCOMPARE(form.Label2->text(), u"10"_s);  // the panel shows the size from before
    }

    void a_double_click_on_a_row_without_a_mode_keeps_its_size() {
        frmPagol& form = Start(FourRows());
        form.ListView1->Select(2);
        emit form.ListView1->DblClick();
        QCOMPARE(services_->shell.opened, QStringList{u"http://two.example/"_s});
        QVERIFY(services_->http.requested.empty());
        QCOMPARE(form.ListView1->SubItem(2, 4), u"20"_s);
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
        QVERIFY(ReadBytes(services_->IniPath()).contains("size_1=0\r\n"));  // measured all the same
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
        QCOMPARE(form.EditMode, 0);
        QCOMPARE(form.ListView1->Count(), 5);
        QCOMPARE(Row(form, 5),
                 (QStringList{"\r\n  新しい\r\nページ  ", "http://new.example/", "1", "2", "38"}));
        // The title's line breaks reach the settings file as blanks, on one line.
        form.close();
        const QByteArray saved = ReadBytes(services_->IniPath());
        QVERIFY(saved.contains("name_5=\"  " + testing::Cp932(u"  新しい  ページ  "_s) + "\"\r\n"));
        QCOMPARE(saved.count("\r\n"), saved.count('\n'));
        Start(QByteArray(), false);
        QCOMPARE(form_->ListView1->Text(5), u"    新しい  ページ  "_s);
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
    }

    void change_opens_the_selected_entry_and_overwrites_it() {
        frmPagol& form = Start(FourRows());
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
        QCOMPARE(form.ListView1->Count(), 4);
        QCOMPARE(form.EditMode, 0);
    }

    void change_with_no_row_chosen_says_so() {
        frmPagol& form = Start(FourRows());
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.Command2->click();
        QCOMPARE(services_->messages.shown, QStringList{u"変更するURLを指定して下さい"_s});
        QVERIFY(form.ListView1->hasFocus());
        QCOMPARE(form.EditMode, 2);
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

    void the_automatic_end_reminds_how_to_stop_it() {
        frmPagol& form = Start("[Past]\r\ncheck4=1\r\n");
        QVERIFY(form.Check4->isChecked());
        QVERIFY(services_->messages.shown.isEmpty());  // set from the file at start
        form.Check4->click();
        form.Check4->click();
        QCOMPARE(services_->messages.shown,
                 QStringList{u"停止する時は\r\n同梱の「PagolStop.exe」\r\nを実行してください"_s});
    }

private:
    frmPagol& Start(const QByteArray& file, bool write = true) {
        if (write && !file.isEmpty()) WriteBytes(services_->IniPath(), file);
        form_ = std::make_unique<frmPagol>(services_->Get(), *ini_);
        form_->Start();
        services_->messages.shown.clear();  // the patrol's word at start
        services_->http.requested.clear();
        return *form_;
    }
};

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"

// The main window on a full disk: every write of the register or of a size
// that fails says so at once, a close whose save failed asks whether to end
// anyway, and the start says that nothing can be kept.
#include "main/frmPagol.h"
#include "support/FullDisk.h"
#include "support/MainWindowTest.h"
#include "support/TestServices.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

// Row 1, a target, has changed since its size was stored: the start shows it
// as a result. Row 2 is no target and has no mode: a double-click keeps its size.
const QByteArray kTwoRows =
    "[List]\r\ncount=2\r\n"
    "name_1=A\r\nurl_1=http://a.example/\r\ncheck_1=1\r\nmode_1=2\r\nsize_1=1\r\n"
    "name_2=B\r\nurl_2=http://b.example/\r\ncheck_2=0\r\nmode_2=0\r\nsize_2=20\r\n";

QString CouldNotWrite(const QString& consequence) {
    return u"設定ファイル「iniPGL.ini」に書き込めませんでした。\r\n"_s + consequence +
           u"\r\nディスクの空きと書き込みの権限を確かめてください。"_s;
}

const QString kEditNotKept =
    CouldNotWrite(u"この変更は、書き込めるようになるまで保存されません。"_s);
const QString kSizeNotKept =
    CouldNotWrite(u"確認したサイズは、書き込めるようになるまで保存されません。"_s);
const QString kEndAnyway =
    CouldNotWrite(u"登録内容と設定は保存されていません。"_s) + u"\r\nこのまま終了しますか"_s;

}  // namespace

class TestFullDisk : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        disk_ = std::make_unique<testing::FullDisk>(services_->FilePath(u"disk"_s));
        services_->folder.SetPath(disk_->Folder());
        services_->http.pages["http://a.example/"] = testing::FakePage{200, {}, "changed"};
        WriteBytes(IniPath(), kTwoRows);
    }
    void cleanup() {
        // The window goes first, then the disk, then the folder it lies in.
        form_.reset();
        disk_.reset();
        ClearServices();
    }

    void the_start_says_that_nothing_can_be_kept() {
        disk_->Fill();
        Start();
        QCOMPARE(services_->messages.shown.value(0),
                 u"設定ファイル「iniPGL.ini」に書き込めません。\r\n登録内容は保存されません。"_s);
    }

    void each_edit_says_at_once_and_the_close_asks_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QByteArray>("kept");  // in the file once the disk has room again
        QTest::newRow("削除") << u"delete"_s << QStringList{u"「B」を削除しますか"_s, kEditNotKept}
                              << QByteArray("count=1\r\n");
        QTest::newRow("追加") << u"add"_s << QStringList{kEditNotKept}
                              << QByteArray("name_3=C\r\nurl_3=http://c.example/\r\n");
        QTest::newRow("変更") << u"change"_s << QStringList{kEditNotKept}
                              << QByteArray("name_2=C\r\nurl_2=http://c.example/\r\n");
        QTest::newRow("a double-click in the register")
            << u"register double-click"_s << QStringList{kSizeNotKept}
            << QByteArray("size_2=20\r\n");
        QTest::newRow("a double-click in the results")
            << u"results double-click"_s << QStringList{kSizeNotKept} << QByteArray("size_1=7\r\n");
    }

    void each_edit_says_at_once_and_the_close_asks() {
        QFETCH(QString, edit);
        QFETCH(QStringList, said);
        QFETCH(QByteArray, kept);
        frmPagol& form = Start();
        frmResult* results = form.ResultsWindow();
        QVERIFY(results != nullptr && results->isVisible());
        QCOMPARE(services_->messages.shown, QStringList());
        disk_->Fill();

        if (edit == u"delete") {
            form.ListView1->Select(2);
            form.Command3->click();
        } else if (edit == u"add" || edit == u"change") {
            // The site dialog's hand-back through the details panel.
            form.ListView1->Select(2);
            form.EditMode = edit == u"add" ? frmPagol::EditModes::Add : frmPagol::EditModes::Change;
            form.Label1->setText(u"3"_s);
            form.Label8->setText(u"C"_s);
            form.Text1->SetText(u"http://c.example/"_s);
            form.Label3->setText(u"2"_s);
            form.Label2->setText(u"5"_s);
            form.ActivatedFromOwnWindow();
        } else if (edit == u"register double-click") {
            form.ListView1->Select(2);
            emit form.ListView1->DblClick();
        } else {
            results->ListView1->Select(1);
            emit results->ListView1->DblClick();
        }
        QCOMPARE(services_->messages.shown, said);
        QCOMPARE(ReadBytes(IniPath()), kTwoRows);

        // "いいえ": the window stays open, with the edit.
        services_->messages.shown.clear();
        services_->messages.answers = {platform::MessageBoxes::Answer::No};
        form.showNormal();
        QVERIFY(!form.close());
        QVERIFY(form.isVisible());
        QCOMPARE(services_->messages.shown, QStringList{kEndAnyway});
        QCOMPARE(services_->exit.ends, 0);
        QCOMPARE(ReadBytes(IniPath()), kTwoRows);

        // With room again, the close keeps it all and asks nothing.
        disk_->Free();
        services_->messages.shown.clear();
        QVERIFY(form.close());
        QCOMPARE(services_->messages.shown, QStringList());
        QVERIFY2(ReadBytes(IniPath()).contains(kept), ReadBytes(IniPath()).constData());
    }

    void a_close_whose_save_failed_ends_on_yes_and_leaves_the_file_whole() {
        frmPagol& form = Start();
        disk_->Fill();
        services_->messages.answers = {platform::MessageBoxes::Answer::Yes};
        QVERIFY(form.close());
        QCOMPARE(services_->messages.shown, QStringList{kEndAnyway});
        QCOMPARE(ReadBytes(IniPath()), kTwoRows);
    }

private:
    QString IniPath() const { return disk_->FilePath(u"iniPGL.ini"_s); }

    std::unique_ptr<testing::FullDisk> disk_;
};

QTEST_MAIN(TestFullDisk)
#include "tst_full_disk.moc"

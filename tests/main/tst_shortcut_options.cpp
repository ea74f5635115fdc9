// The options "スタートアップ" and "デスクトップ": a shortcut to the program in the
// user's autostart and desktop folders, made and removed by the boxes alone.
#include "main/frmPagol.h"
#include "support/MainWindowTest.h"
#include "support/TestServices.h"

#include <QDir>
#include <QDirIterator>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

QStringList FilesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

}  // namespace

class TestShortcutOptions : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() {
        MakeServices();
        QDir().mkpath(services_->Home() + u"/Desktop"_s);
        autostart_ = services_->Home() + u"/.config/autostart/Pagolin.desktop"_s;
        desktop_ = services_->Home() + u"/Desktop/Pagolin.desktop"_s;
    }
    void cleanup() { ClearServices(); }

    void each_box_makes_and_removes_its_own_shortcut() {
        frmPagol& form = Start();
        form.Check2->click();
        QVERIFY(QFile::exists(autostart_));
        QVERIFY(!QFile::exists(desktop_));
        form.Check3->click();
        QVERIFY(QFile::exists(desktop_));
        const QByteArray entry = ReadBytes(autostart_);
        QVERIFY(entry.contains("Exec=\"" + QFile::encodeName(services_->Dir()) + "/Pagolin\"\n"));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(autostart_).constData(), &st) == 0 &&
                (st.st_mode & S_IXUSR));

        form.Check2->click();
        QVERIFY(!QFile::exists(autostart_));
        QVERIFY(QFile::exists(desktop_));
        QFile::remove(desktop_);  // deleted by hand: clearing says nothing
        form.Check3->click();
        QVERIFY(services_->messages.shown.isEmpty());
        QVERIFY(!form.Check3->isChecked());
    }

    void setting_a_box_again_rewrites_its_shortcut() {
        frmPagol& form = Start();
        QDir().mkpath(QFileInfo(autostart_).path());
        WriteBytes(autostart_, "[Desktop Entry]\nExec=/elsewhere/Pagolin\n");
        form.Check2->click();
        QVERIFY(ReadBytes(autostart_)
                    .contains("Exec=\"" + QFile::encodeName(services_->Dir()) + "/Pagolin\"\n"));
    }

    void boxes_set_from_the_settings_file_make_and_remove_nothing() {
        WriteBytes(services_->IniPath(), "[Past]\r\ncheck2=1\r\ncheck3=1\r\n");
        const QStringList before = FilesUnder(services_->Home());
        frmPagol& form = Start();
        QVERIFY(form.Check2->isChecked() && form.Check3->isChecked());
        QCOMPARE(FilesUnder(services_->Home()), before);
    }

    void without_a_desktop_folder_nothing_is_made_anywhere() {
        QDir(services_->Home() + u"/Desktop"_s).removeRecursively();
        const QStringList home = FilesUnder(services_->Home());
        const QStringList program = FilesUnder(services_->Dir());
        frmPagol& form = Start();
        form.Check3->click();
        QVERIFY(form.Check3->isChecked());
        QCOMPARE(FilesUnder(services_->Home()), home);
        QStringList programNow = FilesUnder(services_->Dir());
        QCOMPARE(programNow, program);
        QVERIFY(services_->messages.shown.isEmpty());
    }

private:
    QString autostart_;
    QString desktop_;
};

QTEST_MAIN(TestShortcutOptions)
#include "tst_shortcut_options.moc"

// The options "スタートアップ" and "デスクトップ": a shortcut to the program in the
// user's autostart and desktop folders, made and removed by the boxes alone.
#include "main/frmPagol.h"
#include "support/GlibEntries.h"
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

    // No ~/Desktop and no user-dirs.dirs: the box makes the folder, as the autostart one is made.
    void without_a_desktop_folder_the_box_makes_it() {
        QDir(services_->Home() + u"/Desktop"_s).removeRecursively();
        frmPagol& form = Start();
        form.Check3->click();
        QVERIFY(form.Check3->isChecked());
        QCOMPARE(FilesUnder(services_->Home()), QStringList{u"Desktop/Pagolin.desktop"_s});
        QVERIFY(services_->messages.shown.isEmpty());
        // Cleared again: the entry goes, and nothing else is made anywhere.
        form.Check3->click();
        QVERIFY(FilesUnder(services_->Home()).isEmpty());
        QDir(services_->Home() + u"/Desktop"_s).removeRecursively();
        form.Check2->click();
        form.Check2->click();
        QVERIFY(!QFileInfo::exists(services_->Home() + u"/Desktop"_s));
    }

    // The folder moved (here: renamed while the program was away): at the next start the
    // ticked boxes' entries name the program where it is now, and GLib starts it there.
    void a_moved_folder_gets_its_entries_back_at_start() {
        const QString before = services_->FilePath(u"old place"_s);
        const QString after = services_->FilePath(u"new 100% place"_s);
        const QString record = services_->FilePath(u"record"_s);
        testing::WriteRecordingScript(before + u"/Pagolin"_s, record);
        StartIn(before);
        form_->Check2->click();
        form_->Check3->click();
        form_->close();
        form_.reset();
        QVERIFY(QDir().rename(before, after));
        // Where the entries still name the old place, GLib takes them for nothing.
        QVERIFY(testing::LoadedByGlib(autostart_).isEmpty());
        QVERIFY(testing::LoadedByGlib(desktop_).isEmpty());

        StartIn(after);
        for (const QString& entry : {autostart_, desktop_}) {
            QCOMPARE(testing::LoadedByGlib(entry)[u"tryExec"_s].toString(), after + u"/Pagolin"_s);
            QFile::remove(record);
            QCOMPARE(testing::LaunchedByGlib(entry, record),
                     "0|" + QFile::encodeName(after + u"/Pagolin"_s));
        }
        QVERIFY(services_->messages.shown.isEmpty());
    }

    // Only an entry of a Pagolin elsewhere is written again: none where none was, none for a
    // cleared box, and no entry the user made to start something else.
    void the_start_repairs_only_entries_of_another_pagolin() {
        // The entry written for this folder, which each case's folder names differently.
        const QByteArray kMine = "this program";
        const QByteArray elsewhere = platform::DesktopEntry(u"/gone/Pagolin"_s);
        const QByteArray own =
            "[Desktop Entry]\nType=Application\nName=P\nExec=/usr/bin/env A=1 "
            "/gone/Pagolin\n";
        struct Case {
            QByteArray ini;
            QByteArray autostart;  // empty: none
            QByteArray desktop;
            QByteArray autostartAfter;
            QByteArray desktopAfter;
        };
        const Case cases[] = {
            {"check2=1\r\ncheck3=1", elsewhere, elsewhere, kMine, kMine},
            {"check2=1\r\ncheck3=0", elsewhere, elsewhere, kMine, elsewhere},
            {"check2=0\r\ncheck3=1", {}, elsewhere, {}, kMine},
            {"check2=1\r\ncheck3=1", own, kMine, own, kMine},
            {"check2=1\r\ncheck3=1", {}, {}, {}, {}},
        };
        for (const Case& c : cases) {
            ClearServices();
            init();
            const QByteArray mine = platform::DesktopEntry(services_->Dir() + u"/Pagolin"_s);
            const auto expected = [&](const QByteArray& text) {
                return text == kMine ? mine : text;
            };
            QDir().mkpath(QFileInfo(autostart_).path());
            WriteBytes(services_->IniPath(), "[Past]\r\n" + c.ini + "\r\n");
            if (!c.autostart.isEmpty()) WriteBytes(autostart_, expected(c.autostart));
            if (!c.desktop.isEmpty()) WriteBytes(desktop_, expected(c.desktop));
            Start();
            QCOMPARE(QFile::exists(autostart_) ? ReadBytes(autostart_) : QByteArray(),
                     expected(c.autostartAfter));
            QCOMPARE(QFile::exists(desktop_) ? ReadBytes(desktop_) : QByteArray(),
                     expected(c.desktopAfter));
        }
    }

private:
    // The window of a program in that folder, over the settings file there.
    void StartIn(const QString& folder) {
        services_->folder.SetPath(folder);
        ini_ = std::make_unique<settings::modIniFile>(services_->folder, services_->profile);
        Start();
    }

    QString autostart_;
    QString desktop_;
};

QTEST_MAIN(TestShortcutOptions)
#include "tst_shortcut_options.moc"

// Shortcut files as desktop entries, and the folders they go into.
#include "platform/Shortcuts.h"
#include "support/TestServices.h"

#include <QDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

// Returns what follows the first "Exec=", or an empty string when there is none. It splits at raw
// line breaks, so a path whose line break was written unescaped would be cut short here and fail
// the comparison.
QString ExecOf(const QByteArray& entry) {
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
    }
    return {};
}

}  // namespace

// The quoting tests go both ways, through DesktopEntryExec and back through ParseDesktopEntryExec;
// the others check real files and folders below a temporary one that stands in for the user's
// home.
class TestShortcuts : public QObject {
    Q_OBJECT

private slots:
    void any_program_path_survives_the_exec_quoting_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << u"/opt/pagolin/Pagolin"_s;
        QTest::newRow("blanks") << u"/home/a user/My Programs/Pagolin"_s;
        QTest::newRow("double quotes") << u"/tmp/\"quoted\"/Pagolin"_s;
        QTest::newRow("single quotes") << u"/tmp/it's/Pagolin"_s;
        // After the C++ escapes this path holds one backslash and then two in a row, and both must
        // come back in the same number.
        QTest::newRow("backslashes") << u"/tmp/back\\slash\\\\two/Pagolin"_s;
        // In an Exec line a percent sign starts a field code such as %f or %u, so literal ones
        // have to be escaped, and a path that already holds %% must still come back with two.
        QTest::newRow("percent and field codes") << u"/tmp/100% %f %u %%/Pagolin"_s;
        QTest::newRow("dollar and backquote") << u"/tmp/$HOME/`id`/$(rm -rf x)/Pagolin"_s;
        QTest::newRow("shell characters") << u"/tmp/a;b&c|d<e>f*g?h#i~j(k)/Pagolin"_s;
        QTest::newRow("line breaks and tabs") << u"/tmp/line\nbreak\ttab\rcr/Pagolin"_s;
        QTest::newRow("Japanese") << u"/home/ユーザー/巡回 ツール/Pagolin"_s;
        QTest::newRow("leading blank") << u" /tmp/Pagolin"_s;
    }

    void any_program_path_survives_the_exec_quoting() {
        QFETCH(QString, path);
        const QString exec = platform::DesktopEntryExec(path);
        // A raw line break would end the Exec line in the entry's file and turn the rest of the
        // path into a line of its own.
        QVERIFY(!exec.contains(u'\n') && !exec.contains(u'\r') && !exec.contains(u'\t'));
        // The result must be a single argument: blanks inside the path may not split it.
        QCOMPARE(platform::ParseDesktopEntryExec(exec), QStringList{path});
        // And as the entry's file carries it.
        QCOMPARE(
            platform::ParseDesktopEntryExec(ExecOf(platform::DesktopEntry(u"Pagolin"_s, path))),
            QStringList{path});
    }

    void a_shortcut_is_an_executable_desktop_entry() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Pagolin.desktop"_s);
        // An older shortcut is already there, so Create has to replace its whole content.
        WriteBytes(path, "old");
        platform::DesktopEntryShortcuts shortcuts;
        QVERIFY(shortcuts.Create(path, u"/opt/my pagolin/Pagolin"_s));
        QCOMPARE(ReadBytes(path), QByteArray("[Desktop Entry]\nType=Application\nName=Pagolin\n"
                                             "Exec=\"/opt/my pagolin/Pagolin\"\n"));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        QVERIFY(st.st_mode & S_IXUSR);
        // Hidden files are listed too, so a temporary file left by the replacement would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Pagolin.desktop"});
        // Create does not make the missing folder; it fails.
        QVERIFY(!shortcuts.Create(dir.filePath(u"missing/Pagolin.desktop"_s), u"/x"_s));
    }

    void the_startup_folder_is_the_autostart_folder_made_when_missing() {
        QTemporaryDir home;
        platform::XdgSpecialFolders folders(home.path(), QString());
        // Path has a side effect for this folder: it creates it, parents included, before
        // returning it, as the next check shows.
        QCOMPARE(folders.Path(platform::SpecialFolders::kStartup),
                 home.filePath(u".config/autostart"_s));
        QVERIFY(QFileInfo(home.filePath(u".config/autostart"_s)).isDir());
        // With a configuration folder given, autostart lies in that one and .config is not used.
        platform::XdgSpecialFolders own(home.path(), home.filePath(u"conf"_s));
        QCOMPARE(own.Path(platform::SpecialFolders::kStartup), home.filePath(u"conf/autostart"_s));
    }

    void the_desktop_folder_comes_from_user_dirs_and_is_never_made() {
        QTemporaryDir home;
        platform::XdgSpecialFolders folders(home.path(), QString());
        // An empty path means there is no such folder, and callers must expect it. Unlike the
        // startup folder, this one is not created.
        QCOMPARE(folders.Path(platform::SpecialFolders::kDesktop), QString());
        QVERIFY(!QFileInfo::exists(home.filePath(u"Desktop"_s)));

        QDir(home.path()).mkpath(u"Desktop"_s);
        // The same object gives a new answer once the folder exists, so the earlier empty result
        // was not kept.
        QCOMPARE(folders.Path(platform::SpecialFolders::kDesktop), home.filePath(u"Desktop"_s));

        QDir(home.path()).mkpath(u".config"_s);
        QDir(home.path()).mkpath(u"デスクトップ"_s);
        WriteBytes(home.filePath(u".config/user-dirs.dirs"_s),
                   "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                   "XDG_DESKTOP_DIR=\"$HOME/" +
                       u"デスクトップ"_s.toUtf8() + "\"\n");
        // Both folders exist by now, so this shows that the entry in user-dirs.dirs goes before
        // the plain Desktop folder, and that $HOME in it becomes the home folder given above.
        QCOMPARE(folders.Path(platform::SpecialFolders::kDesktop),
                 home.filePath(u"デスクトップ"_s));
        QCOMPARE(folders.Path(7), QString());
    }
};

QTEST_GUILESS_MAIN(TestShortcuts)
#include "tst_shortcuts.moc"

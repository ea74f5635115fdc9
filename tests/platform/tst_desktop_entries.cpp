// Shortcut files as desktop entries, and the folders they go into.
#include "platform/DesktopEntries.h"
#include "support/GlibEntries.h"
#include "support/TestServices.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;
using testing::LaunchedByGlib;
using testing::LoadedByGlib;
using testing::ReadBytes;
using testing::WriteBytes;
using testing::WriteRecordingScript;

Q_DECLARE_METATYPE(platform::EntryUse)

namespace {

QString ExecOf(const QByteArray& entry) {
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
    }
    return {};
}

void AddProgramPaths() {
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << u"/opt/pagolin/Pagolin"_s;
    QTest::newRow("blanks") << u"/home/a user/My Programs/Pagolin"_s;
    QTest::newRow("double quotes") << u"/tmp/\"quoted\"/Pagolin"_s;
    QTest::newRow("single quotes") << u"/tmp/it's/Pagolin"_s;
    QTest::newRow("backslashes") << u"/tmp/back\\slash\\\\two/Pagolin"_s;
    QTest::newRow("percent and field codes") << u"/tmp/100% %f %u %%/Pagolin"_s;
    QTest::newRow("percent alone") << u"/tmp/100%/Pagolin"_s;
    QTest::newRow("percent and equals") << u"/tmp/a=b%c/Pagolin"_s;
    QTest::newRow("dollar and backquote") << u"/tmp/$HOME/`id`/$(rm -rf x)/Pagolin"_s;
    QTest::newRow("shell characters") << u"/tmp/a;b&c|d<e>f*g?h#i~j(k)/Pagolin"_s;
    QTest::newRow("line breaks and tabs") << u"/tmp/line\nbreak\ttab\rcr/Pagolin"_s;
    QTest::newRow("Japanese") << u"/home/ユーザー/巡回 ツール/Pagolin"_s;
    QTest::newRow("leading blank") << u" /tmp/Pagolin"_s;
}

}  // namespace

class TestDesktopEntries : public QObject {
    Q_OBJECT

private slots:
    void any_program_path_survives_the_exec_quoting_data() { AddProgramPaths(); }

    void any_program_path_survives_the_exec_quoting() {
        QFETCH(QString, path);
        // GLib finds no program whose path holds a %, so those run through a shell.
        const QStringList started = path.contains(u'%')
                                        ? QStringList{u"/bin/sh"_s, u"-c"_s, u"exec \"$0\""_s, path}
                                        : QStringList{path};
        const QString exec = platform::DesktopEntryExec(path);
        QVERIFY(!exec.contains(u'\n') && !exec.contains(u'\r') && !exec.contains(u'\t'));
        QCOMPARE(platform::ParseDesktopEntryExec(exec), started);
        // And as the entry's file carries it.
        QCOMPARE(platform::ParseDesktopEntryExec(ExecOf(platform::DesktopEntry(path))), started);
        QCOMPARE(platform::ProgramOfDesktopEntryExec(exec), path);
    }

    void glib_starts_the_shortcut_of_any_path_data() { AddProgramPaths(); }

    void glib_starts_the_shortcut_of_any_path() {
        QFETCH(QString, path);
        QTemporaryDir root;
        const QString program = root.path() + u'/' + path;
        const QString record = root.filePath(u"record"_s);
        WriteRecordingScript(program, record);
        const QString entry = root.filePath(u"Pagolin.desktop"_s);
        platform::DesktopEntryShortcuts shortcuts;
        QVERIFY(shortcuts.Create(entry, program));
        // As a menu, an autostart or an icon view loads it: complete, and naming the icon beside.
        const QJsonObject loaded = LoadedByGlib(entry);
        QCOMPARE(loaded[u"name"_s].toString(), u"Pagolin"_s);
        QVERIFY(!loaded[u"comment"_s].toString().isEmpty());
        QCOMPARE(loaded[u"tryExec"_s].toString(), program);
        QCOMPARE(loaded[u"icon"_s].toString(), QDir::cleanPath(QFileInfo(program).path() + u'/' +
                                                               QLatin1String(platform::kIconFile)));
        QCOMPARE(loaded[u"terminal"_s], QJsonValue(false));
        QCOMPARE(loaded[u"wmClass"_s].toString(), u"Pagolin"_s);
        QCOMPARE(shortcuts.Target(entry), program);
        QCOMPARE(LaunchedByGlib(entry, record), "0|" + QFile::encodeName(program));
        // The menu's entry of a Pagolin there, and its PagolStop beside it.
        const QString stop = QFileInfo(program).path() + u"/PagolStop"_s;
        const QString stopRecord = root.filePath(u"stop-record"_s);
        WriteRecordingScript(stop, stopRecord);
        const QString menu = root.filePath(u"pagolin.desktop"_s);
        WriteBytes(menu, platform::DesktopEntry(program, platform::EntryUse::Menu));
        QCOMPARE(testing::LaunchedActionByGlib(menu, u"PagolStop"_s, stopRecord),
                 "0|" + QFile::encodeName(stop));
    }

    // A desktop in Japanese shows the comment in Japanese, any other the English one.
    void the_comment_is_in_japanese_for_a_japanese_desktop_data() {
        QTest::addColumn<platform::EntryUse>("use");
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QString>("comment");
        const QString english = u"Tells you which of your web pages changed"_s;
        const QString japanese = u"登録したウェブページのうち更新されたものを知らせます"_s;
        for (const auto& [use, name] : {std::pair{platform::EntryUse::Shortcut, "shortcut"},
                                        std::pair{platform::EntryUse::Menu, "menu"}}) {
            QTest::addRow("%s, ja", name) << use << QByteArray("ja") << japanese;
            QTest::addRow("%s, ja_JP", name) << use << QByteArray("ja_JP") << japanese;
            QTest::addRow("%s, C", name) << use << QByteArray("C") << english;
            QTest::addRow("%s, de", name) << use << QByteArray("de") << english;
        }
    }
    void the_comment_is_in_japanese_for_a_japanese_desktop() {
        QFETCH(platform::EntryUse, use);
        QFETCH(QByteArray, language);
        QFETCH(QString, comment);
        QTemporaryDir root;
        const QString program = root.filePath(u"Pagolin"_s);
        WriteRecordingScript(program, root.filePath(u"record"_s));
        const QString entry = root.filePath(u"Pagolin.desktop"_s);
        WriteBytes(entry, platform::DesktopEntry(program, use));
        // GLib takes the desktop's languages from LANGUAGE first.
        const std::optional<QByteArray> before = qEnvironmentVariableIsSet("LANGUAGE")
                                                     ? std::optional(qgetenv("LANGUAGE"))
                                                     : std::nullopt;
        qputenv("LANGUAGE", language);
        const QJsonObject loaded = LoadedByGlib(entry);
        if (before) {
            qputenv("LANGUAGE", *before);
        } else {
            qunsetenv("LANGUAGE");
        }
        QCOMPARE(loaded[u"comment"_s].toString(), comment);
    }

    // An install folder whose name holds a line break would otherwise add its own Exec key.
    void the_menu_entry_of_any_install_folder_has_only_its_own_keys() {
        QTemporaryDir root;
        const QString record = root.filePath(u"record"_s);
        const QString folder = root.filePath(u"inst\nExec="_s) + root.filePath(u"evil"_s);
        WriteRecordingScript(folder + u"/Pagolin"_s, record);
        WriteRecordingScript(root.filePath(u"evil/pagolin.svg"_s), root.filePath(u"evil-ran"_s));
        const QByteArray launcher =
            platform::DesktopEntry(folder + u"/Pagolin"_s, platform::EntryUse::Menu);
        QStringList keys;
        for (const QByteArray& line : launcher.split('\n')) {
            if (line.contains('=')) keys << QString::fromUtf8(line.left(line.indexOf('=')));
        }
        QCOMPARE(keys, (QStringList{u"Type"_s, u"Name"_s, u"Comment"_s, u"Comment[ja]"_s, u"Exec"_s,
                                    u"TryExec"_s, u"Icon"_s, u"Terminal"_s, u"StartupWMClass"_s,
                                    u"Categories"_s, u"Actions"_s, u"Name"_s, u"Exec"_s}));
        const QString entry = root.filePath(u"pagolin.desktop"_s);
        WriteBytes(entry, launcher);
        // The action starts PagolStop beside the program.
        const QJsonObject loaded = LoadedByGlib(entry);
        QCOMPARE(loaded[u"actions"_s].toArray(), QJsonArray{u"PagolStop"_s});
        QCOMPARE(
            platform::ProgramOfDesktopEntryExec(loaded[u"actionExec"_s][u"PagolStop"_s].toString()),
            folder + u"/PagolStop"_s);
        QCOMPARE(LaunchedByGlib(entry, record), "0|" + QFile::encodeName(folder + u"/Pagolin"_s));
        QVERIFY(!QFile::exists(root.filePath(u"evil-ran"_s)));
    }

    // What the start reads of an entry to see whom it starts: a file that is no entry of
    // ours, or no file, names no one, and a pipe in its place does not hold the start up.
    void the_target_of_an_entry_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("target");
        QTest::newRow("written here")
            << platform::DesktopEntry(u"/a b/Pagolin"_s) << u"/a b/Pagolin"_s;
        QTest::newRow("through the shell")
            << platform::DesktopEntry(u"/100%/Pagolin"_s) << u"/100%/Pagolin"_s;
        QTest::newRow("blanks around =, other groups")
            << QByteArray(
                   "[Desktop Action X]\nExec=/x\n[Desktop Entry]\nName=P\n"
                   "Exec = /opt/Pagolin --flag\n")
            << u"/opt/Pagolin"_s;
        QTest::newRow("Exec only in another group")
            << QByteArray("[Desktop Action X]\nExec=/x\n") << QString();
        QTest::newRow("not an entry") << QByteArray(
                                             "\x7f"
                                             "ELF\0\0")
                                      << QString();
    }

    void the_target_of_an_entry() {
        QFETCH(QByteArray, text);
        QFETCH(QString, target);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Pagolin.desktop"_s);
        WriteBytes(path, text);
        platform::DesktopEntryShortcuts shortcuts;
        QCOMPARE(shortcuts.Target(path), target);
        QCOMPARE(shortcuts.Target(dir.filePath(u"missing.desktop"_s)), QString());
        const QString pipe = dir.filePath(u"pipe.desktop"_s);
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        QCOMPARE(shortcuts.Target(pipe), QString());
    }

    // The mark goes to gio as arguments of their own; a stand-in for gio records them.
    void the_desktop_launcher_is_marked_trusted_through_gio() {
        QTemporaryDir dir;
        const QString record = dir.filePath(u"gio-args"_s);
        WriteBytes(dir.filePath(u"gio"_s),
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                       QFile::encodeName(record) + "'\n");
        QVERIFY(::chmod(QFile::encodeName(dir.filePath(u"gio"_s)).constData(), 0755) == 0);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.path()) + ':' + path);
        const QString entry = dir.filePath(u"my $HOME; desk/Pagolin.desktop"_s);
        platform::DesktopEntryShortcuts().MarkTrusted(entry);
        qputenv("PATH", path);
        QTRY_COMPARE(ReadBytes(record),
                     "set\n" + QFile::encodeName(entry) + "\nmetadata::trusted\ntrue\n");
    }

    void a_shortcut_is_an_executable_desktop_entry() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Pagolin.desktop"_s);
        WriteBytes(path, "old");
        platform::DesktopEntryShortcuts shortcuts;
        QVERIFY(shortcuts.Create(path, u"/opt/my pagolin/Pagolin"_s));
        QCOMPARE(ReadBytes(path), platform::DesktopEntry(u"/opt/my pagolin/Pagolin"_s));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        QVERIFY(st.st_mode & S_IXUSR);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Pagolin.desktop"});
        QVERIFY(!shortcuts.Create(dir.filePath(u"missing/Pagolin.desktop"_s), u"/x"_s));
    }

    // The mode comes from the umask without changing it: another thread creates files meanwhile.
    void a_shortcut_takes_the_umask_and_leaves_it_to_other_threads() {
        QTemporaryDir dir;
        const mode_t before = ::umask(027);
        std::atomic<bool> writing{true};
        std::atomic<int> wrongModes{0};
        std::thread other([&] {
            const QByteArray file = QFile::encodeName(dir.filePath(u"other"_s));
            while (writing) {
                const int fd = ::open(file.constData(), O_CREAT | O_EXCL | O_WRONLY, 0666);
                struct stat st {};
                if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0640) ++wrongModes;
                if (fd >= 0) ::close(fd);
                ::unlink(file.constData());
            }
        });
        platform::DesktopEntryShortcuts shortcuts;
        const QString path = dir.filePath(u"Pagolin.desktop"_s);
        bool created = true;
        for (int i = 0; i < 2000; ++i)
            created = shortcuts.Create(path, u"/opt/pagolin/Pagolin"_s) && created;
        writing = false;
        other.join();
        ::umask(before);
        QVERIFY(created);
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t{0750});
        QCOMPARE(wrongModes.load(), 0);
    }

    // Both folders are made for a shortcut about to be written, and looked at only otherwise.
    void the_folders_are_made_only_when_a_shortcut_needs_them() {
        using Missing = platform::SpecialFolders::Missing;
        QTemporaryDir home;
        platform::XdgSpecialFolders folders(home.path(), QString());
        QCOMPARE(folders.Path(platform::SpecialFolders::kStartup, Missing::Leave), QString());
        QCOMPARE(folders.Path(platform::SpecialFolders::kDesktop, Missing::Leave), QString());
        QVERIFY(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QCOMPARE(folders.Path(platform::SpecialFolders::kStartup, Missing::Make),
                 home.filePath(u".config/autostart"_s));
        QCOMPARE(folders.Path(platform::SpecialFolders::kDesktop, Missing::Make),
                 home.filePath(u"Desktop"_s));
        QVERIFY(QFileInfo(home.filePath(u".config/autostart"_s)).isDir());
        QVERIFY(QFileInfo(home.filePath(u"Desktop"_s)).isDir());
        QCOMPARE(folders.Path(platform::SpecialFolders::kDesktop, Missing::Leave),
                 home.filePath(u"Desktop"_s));
        platform::XdgSpecialFolders own(home.path(), home.filePath(u"conf"_s));
        QCOMPARE(own.Path(platform::SpecialFolders::kStartup, Missing::Make),
                 home.filePath(u"conf/autostart"_s));
        QCOMPARE(folders.Path(7, Missing::Make), QString());
        // A folder that cannot be made is no place for a shortcut.
        WriteBytes(home.filePath(u"file"_s), "");
        platform::XdgSpecialFolders blocked(home.path(), home.filePath(u"file"_s));
        QCOMPARE(blocked.Path(platform::SpecialFolders::kStartup, Missing::Make), QString());
    }

    void the_desktop_folder_comes_from_user_dirs() {
        using Missing = platform::SpecialFolders::Missing;
        QTemporaryDir home;
        platform::XdgSpecialFolders folders(home.path(), QString());
        QDir(home.path()).mkpath(u".config"_s);
        WriteBytes(home.filePath(u".config/user-dirs.dirs"_s),
                   "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                   "XDG_DESKTOP_DIR=\"$HOME/" +
                       u"デスクトップ"_s.toUtf8() + "\"\n");
        QCOMPARE(folders.Path(platform::SpecialFolders::kDesktop, Missing::Leave), QString());
        QCOMPARE(folders.Path(platform::SpecialFolders::kDesktop, Missing::Make),
                 home.filePath(u"デスクトップ"_s));
        QVERIFY(QFileInfo(home.filePath(u"デスクトップ"_s)).isDir());
        QVERIFY(!QFileInfo::exists(home.filePath(u"Desktop"_s)));
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntries)
#include "tst_desktop_entries.moc"

// Shortcut files as desktop entries, and the folders they go into.
#include "platform/DesktopEntries.h"
#include "support/TestServices.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using testing::ReadBytes;
using testing::WriteBytes;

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

// A program at path that records how it was started: its argument count and its own name.
void WriteRecordingScript(const QString& path, const QString& record) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    WriteBytes(path,
               "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$0\" > '" + QFile::encodeName(record) + "'\n");
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
}

// Starts the entry the way GLib's desktops do, and waits for the record it leaves.
QByteArray LaunchedByGlib(const QString& entry, const QString& record) {
    QProcess gio;
    gio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gio.start(u"gio"_s, {u"launch"_s, entry});
    if (!gio.waitForFinished(20000) || gio.exitCode() != 0) return "gio launch failed";
    // The script runs on after gio has ended; its record is one write.
    QDeadlineTimer deadline(20000);
    while (!ReadBytes(record).contains('|') && !deadline.hasExpired())
        QTest::qWait(20);
    return ReadBytes(record);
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
        QCOMPARE(
            platform::ParseDesktopEntryExec(ExecOf(platform::DesktopEntry(u"Pagolin"_s, path))),
            started);
    }

    void glib_starts_the_shortcut_of_any_path_data() { AddProgramPaths(); }

    void glib_starts_the_shortcut_of_any_path() {
        QFETCH(QString, path);
        QTemporaryDir root;
        const QString program = root.path() + u'/' + path;
        const QString record = root.filePath(u"record"_s);
        WriteRecordingScript(program, record);
        const QString entry = root.filePath(u"Pagolin.desktop"_s);
        QVERIFY(platform::DesktopEntryShortcuts().Create(entry, program));
        QCOMPARE(LaunchedByGlib(entry, record), "0|" + QFile::encodeName(program));
    }

    // An install folder whose name holds a line break would otherwise add its own Exec key.
    void the_launcher_of_any_install_folder_has_only_its_own_keys() {
        QTemporaryDir root;
        const QString record = root.filePath(u"record"_s);
        const QString folder = root.filePath(u"inst\nExec="_s) + root.filePath(u"evil"_s);
        WriteRecordingScript(folder + u"/Pagolin"_s, record);
        WriteRecordingScript(root.filePath(u"evil/pagolin.svg"_s), root.filePath(u"evil-ran"_s));
        const QByteArray launcher = platform::DesktopEntry(u"Pagolin"_s, folder + u"/Pagolin"_s,
                                                           folder + u"/pagolin.svg"_s);
        QStringList keys;
        for (const QByteArray& line : launcher.split('\n')) {
            if (line.contains('=')) keys << QString::fromUtf8(line.left(line.indexOf('=')));
        }
        QCOMPARE(keys, (QStringList{u"Type"_s, u"Name"_s, u"Exec"_s, u"Icon"_s, u"Categories"_s}));
        const QString entry = root.filePath(u"pagolin.desktop"_s);
        WriteBytes(entry, launcher);
        QCOMPARE(LaunchedByGlib(entry, record), "0|" + QFile::encodeName(folder + u"/Pagolin"_s));
        QVERIFY(!QFile::exists(root.filePath(u"evil-ran"_s)));
    }

    void a_shortcut_is_an_executable_desktop_entry() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Pagolin.desktop"_s);
        WriteBytes(path, "old");
        platform::DesktopEntryShortcuts shortcuts;
        QVERIFY(shortcuts.Create(path, u"/opt/my pagolin/Pagolin"_s));
        QCOMPARE(ReadBytes(path), QByteArray("[Desktop Entry]\nType=Application\nName=Pagolin\n"
                                             "Exec=\"/opt/my pagolin/Pagolin\"\n"));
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

    void the_startup_folder_is_the_autostart_folder_made_when_missing() {
        QTemporaryDir home;
        platform::XdgSpecialFolders folders(home.path(), QString());
        QCOMPARE(folders.Path(platform::SpecialFolders::kStartup),
                 home.filePath(u".config/autostart"_s));
        QVERIFY(QFileInfo(home.filePath(u".config/autostart"_s)).isDir());
        platform::XdgSpecialFolders own(home.path(), home.filePath(u"conf"_s));
        QCOMPARE(own.Path(platform::SpecialFolders::kStartup), home.filePath(u"conf/autostart"_s));
    }

    void the_desktop_folder_comes_from_user_dirs_and_is_never_made() {
        QTemporaryDir home;
        platform::XdgSpecialFolders folders(home.path(), QString());
        QCOMPARE(folders.Path(platform::SpecialFolders::kDesktop), QString());
        QVERIFY(!QFileInfo::exists(home.filePath(u"Desktop"_s)));

        QDir(home.path()).mkpath(u"Desktop"_s);
        QCOMPARE(folders.Path(platform::SpecialFolders::kDesktop), home.filePath(u"Desktop"_s));

        QDir(home.path()).mkpath(u".config"_s);
        QDir(home.path()).mkpath(u"デスクトップ"_s);
        WriteBytes(home.filePath(u".config/user-dirs.dirs"_s),
                   "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                   "XDG_DESKTOP_DIR=\"$HOME/" +
                       u"デスクトップ"_s.toUtf8() + "\"\n");
        QCOMPARE(folders.Path(platform::SpecialFolders::kDesktop),
                 home.filePath(u"デスクトップ"_s));
        QCOMPARE(folders.Path(7), QString());
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntries)
#include "tst_desktop_entries.moc"

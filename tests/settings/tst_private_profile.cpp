// The settings file engine on real files: defaults, durability, other
// programs' writes, and writers running at once or killed midway.
#include "settings/PrivateProfile.h"
#include "settings/ProfileDocument.h"
#include "support/AsUser.h"
#include "support/FullDisk.h"
#include "support/TestServices.h"

#include <QDir>
#include <QRandomGenerator>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using settings::PrivateProfile;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

ino_t InodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QStringList FilesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Replaces a file the way another program might: a new file renamed over it.
void ReplaceFromOutside(const QString& path, const QByteArray& bytes) {
    const QString temp = path + ".outside";
    WriteBytes(temp, bytes);
    QVERIFY(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) ==
            0);
}

// Runs body in a child process and returns its pid. The child only uses what
// body builds itself and ends with _exit.
template <typename Body>
pid_t Fork(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    return pid;
}

int WaitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void Chmod(const QString& path, mode_t mode) {
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

void Symlink(const QString& target, const QString& link) {
    QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
            0);
}

QString LinkText(const QString& link) {
    char text[4096];
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), text, sizeof text);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(text, static_cast<int>(n)));
}

// The exit status of a child that must end within seconds; -1 when it did not,
// and then it is killed.
int ExitWithin(pid_t pid, int seconds) {
    for (int waited = 0; waited < seconds * 100; ++waited) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

class TestPrivateProfile : public QObject {
    Q_OBJECT

private slots:
    void missing_file_gives_defaults_and_is_not_created() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        PrivateProfile profile;
        QCOMPARE(profile.ReadInt(path, "Pos", "left", 4000), 4000);
        QCOMPARE(profile.ReadString(path, "Past", "label10", "", 256), std::string());
        QCOMPARE(profile.ReadString(path, "Past", "label10", "dflt", 256), std::string("dflt"));
        QVERIFY(!QFile::exists(path));
    }

    void first_write_creates_the_file() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        PrivateProfile profile;
        // The register is the user's own, whatever the umask lets others have.
        const mode_t umask = ::umask(0);
        const bool written = profile.WriteString(path, "Past", "check4", "0");
        ::umask(umask);
        QVERIFY(written);
        QCOMPARE(ReadBytes(path), QByteArray("[Past]\r\ncheck4=0\r\n"));
        QCOMPARE(FilesIn(dir.path()), QStringList{"iniPGL.ini"});
        QCOMPARE(ModeOf(path), mode_t{0600});
    }

    void read_int_takes_the_leading_number_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("digits then letters") << QByteArray("12abc") << 12;
        QTest::newRow("letters only") << QByteArray("abc") << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        QTest::newRow("negative") << QByteArray("-1200") << -1200;
        QTest::newRow("plus sign") << QByteArray("+7") << 7;
        QTest::newRow("blanks before") << QByteArray("   42") << 42;
        QTest::newRow("leading zeros") << QByteArray("007") << 7;
        QTest::newRow("quoted") << QByteArray("\"15\"") << 15;
        QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
        QTest::newRow("wraps to 32 bits") << QByteArray("4294967297") << 1;
        QTest::newRow("wraps negative") << QByteArray("2147483648") << -2147483647 - 1;
        QTest::newRow("sign alone") << QByteArray("-") << 0;
    }

    void read_int_takes_the_leading_number() {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        WriteBytes(path, "[A]\r\nk=" + value + "\r\n");
        PrivateProfile profile;
        QCOMPARE(profile.ReadInt(path, "A", "k", 99), expected);
        QCOMPARE(profile.ReadInt(path, "A", "missing", 99), 99);
        QCOMPARE(profile.ReadInt(path, "B", "k", 99), 99);
    }

    void read_string_is_cut_like_a_buffer() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        // 0x82 0xA0 is one two-byte character; byte 255 would split the last one.
        QByteArray twoByte;
        for (int i = 0; i < 150; ++i)
            twoByte += "\x82\xa0";
        WriteBytes(path, "[A]\r\nurl=http://" + QByteArray(296, 'x') + "\r\njp=ab" + twoByte +
                             QByteArray("\r\nnul=ab\0cd\r\n", 13));
        PrivateProfile profile;
        QCOMPARE(profile.ReadString(path, "A", "url", "", 256).size(), std::size_t{255});
        const std::string jp = profile.ReadString(path, "A", "jp", "", 256);
        QCOMPARE(jp.size(), std::size_t{254});  // "ab" and 126 characters
        QCOMPARE(profile.ReadString(path, "A", "nul", "", 256), std::string("ab"));
    }

    void sees_another_programs_write_of_the_same_size() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        PrivateProfile profile;
        QVERIFY(profile.WriteString(path, "Past", "check4", "1"));
        QCOMPARE(profile.ReadInt(path, "Past", "check4", -1), 1);
        ReplaceFromOutside(path, "[Past]\r\ncheck4=0\r\n");
        QCOMPARE(profile.ReadInt(path, "Past", "check4", -1), 0);
        // And a write after it starts from the other program's text.
        QVERIFY(profile.WriteString(path, "Past", "check2", "1"));
        QCOMPARE(ReadBytes(path), QByteArray("[Past]\r\ncheck4=0\r\ncheck2=1\r\n"));
        QFile::remove(path);
        QCOMPARE(profile.ReadInt(path, "Past", "check4", -1), -1);
    }

    void a_batch_lands_as_one_replacement() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        const QByteArray before = "[List]\r\ncount=0\r\n";
        WriteBytes(path, before);
        const ino_t inodeBefore = InodeOf(path);
        PrivateProfile profile;
        {
            PrivateProfile::Batch batch = profile.BeginBatch(path);
            for (int n = 1; n <= 1000; ++n) {
                QVERIFY(profile.WriteString(path, "List", "size_" + std::to_string(n),
                                            std::to_string(n)));
            }
            QCOMPARE(profile.ReadInt(path, "List", "size_500", 0), 500);
            QCOMPARE(ReadBytes(path), before);
            QCOMPARE(InodeOf(path), inodeBefore);
            QVERIFY(batch.Commit());
        }
        QVERIFY(InodeOf(path) != inodeBefore);
        PrivateProfile other;
        QCOMPARE(other.ReadInt(path, "List", "size_1000", 0), 1000);
        QCOMPARE(FilesIn(dir.path()), QStringList{"iniPGL.ini"});
    }

    void a_snapshot_reads_the_file_as_it_was_when_it_began() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        WriteBytes(path, "[List]\r\ncount=1\r\n");
        PrivateProfile profile;
        {
            const PrivateProfile::Snapshot snapshot = profile.BeginSnapshot(path);
            ReplaceFromOutside(path, "[List]\r\ncount=2\r\n");
            QCOMPARE(profile.ReadInt(path, "List", "count", 0), 1);
        }
        QCOMPARE(profile.ReadInt(path, "List", "count", 0), 2);
        QFile::remove(path);
        {
            const PrivateProfile::Snapshot snapshot = profile.BeginSnapshot(path);
            QCOMPARE(profile.ReadInt(path, "List", "count", 0), 0);
        }
    }

    void keeps_the_permission_bits_only_data() {
        QTest::addColumn<uint>("before");
        QTest::addColumn<uint>("after");
        QTest::newRow("group may read") << 0640u << 0640u;
        QTest::newRow("all may write") << 0666u << 0666u;
        QTest::newRow("setuid") << 04755u << 0755u;
        QTest::newRow("setgid") << 02660u << 0660u;
        QTest::newRow("sticky") << 01644u << 0644u;
    }

    void keeps_the_permission_bits_only() {
        QFETCH(uint, before);
        QFETCH(uint, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        WriteBytes(path, "[A]\r\n");
        Chmod(path, before);
        QCOMPARE(ModeOf(path), mode_t{before});
        PrivateProfile profile;
        QVERIFY(profile.WriteString(path, "A", "k", "v"));
        QCOMPARE(ModeOf(path), mode_t{after});
    }

    // Else the user could no longer write what root wrote.
    void root_writing_a_users_file_leaves_it_the_users() {
        if (!testing::RunsAsRoot()) QSKIP("needs root, to write another user's file");
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        WriteBytes(path, "[A]\r\n");
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        PrivateProfile profile;
        QVERIFY(profile.WriteString(path, "A", "k", "v"));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        QCOMPARE(st.st_uid, uid_t{65534});
        QCOMPARE(st.st_gid, gid_t{65534});
    }

    // As the platform's own writer fails on a read-only file: nothing changes, and the write says
    // so.
    // A full file system: every write fails and says so, the file stays whole,
    // and the check says no before any write is tried. A rehearsal writes
    // nothing to the file, and forgets what it was given.
    void a_full_disk_refuses_writes_and_leaves_the_file_whole() {
        QTemporaryDir dir;
        testing::FullDisk disk(dir.filePath("disk"));
        const QString path = disk.FilePath("iniPGL.ini");
        const QByteArray before = "[Past]\r\ncheck4=1\r\n";
        WriteBytes(path, before);
        PrivateProfile profile;
        QVERIFY(profile.Writable(path));
        const auto writeThrough = [&](bool rehearse) {
            PrivateProfile::Batch batch = profile.BeginBatch(path);
            profile.WriteString(path, "List", "count", "0");
            return rehearse ? batch.Rehearse() : batch.Commit();
        };

        disk.Fill();
        QVERIFY(!profile.Writable(path));
        QVERIFY(!profile.WriteString(path, "Past", "check4", "0"));
        QVERIFY(!writeThrough(true));
        QVERIFY(!writeThrough(false));
        QCOMPARE(profile.ReadInt(path, "Past", "check4", -1), 1);
        QCOMPARE(ReadBytes(path), before);

        disk.Free();
        QVERIFY(profile.Writable(path));
        QVERIFY(writeThrough(true));
        QCOMPARE(ReadBytes(path), before);
        QCOMPARE(profile.ReadInt(path, "List", "count", -1), -1);
        QVERIFY(writeThrough(false));
        QCOMPARE(profile.ReadInt(path, "List", "count", -1), 0);
        QCOMPARE(FilesIn(disk.Folder()), QStringList{"iniPGL.ini"});
    }

    void a_file_the_user_may_not_write_is_left_byte_for_byte_data() {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("read-only") << false;
        QTest::newRow("read-only, through a link") << true;
    }

    void a_file_the_user_may_not_write_is_left_byte_for_byte() {
        QFETCH(bool, throughLink);
        QTemporaryDir dir;
        const QString file = dir.filePath("iniPGL.ini");
        const QByteArray before = "[Past]\r\ncheck4=1\r\n";
        WriteBytes(file, before);
        Chmod(file, 0444);
        const QString path = throughLink ? dir.filePath("link.ini") : file;
        if (throughLink) Symlink(file, path);
        const QStringList files = FilesIn(dir.path());
        QVERIFY(testing::PassesAsUser(
            [&] {
                PrivateProfile profile;
                QVERIFY(!profile.Writable(path));
                QVERIFY(!profile.WriteString(path, "Past", "check4", "0"));
                {
                    PrivateProfile::Batch batch = profile.BeginBatch(path);
                    profile.WriteString(path, "List", "count", "0");
                    QVERIFY(!batch.Commit());
                }
                QCOMPARE(profile.ReadInt(path, "Past", "check4", -1), 1);
            },
            {dir.path(), file}));
        QCOMPARE(ReadBytes(file), before);
        QCOMPARE(FilesIn(dir.path()), files);
        QCOMPARE(ModeOf(file), mode_t{0444});
    }

    // The link stays; the file it leads to takes the new text, replaced whole in its own folder.
    void a_linked_file_is_followed_and_its_target_replaced_data() {
        QTest::addColumn<QString>("link");    // in the program's folder, to...
        QTest::addColumn<QString>("target");  // ...this, relative to the test's folder
        QTest::addColumn<QString>("file");    // the file that takes the text
        QTest::newRow("absolute") << "@/shared/settings.ini"
                                  << "shared/settings.ini"
                                  << "shared/settings.ini";
        QTest::newRow("relative") << "../shared/settings.ini"
                                  << "shared/settings.ini"
                                  << "shared/settings.ini";
        QTest::newRow("a chain of two") << "../shared/first.ini"
                                        << "shared/settings.ini"
                                        << "shared/settings.ini";
        QTest::newRow("to a missing file") << "../shared/new.ini"
                                           << ""
                                           << "shared/new.ini";
    }

    void a_linked_file_is_followed_and_its_target_replaced() {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QString, file);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("program") && QDir(dir.path()).mkpath("shared"));
        const QString path = dir.filePath("program/iniPGL.ini");
        const QString linkText = link.startsWith('@') ? dir.path() + link.mid(1) : link;
        Symlink(linkText, path);
        if (link.endsWith("first.ini")) Symlink("settings.ini", dir.filePath("shared/first.ini"));
        if (!target.isEmpty()) {
            WriteBytes(dir.filePath(target), "[Past]\r\ncheck4=1\r\n");
            Chmod(dir.filePath(target), 0640);
        }
        // A staged file a killed writer left beside the target.
        const QString leftover = dir.filePath("shared/." + QFileInfo(file).fileName() + ".9.9.tmp");
        WriteBytes(leftover, "half");
        const QStringList shared = FilesIn(dir.filePath("shared"));

        PrivateProfile profile;
        QVERIFY(profile.Writable(path));
        QVERIFY(profile.WriteString(path, "Past", "check4", "0"));
        QCOMPARE(LinkText(path), linkText);
        QCOMPARE(FilesIn(dir.filePath("program")), QStringList{"iniPGL.ini"});
        QCOMPARE(ReadBytes(dir.filePath(file)), QByteArray("[Past]\r\ncheck4=0\r\n"));
        QCOMPARE(ModeOf(dir.filePath(file)), mode_t{target.isEmpty() ? 0600u : 0640u});
        QStringList expected = shared;
        expected.removeAll(QFileInfo(leftover).fileName());
        if (!expected.contains(QFileInfo(file).fileName())) expected << QFileInfo(file).fileName();
        expected.sort();
        QStringList now = FilesIn(dir.filePath("shared"));
        now.sort();
        QCOMPARE(now, expected);
        // Read back through the link, by this program and by any other.
        QCOMPARE(profile.ReadInt(path, "Past", "check4", -1), 0);
        QCOMPARE(PrivateProfile().ReadInt(path, "Past", "check4", -1), 0);
    }

    void a_loop_of_links_is_no_file() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        Symlink("other.ini", path);
        Symlink("iniPGL.ini", dir.filePath("other.ini"));
        PrivateProfile profile;
        QVERIFY(!profile.Writable(path));
        QVERIFY(!profile.WriteString(path, "A", "k", "v"));
        QCOMPARE(LinkText(path), QString("other.ini"));
    }

    // Any process that may read the file may lock it; a writer waits a while, then fails.
    void a_lock_held_elsewhere_fails_the_write_after_the_wait_data() {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("another program of the user") << false;
        QTest::newRow("another user, who may only read") << true;
    }

    void a_lock_held_elsewhere_fails_the_write_after_the_wait() {
        QFETCH(bool, otherUser);
        if (otherUser && !testing::RunsAsRoot()) QSKIP("needs root, to be a second user");
        QTemporaryDir dir;
        Chmod(dir.path(), 0755);
        const QString path = dir.filePath("iniPGL.ini");
        const QByteArray before = "[Past]\r\ncheck4=1\r\n";
        WriteBytes(path, before);
        Chmod(path, 0644);
        int pipe[2];
        QVERIFY(::pipe(pipe) == 0);
        const auto hold = [&] {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            QVERIFY(fd >= 0 && ::flock(fd, otherUser ? LOCK_SH : LOCK_EX) == 0);
            const char byte = 1;
            QVERIFY(::write(pipe[1], &byte, 1) == 1);
            ::pause();
        };
        const pid_t holder = otherUser ? testing::ForkAsUser(hold) : Fork(hold);
        const testing::KilledAtEnd killed(holder);
        ::close(pipe[1]);
        char byte = 0;
        QVERIFY(::read(pipe[0], &byte, 1) == 1);
        ::close(pipe[0]);

        // The write runs in a child, so that a wait without end fails the test instead of hanging
        // it.
        const pid_t writer = Fork([&] {
            PrivateProfile profile(std::chrono::milliseconds(300));
            const bool single = profile.WriteString(path, "Past", "check4", "0");
            PrivateProfile::Batch batch = profile.BeginBatch(path);
            profile.WriteString(path, "List", "count", "0");
            ::_exit(!single && !batch.Commit() ? 0 : 1);
        });
        QCOMPARE(ExitWithin(writer, 20), 0);
        QCOMPARE(ReadBytes(path), before);
        QCOMPARE(FilesIn(dir.path()), QStringList{"iniPGL.ini"});
    }

    void what_is_no_regular_file_gives_defaults_and_never_hangs() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("fifo.ini");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        PrivateProfile profile;
        QCOMPARE(profile.ReadInt(fifo, "A", "k", 5), 5);
        QVERIFY(!profile.WriteString(fifo, "A", "k", "v"));
        QCOMPARE(profile.ReadInt(dir.path(), "A", "k", 6), 6);
        QVERIFY(!profile.WriteString(dir.path(), "A", "k", "v"));
        QVERIFY(!profile.WriteString(dir.filePath("no/such/folder/iniPGL.ini"), "A", "k", "v"));
    }

    void junk_and_huge_lines_are_read_without_failing() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        QByteArray junk(64 * 1024, '\0');
        QRandomGenerator random(42);
        for (char& c : junk)
            c = static_cast<char>(random.bounded(256));
        WriteBytes(path, junk + "\r\n[List]\r\nname_1=" + QByteArray(1 << 20, 'n') + "\r\n");
        PrivateProfile profile;
        QCOMPARE(profile.ReadString(path, "List", "name_1", "", 256), std::string(255, 'n'));
        QVERIFY(profile.WriteString(path, "List", "count", "1"));
        QVERIFY(ReadBytes(path).startsWith(junk));
    }

    void writers_in_other_processes_lose_no_key() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        constexpr int kKeys = 150;
        const auto writeKeys = [&path](const char* prefix, bool batched) {
            PrivateProfile profile;
            for (int n = 0; n < kKeys; n += batched ? 10 : 1) {
                if (batched) {
                    PrivateProfile::Batch batch = profile.BeginBatch(path);
                    for (int i = n; i < n + 10; ++i) {
                        profile.WriteString(path, "S", prefix + std::to_string(i),
                                            std::to_string(i));
                    }
                } else {
                    profile.WriteString(path, "S", prefix + std::to_string(n), std::to_string(n));
                }
            }
        };
        const pid_t first = Fork([&] { writeKeys("a", false); });
        const pid_t second = Fork([&] { writeKeys("b", true); });
        writeKeys("c", false);
        QCOMPARE(WaitFor(first), 0);
        QCOMPARE(WaitFor(second), 0);

        PrivateProfile reader;
        for (const char* prefix : {"a", "b", "c"}) {
            for (int n = 0; n < kKeys; ++n) {
                const std::string key = prefix + std::to_string(n);
                QCOMPARE(reader.ReadInt(path, "S", key, -1), n);
            }
        }
        QCOMPARE(FilesIn(dir.path()), QStringList{"iniPGL.ini"});
    }

    void a_writer_killed_midway_leaves_the_old_or_the_new_file() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        constexpr int kKeys = 3000;
        {
            PrivateProfile profile;
            PrivateProfile::Batch batch = profile.BeginBatch(path);
            for (int n = 0; n < kKeys; ++n)
                profile.WriteString(path, "List", "k" + std::to_string(n), "0");
        }
        QRandomGenerator random(7);
        for (int round = 1; round <= 25; ++round) {
            // The child rewrites every key with the same generation number, over and over.
            const pid_t child = Fork([&] {
                PrivateProfile profile;
                for (int generation = round * 1000;; ++generation) {
                    PrivateProfile::Batch batch = profile.BeginBatch(path);
                    for (int n = 0; n < kKeys; ++n) {
                        profile.WriteString(path, "List", "k" + std::to_string(n),
                                            std::to_string(generation));
                    }
                }
            });
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(30000)));
            ::kill(child, SIGKILL);
            WaitFor(child);

            const settings::ProfileDocument doc =
                settings::ProfileDocument::Parse(ReadBytes(path).toStdString());
            const auto first = doc.Find("List", "k0");
            QVERIFY(first.has_value());
            for (int n = 1; n < kKeys; ++n) {
                const auto value = doc.Find("List", "k" + std::to_string(n));
                QVERIFY2(value.has_value() && *value == *first, "a batch landed in part");
            }
        }
        // The next writer clears whatever a killed one had staged.
        PrivateProfile profile;
        QVERIFY(profile.WriteString(path, "List", "count", "0"));
        QCOMPARE(FilesIn(dir.path()), QStringList{"iniPGL.ini"});
    }
};

QTEST_GUILESS_MAIN(TestPrivateProfile)
#include "tst_private_profile.moc"

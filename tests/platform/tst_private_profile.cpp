// The settings file engine on real files: defaults, durability, other
// programs' writes, and writers running at once or killed midway.
#include "platform/PrivateProfile.h"
#include "platform/ProfileDocument.h"
#include "support/TestServices.h"

#include <QDir>
#include <QRandomGenerator>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using platform::PrivateProfile;
using testing::ReadBytes;
using testing::WriteBytes;

namespace {

// Gives 0 when stat fails. A file renamed into place has another inode than the one it replaces,
// since both exist at the moment of the rename, so comparing two results tells a replacement from
// a rewrite in place.
ino_t InodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Hidden and system entries are listed too, so that a staging file left beside the settings file
// shows up even under a dotted name.
QStringList FilesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Replaces a file the way another program might: a new file renamed over it.
void ReplaceFromOutside(const QString& path, const QByteArray& bytes) {
    // The temporary file lies in the same folder, because rename replaces a file in one step only
    // within one file system.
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
        // The child must not return into the test: _exit skips destructors and exit handlers, so
        // its copy of the caller's QTemporaryDir does not delete the folder that the parent still
        // uses.
        body();
        ::_exit(0);
    }
    return pid;
}

// Returns the raw wait status, not the exit code: 0 means a normal exit with code 0, while a child
// ended by a signal gives another value.
int WaitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

// Each test works in a temporary folder of its own, so the tests share no file and can run in any
// order. Where the exact file matters, its bytes are written or read directly, past
// PrivateProfile, so that the engine is not checked against itself.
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
        // Reading must leave no trace: none of the calls above may create the file just to answer
        // with a default.
        QVERIFY(!QFile::exists(path));
    }

    void first_write_creates_the_file() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        PrivateProfile profile;
        QVERIFY(profile.WriteString(path, "Past", "check4", "0"));
        // The first write has to supply the section header as well as the key, with CRLF line
        // ends.
        QCOMPARE(ReadBytes(path), QByteArray("[Past]\r\ncheck4=0\r\n"));
        QCOMPARE(FilesIn(dir.path()), QStringList{"iniPGL.ini"});
    }

    // Qt Test calls this slot first and then runs the test of the same name once for each row;
    // QFETCH finds the columns by their names.
    void read_int_takes_the_leading_number_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("digits then letters") << QByteArray("12abc") << 12;
        // A key that is present but holds no digits counts as 0. The default is for a missing key
        // or section only.
        QTest::newRow("letters only") << QByteArray("abc") << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        QTest::newRow("negative") << QByteArray("-1200") << -1200;
        QTest::newRow("plus sign") << QByteArray("+7") << 7;
        QTest::newRow("blanks before") << QByteArray("   42") << 42;
        QTest::newRow("leading zeros") << QByteArray("007") << 7;
        QTest::newRow("quoted") << QByteArray("\"15\"") << 15;
        QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
        // Only the low 32 bits are kept: 4294967297 is 2^32 + 1, which leaves 1.
        QTest::newRow("wraps to 32 bits") << QByteArray("4294967297") << 1;
        // 2147483648 is 2^31, which as a signed 32-bit number is -2147483648. It is spelled as a
        // subtraction because the literal 2147483648 does not fit an int, and the value must have
        // the column's type.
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
        // The default 99 is no row's expected value, so a wrong fall back to it cannot pass
        // unnoticed.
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
        // The length 13 is given because the literal holds a null byte, at which a plain
        // conversion would stop. The url value is 7 + 296 = 303 bytes long, well past the buffer.
        WriteBytes(path, "[A]\r\nurl=http://" + QByteArray(296, 'x') + "\r\njp=ab" + twoByte +
                             QByteArray("\r\nnul=ab\0cd\r\n", 13));
        PrivateProfile profile;
        // A size of 256 counts the terminating null, as a C buffer would, so at most 255 bytes of
        // text come back.
        QCOMPARE(profile.ReadString(path, "A", "url", "", 256).size(), std::size_t{255});
        const std::string jp = profile.ReadString(path, "A", "jp", "", 256);
        QCOMPARE(jp.size(), std::size_t{254});  // "ab" and 126 characters
        // The value ends at its first null byte, as a C string does, and "cd" is not seen.
        QCOMPARE(profile.ReadString(path, "A", "nul", "", 256), std::string("ab"));
    }

    void sees_another_programs_write_of_the_same_size() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        PrivateProfile profile;
        QVERIFY(profile.WriteString(path, "Past", "check4", "1"));
        QCOMPARE(profile.ReadInt(path, "Past", "check4", -1), 1);
        // The new text differs in one digit and has the same length, so a check of the file's size
        // alone would miss the change and still answer 1.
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
            // While the batch is open, its writes are staged: the profile that began it reads them
            // back, but the file keeps its old bytes and inode until Commit.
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
        // A new inode shows that the file was replaced by another one and not rewritten in place,
        // where a reader could meet half of it.
        QVERIFY(InodeOf(path) != inodeBefore);
        // A second profile has nothing staged, so what it reads must come from the disk.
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
            // The snapshot holds for as long as this object lives. Reads of the path through the
            // profile keep to one state of the file, and the first read after the scope ends sees
            // the other program's 2.
            const PrivateProfile::Snapshot snapshot = profile.BeginSnapshot(path);
            ReplaceFromOutside(path, "[List]\r\ncount=2\r\n");
            QCOMPARE(profile.ReadInt(path, "List", "count", 0), 1);
        }
        QCOMPARE(profile.ReadInt(path, "List", "count", 0), 2);
        QFile::remove(path);
        {
            // A snapshot of a missing file is allowed and reads as an empty one, so the default
            // comes back and not the 2 read earlier.
            const PrivateProfile::Snapshot snapshot = profile.BeginSnapshot(path);
            QCOMPARE(profile.ReadInt(path, "List", "count", 0), 0);
        }
    }

    void keeps_the_file_mode() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        WriteBytes(path, "[A]\r\n");
        // A write puts a new file in the old one's place, so the mode has to be carried over on
        // purpose.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        PrivateProfile profile;
        QVERIFY(profile.WriteString(path, "A", "k", "v"));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
        // sticky.
        QCOMPARE(st.st_mode & 07777, mode_t{0640});
    }

    void what_is_no_regular_file_gives_defaults_and_never_hangs() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("fifo.ini");
        // A plain open of a FIFO for reading blocks until somebody opens it for writing, and
        // nobody does here, so an engine that opened it that way would hang the test.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        PrivateProfile profile;
        QCOMPARE(profile.ReadInt(fifo, "A", "k", 5), 5);
        QVERIFY(!profile.WriteString(fifo, "A", "k", "v"));
        QCOMPARE(profile.ReadInt(dir.path(), "A", "k", 6), 6);
        QVERIFY(!profile.WriteString(dir.path(), "A", "k", "v"));
        // A write does not make missing folders; it reports failure.
        QVERIFY(!profile.WriteString(dir.filePath("no/such/folder/iniPGL.ini"), "A", "k", "v"));
    }

    void junk_and_huge_lines_are_read_without_failing() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        QByteArray junk(64 * 1024, '\0');
        // The fixed seed gives the same junk on every run, so a failure can be repeated.
        QRandomGenerator random(42);
        for (char& c : junk)
            c = static_cast<char>(random.bounded(256));
        // The line break after the junk ends its last line, so that [List] stands at the start of
        // a line and is found as a section.
        WriteBytes(path, junk + "\r\n[List]\r\nname_1=" + QByteArray(1 << 20, 'n') + "\r\n");
        PrivateProfile profile;
        QCOMPARE(profile.ReadString(path, "List", "name_1", "", 256), std::string(255, 'n'));
        QVERIFY(profile.WriteString(path, "List", "count", "1"));
        // Lines that make no sense as settings must survive a write byte for byte.
        QVERIFY(ReadBytes(path).startsWith(junk));
    }

    void writers_in_other_processes_lose_no_key() {
        QTemporaryDir dir;
        const QString path = dir.filePath("iniPGL.ini");
        constexpr int kKeys = 150;
        // Each process builds its own PrivateProfile here, so the writers have only the file in
        // common. Every write reads, changes and replaces the whole file; if two of them
        // overlapped, the later replacement would drop the other's key.
        const auto writeKeys = [&path](const char* prefix, bool batched) {
            PrivateProfile profile;
            for (int n = 0; n < kKeys; n += batched ? 10 : 1) {
                if (batched) {
                    // Commit is not called: the batch lands when it goes out of scope at the end
                    // of each round, 15 batches of 10 keys in all.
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
        // This process is the third writer and starts before waiting for the others, so that all
        // three compete for the file.
        writeKeys("c", false);
        QCOMPARE(WaitFor(first), 0);
        QCOMPARE(WaitFor(second), 0);

        PrivateProfile reader;
        for (const char* prefix : {"a", "b", "c"}) {
            for (int n = 0; n < kKeys; ++n) {
                const std::string key = prefix + std::to_string(n);
                // The default -1 is never written, so a lost key cannot pass for a value.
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
            // The file starts out complete with every key at 0, so a child killed before its first
            // batch lands still leaves a whole file to check.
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
                // The loop has no end; only the kill stops it. Starting at round * 1000 sets the
                // rounds apart: round 3 begins with 3000, round 2 with 2000.
                for (int generation = round * 1000;; ++generation) {
                    PrivateProfile::Batch batch = profile.BeginBatch(path);
                    for (int n = 0; n < kKeys; ++n) {
                        profile.WriteString(path, "List", "k" + std::to_string(n),
                                            std::to_string(generation));
                    }
                }
            });
            // A delay of 0 to 29999 microseconds lets the kill fall at a different point each
            // round, while staging, while replacing or in between.
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(30000)));
            ::kill(child, SIGKILL);
            // The child must be gone before the file is read, or it could still replace it.
            WaitFor(child);

            // The bytes are parsed directly, so the check sees what is on the disk and no locking
            // or staging of the engine plays a part.
            const platform::ProfileDocument doc =
                platform::ProfileDocument::Parse(ReadBytes(path).toStdString());
            // Which generation is found does not matter, only that it is the same for all keys: k0
            // at 4007 beside k1 at 4006 would mean a mixed file.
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

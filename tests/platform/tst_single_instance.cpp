// One running instance per program file and user; the next start after it
// ends is free, however it ended, and no other user can take it.
#include "platform/SingleInstance.h"
#include "support/AsUser.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace Qt::StringLiterals;

using platform::ProgramFileInstance;

namespace {

QString ProgramFile() {
    return u"/opt/test-%1/Pagolin"_s.arg(QCoreApplication::applicationPid());
}

// Waits until the child writes its byte: it has done what it was to do first.
bool Ready(int readEnd) {
    char byte = 0;
    return ::read(readEnd, &byte, 1) == 1 && byte == 1;
}

void Tell(int writeEnd) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(writeEnd, &byte, 1);
}

}  // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void a_second_instance_of_the_same_file_is_told_apart() {
        QTemporaryDir runtime;
        const QString file = ProgramFile();
        auto first = std::make_unique<ProgramFileInstance>(file, runtime.path());
        QVERIFY(!first->AnotherInstanceRuns());
        QVERIFY(!first->AnotherInstanceRuns());  // asking again does not count itself

        ProgramFileInstance second(file, runtime.path());
        QVERIFY(second.AnotherInstanceRuns());
        ProgramFileInstance elsewhere(file + u"-copy"_s, runtime.path());
        QVERIFY(!elsewhere.AnotherInstanceRuns());

        first.reset();
        ProgramFileInstance third(file, runtime.path());
        QVERIFY(!third.AnotherInstanceRuns());
    }

    // A later start reaches the running instance, which shows its window once it takes
    // requests; a request made before then is kept for that moment.
    void a_later_start_asks_the_running_one_for_its_window() {
        QTemporaryDir runtime;
        const QString file = ProgramFile();
        auto running = std::make_unique<ProgramFileInstance>(file, runtime.path());
        QVERIFY(!running->AnotherInstanceRuns());
        int shown = 0;
        {
            ProgramFileInstance later(file, runtime.path());
            QVERIFY(later.AnotherInstanceRuns());
            QVERIFY(later.AskRunningToShow());
        }
        QTest::qWait(50);
        QCOMPARE(shown, 0);
        running->WhenAskedToShow([&] { ++shown; });
        QCOMPARE(shown, 1);
        for (int i = 0; i < 2; ++i) {
            ProgramFileInstance later(file, runtime.path());
            QVERIFY(later.AnotherInstanceRuns());
            QVERIFY(later.AskRunningToShow());
            QTRY_COMPARE(shown, 2 + i);
        }
        // Another program file is another program.
        ProgramFileInstance other(file + u"-copy"_s, runtime.path());
        QVERIFY(!other.AskRunningToShow());
        QTest::qWait(50);
        QCOMPARE(shown, 3);
        // Once it has ended nobody answers, and its socket is gone with it.
        running.reset();
        QCOMPARE(QDir(runtime.path()).entryList({u"*.sock"_s}, QDir::System), QStringList());
        QVERIFY(!ProgramFileInstance(file, runtime.path()).AskRunningToShow());
    }

    void a_killed_instance_leaves_the_next_start_free() {
        QTemporaryDir runtime;
        const QString file = ProgramFile();
        int pipe[2];
        QVERIFY(::pipe(pipe) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ProgramFileInstance running(file, runtime.path());
            if (!running.AnotherInstanceRuns()) Tell(pipe[1]);
            ::pause();
            ::_exit(0);
        }
        ::close(pipe[1]);
        {
            const testing::KilledAtEnd killed(child);
            QVERIFY(Ready(pipe[0]));
            QVERIFY(ProgramFileInstance(file, runtime.path()).AnotherInstanceRuns());
        }
        // Its socket is left behind; the next instance binds its own in its place.
        QCOMPARE(QDir(runtime.path()).entryList({u"*.sock"_s}, QDir::System).size(), 1);
        ProgramFileInstance next(file, runtime.path());
        QVERIFY(!next.AnotherInstanceRuns());
        int shown = 0;
        next.WhenAskedToShow([&] { ++shown; });
        QVERIFY(ProgramFileInstance(file, runtime.path()).AskRunningToShow());
        QTRY_COMPARE(shown, 1);
        ::close(pipe[0]);
    }

    // The hand-over goes to this user's instance alone: another user cannot reach the socket
    // in this user's folder, and where the folder is opened to it, neither side takes the other.
    void another_user_neither_asks_nor_answers() {
        if (!testing::RunsAsRoot()) QSKIP("needs root, to be a second user");
        QTemporaryDir runtime;
        const QString file = ProgramFile();
        ProgramFileInstance running(file, runtime.path());
        QVERIFY(!running.AnotherInstanceRuns());
        int shown = 0;
        running.WhenAskedToShow([&] { ++shown; });
        QVERIFY(testing::PassesAsUser(
            [&] { QVERIFY(!ProgramFileInstance(file, runtime.path()).AskRunningToShow()); }));

        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0755) == 0);
        const QStringList sockets = QDir(runtime.path()).entryList({u"*.sock"_s}, QDir::System);
        QCOMPARE(sockets.size(), 1);
        const QByteArray socket = QFile::encodeName(runtime.filePath(sockets[0]));
        QVERIFY(::chmod(socket.constData(), 0777) == 0);
        QVERIFY(testing::PassesAsUser([&] {
            // The kernel lets the connection through now; this side does not ask over it.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, socket.constData(), static_cast<size_t>(socket.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                    0);
            ::close(fd);
            QVERIFY(!ProgramFileInstance(file, runtime.path()).AskRunningToShow());
        }));
        QTest::qWait(200);
        QCOMPARE(shown, 0);
        // This user's own start still gets through.
        QVERIFY(ProgramFileInstance(file, runtime.path()).AskRunningToShow());
        QTRY_COMPARE(shown, 1);
    }

    // Another user binds the abstract socket name that this user's instance once took, and
    // tries the folder of the lock: this user's start still runs, and stays single.
    void another_user_cannot_stop_this_users_start() {
        if (!testing::RunsAsRoot()) QSKIP("needs root, to be a second user");
        const QString file = ProgramFile();
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        QVERIFY(!runtime.isEmpty());
        int pipe[2];
        QVERIFY(::pipe(pipe) == 0);
        const pid_t squatter = testing::ForkAsUser([&] {
            const std::string name =
                "Pagolin-instance/0/" +
                QCryptographicHash::hash(QFile::encodeName(file), QCryptographicHash::Sha256)
                    .toHex()
                    .left(32)
                    .toStdString();
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                  name.size())) == 0);
            // Nor can it put anything into the folder of the user's lock.
            QVERIFY(::open(QFile::encodeName(runtime + u"/probe"_s).constData(), O_CREAT | O_WRONLY,
                           0666) < 0);
            Tell(pipe[1]);
            ::pause();
        });
        const testing::KilledAtEnd killed(squatter);
        ::close(pipe[1]);
        QVERIFY(Ready(pipe[0]));
        ::close(pipe[0]);
        ProgramFileInstance mine(file);
        QVERIFY(!mine.AnotherInstanceRuns());
        QVERIFY(ProgramFileInstance(file).AnotherInstanceRuns());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"

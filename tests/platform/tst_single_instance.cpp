// One running instance per program file and user; the next start after it
// ends is free, however it ended, and no other user can take it.
#include "platform/SingleInstance.h"
#include "support/AsUser.h"

#include <QCryptographicHash>
#include <QStandardPaths>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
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
        QVERIFY(!ProgramFileInstance(file, runtime.path()).AnotherInstanceRuns());
        ::close(pipe[0]);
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

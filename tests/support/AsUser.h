#pragma once

// Checks of permissions as a user meets them. Root may write anything, so a
// test running as root runs such checks in a child that has dropped to the
// user nobody (group nogroup); as any other user, in a child as that user.

#include <QFile>
#include <QStringList>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing {

inline bool RunsAsRoot() {
    return ::geteuid() == 0;
}

// Runs body in a child process, as nobody when the test runs as root, after
// handing it the paths in owned. The child exits 1 when a check in body failed.
template <typename Body>
pid_t ForkAsUser(Body body, const QStringList& owned = {}) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (RunsAsRoot()) {
        const passwd* user = ::getpwnam("nobody");
        const group* users = ::getgrnam("nogroup");
        if (user == nullptr || users == nullptr) ::_exit(3);
        for (const QString& path : owned) {
            if (::chown(QFile::encodeName(path).constData(), user->pw_uid, users->gr_gid) != 0)
                ::_exit(3);
        }
        if (::setgroups(0, nullptr) != 0 || ::setgid(users->gr_gid) != 0 ||
            ::setuid(user->pw_uid) != 0)
            ::_exit(3);
    }
    body();
    ::_exit(QTest::currentTestFailed() ? 1 : 0);
}

// The exit status of a child, or -1 when it did not exit.
inline int ExitOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Kills and reaps a child that waits to be killed when the test leaves the
// scope, whether its checks passed or not.
class KilledAtEnd {
public:
    explicit KilledAtEnd(pid_t pid) : pid_(pid) {}
    KilledAtEnd(const KilledAtEnd&) = delete;
    KilledAtEnd& operator=(const KilledAtEnd&) = delete;
    ~KilledAtEnd() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

// True when body, run as a user, passed all its checks.
template <typename Body>
bool PassesAsUser(Body body, const QStringList& owned = {}) {
    return ExitOf(ForkAsUser(body, owned)) == 0;
}

}  // namespace testing

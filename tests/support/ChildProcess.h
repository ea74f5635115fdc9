#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testing {

// How a child process ended, with what it cost.
struct ChildEnd {
    bool ended = false;      // false: still running when the wait gave up
    bool exited = false;     // ended by returning or exit(), not by a signal
    int exitCode = -1;       // when exited
    int signal = 0;          // the signal that ended it, when not exited
    double wallSeconds = 0;  // from the start to the end (or to the give-up)
    double cpuSeconds = 0;   // user and system time of the child
    // The child's peak resident memory (ru_maxrss). Linux carries the parent's
    // high-water mark into a forked child, so this is never below the parent's
    // own resident memory at the fork: compare it only with larger figures.
    double peakMiB = 0;
};

// One run of a program in a process of its own, on Qt's offscreen platform and
// with proxies off. The destructor kills and reaps a child that still runs.
class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    ChildProcess(const QString& program, const QStringList& arguments = {},
                 const Environment& extraEnvironment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;
    // Waits until the child ends or the time is up; once ended, returns the same end.
    ChildEnd Wait(std::chrono::milliseconds timeout);
    // The child's present resident memory (0 once ended).
    double ResidentMiB() const;
    // Whether the running child has a handler for the signal (its SigCgt mask).
    bool Catches(int signal) const;
    // Until the running child catches the signal and has then used no CPU time
    // for the quiet time (its start-up is over); false when it ended or the
    // limit passed first.
    bool WaitUntilIdle(int signal, std::chrono::milliseconds quiet,
                       std::chrono::milliseconds limit) const;

private:
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point start_;
    ChildEnd end_;
};

// Places a copy of the program in the folder, where its settings file lives
// beside it, and returns the copy's path.
QString CopyProgramInto(const QString& program, const QString& folder);

}  // namespace testing

#include "ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing {

ChildProcess::ChildProcess(const QString& program, const QStringList& arguments,
                           const Environment& extraEnvironment) {
    // Everything the child needs is prepared before the fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    Environment environment{{"QT_QPA_PLATFORM", "offscreen"}, {"no_proxy", "*"}, {"NO_PROXY", "*"}};
    // An extra entry replaces a default of the same name: with both in the
    // block the child's getenv would find the default, the first of the two.
    for (const auto& extra : extraEnvironment) {
        const auto same =
            std::find_if(environment.begin(), environment.end(),
                         [&](const auto& entry) { return entry.first == extra.first; });
        if (same != environment.end()) {
            same->second = extra.second;
        } else {
            environment.push_back(extra);
        }
    }
    std::vector<std::string> entries;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        bool replaced = false;
        for (const auto& [name, value] : environment)
            replaced = replaced || entry.starts_with(name + "=");
        if (!replaced) entries.push_back(entry);
    }
    for (const auto& [name, value] : environment)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    start_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (!end_.ended) {
        Signal(SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::Signal(int signal) const {
    if (!end_.ended) ::kill(pid_, signal);
}

ChildEnd ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (end_.ended) return end_;
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t got = ::wait4(pid_, &status, WNOHANG, &usage);
        const auto now = std::chrono::steady_clock::now();
        ChildEnd end;
        end.wallSeconds = std::chrono::duration<double>(now - start_).count();
        if (got == pid_) {
            end.ended = true;
            end.exited = WIFEXITED(status);
            end.exitCode = end.exited ? WEXITSTATUS(status) : -1;
            end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            end.cpuSeconds =
                static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            end.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
            end_ = end;
            return end;
        }
        if (now >= giveUp) return end;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

double ChildProcess::ResidentMiB() const {
    if (end_.ended) return 0;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

namespace {

std::string ProcFile(pid_t pid, const char* name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The process's user and system time in clock ticks; -1 once it is gone.
long long CpuTicks(pid_t pid) {
    const std::string stat = ProcFile(pid, "stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    long long sum = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) sum += std::atoll(field.c_str());
    return sum;
}

}  // namespace

bool ChildProcess::Catches(int signal) const {
    if (end_.ended) return false;
    std::istringstream status(ProcFile(pid_, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u;
    }
    return false;
}

bool ChildProcess::WaitUntilIdle(int signal, std::chrono::milliseconds quiet,
                                 std::chrono::milliseconds limit) const {
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + limit;
    while (!Catches(signal)) {
        if (end_.ended || Clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    long long last = CpuTicks(pid_);
    auto since = Clock::now();
    while (Clock::now() - since < quiet) {
        if (Clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long long now = CpuTicks(pid_);
        if (now < 0) return false;
        if (now != last) {
            last = now;
            since = Clock::now();
        }
    }
    return true;
}

QString CopyProgramInto(const QString& program, const QString& folder) {
    const QString copy = QDir(folder).filePath(QFileInfo(program).fileName());
    QFile::remove(copy);
    if (!QFile::copy(program, copy)) throw std::runtime_error("cannot copy the program");
    return copy;
}

}  // namespace testing

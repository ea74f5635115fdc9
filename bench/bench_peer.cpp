// Compares Pagolin with urlwatch on the same pages in the same run: 1000 pages
// on 50 loopback addresses, 50 ms a request. urlwatch runs twice in a folder of
// its own (the first run fills its cache, the second is measured); Pagolin runs
// once from start to its end by itself. Then the start-up of Pagolin with an
// empty register until its main window is mapped on a display of its own, and
// its resident memory at that moment. Each figure is the median of a few
// repeats. Exits non-zero when a bar is missed.
#include "PatrolRun.h"
#include "support/ChildProcess.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPages = 1000;
constexpr int kRepeats = 3;
constexpr int kStartRepeats = 5;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Worst(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

struct Figures {
    std::vector<double> wall, cpu, peak;
    void Add(const bench::Run& run) {
        wall.push_back(run.wall);
        cpu.push_back(run.cpu);
        peak.push_back(run.peakMiB);
    }
};

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// urlwatch in a folder of its own: its jobs, config and cache there, and HOME
// and the XDG folders pointed there too, so the user's own are never read or
// written. Its report (and anything it says on stderr) goes to a file there,
// which the second run must leave empty: no page changed, none failed.
class Urlwatch {
public:
    Urlwatch(QString program, const std::vector<bench::Page>& pages)
        : program_(std::move(program)) {
        if (!folder_.isValid()) throw std::runtime_error("no temporary folder");
        QByteArray jobs;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            jobs += "name: page " + QByteArray::number(static_cast<int>(i + 1)) +
                    "\nurl: " + QByteArray::fromStdString(pages[i].url) + "\n---\n";
        }
        Write(Path(u"urls.yaml"_s), jobs);
        // Only the stdout reporter is on by default; said here so that no other
        // reporter can be switched on by a default elsewhere.
        Write(Path(u"urlwatch.yaml"_s),
              "report:\n  stdout:\n    enabled: true\n    color: false\n"
              "  email:\n    enabled: false\n");
        QDir(folder_.path()).mkpath(u"config"_s);
        QDir(folder_.path()).mkpath(u"cache"_s);
        QDir(folder_.path()).mkpath(u"data"_s);
    }

    // One run over every job; ok when it exited with 0.
    bench::Run RunOnce(const QString& reportName) {
        const QString report = Path(reportName);
        const testing::ChildProcess::Environment environment{
            {"HOME", Path(QString()).toStdString()},
            {"XDG_CONFIG_HOME", Path(u"config"_s).toStdString()},
            {"XDG_CACHE_HOME", Path(u"cache"_s).toStdString()},
            {"XDG_DATA_HOME", Path(u"data"_s).toStdString()},
            {"URLWATCH_REPORT", report.toStdString()},
        };
        // The shell only redirects and then becomes urlwatch (exec), so the
        // figures of the child are those of urlwatch and what it waited for.
        testing::ChildProcess child(
            u"/bin/sh"_s,
            {u"-c"_s, uR"(exec "$0" "$@" >"$URLWATCH_REPORT" 2>&1)"_s, program_, u"--urls"_s,
             Path(u"urls.yaml"_s), u"--config"_s, Path(u"urlwatch.yaml"_s), u"--hooks"_s,
             Path(u"hooks.py"_s), u"--cache"_s, Path(u"cache.db"_s)},
            environment);
        const testing::ChildEnd end = child.Wait(10min);
        return bench::Run{.ok = end.exited && end.exitCode == 0,
                          .wall = end.wallSeconds,
                          .cpu = end.cpuSeconds,
                          .peakMiB = end.peakMiB};
    }

    QByteArray Report(const QString& reportName) const { return Read(Path(reportName)); }

private:
    QString Path(const QString& name) const { return QDir(folder_.path()).filePath(name); }

    QString program_;
    QTemporaryDir folder_;
};

// Watches a display for the moment a top-level window is mapped. Without a
// window manager every top-level window is a child of the root window, so the
// root's substructure events see each map as the server does it.
class MapWatch {
public:
    explicit MapWatch(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_) != 0)
            throw std::runtime_error("cannot connect to display " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(connection_, xcb_change_window_attributes_checked(
                                               connection_, root_, XCB_CW_EVENT_MASK, &mask)),
            &std::free);
        if (error) throw std::runtime_error("cannot watch the root window");
        name_ = Atom("_NET_WM_NAME");
        pid_ = Atom("_NET_WM_PID");
    }
    ~MapWatch() { xcb_disconnect(connection_); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // When the process's window with this title was mapped; nothing when the
    // process ended first (`ended`) or the time ran out.
    std::optional<Clock::time_point> WaitForMapped(pid_t process, const std::string& title,
                                                   const std::function<bool()>& ended,
                                                   std::chrono::milliseconds timeout) {
        const auto giveUp = Clock::now() + timeout;
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const auto arrived = Clock::now();
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const xcb_window_t window =
                    mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
                std::free(event);
                if (mapped && Property(window, pid_) == ProcessId(process) &&
                    Property(window, name_) == title)
                    return arrived;
            }
            if (xcb_connection_has_error(connection_) != 0 || ended() || Clock::now() > giveUp)
                return std::nullopt;
            pollfd watched{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&watched, 1, 20);
        }
    }

private:
    static std::string ProcessId(pid_t process) {
        const auto value = static_cast<std::uint32_t>(process);
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    }

    xcb_atom_t Atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                connection_,
                xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)),
                                name),
                nullptr),
            &std::free);
        if (!reply) throw std::runtime_error("cannot intern an atom");
        return reply->atom;
    }

    // The property's bytes, whatever its type; empty when the window has none.
    std::string Property(xcb_window_t window, xcb_atom_t property) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection_,
                                   xcb_get_property(connection_, 0, window, property,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                   nullptr),
            &std::free);
        if (!reply) return {};
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t name_ = 0;
    xcb_atom_t pid_ = 0;
};

// A figure of /proc/PID/status in MiB ("VmRSS", "VmHWM"); 0 when it is gone.
double StatusMiB(pid_t process, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":"))
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
    return 0;
}

struct StartUp {
    bool shown = false;
    double seconds = 0;
    double residentMiB = 0;
    double peakMiB = 0;
    double settledMiB = 0;  // resident a second after it was shown
};

// One start of Pagolin with an empty register, from the exec to its main
// window mapped; then it is ended.
StartUp StartOnce(const QString& program, const testing::XDisplay& display) {
    testing::TestServices folder;
    const QString copy = testing::CopyProgramInto(program, folder.FilePath(QString()));
    testing::WriteBytes(folder.IniPath(), "[List]\r\ncount=0\r\n");
    const std::string home = folder.FilePath(QString()).toStdString();
    // Qt wants a runtime folder of the user's alone; one of its own keeps it quiet.
    const QString runtime = folder.FilePath(u"runtime"_s);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    MapWatch watch(display.Name());
    const auto start = Clock::now();
    testing::ChildProcess child(copy, {},
                                {{"DISPLAY", display.Name()},
                                 {"QT_QPA_PLATFORM", "xcb"},
                                 {"HOME", home},
                                 {"XDG_CONFIG_HOME", home + "/.config"},
                                 {"XDG_CACHE_HOME", home + "/.cache"},
                                 {"XDG_DATA_HOME", home + "/.local/share"},
                                 {"XDG_RUNTIME_DIR", runtime.toStdString()}});
    const auto shown = watch.WaitForMapped(
        child.Pid(), "Pagolin", [&] { return child.Wait(0ms).ended; }, 10s);
    StartUp result;
    if (shown) {
        result.residentMiB = StatusMiB(child.Pid(), "VmRSS");
        result.peakMiB = StatusMiB(child.Pid(), "VmHWM");
        result.seconds = std::chrono::duration<double>(*shown - start).count();
        result.shown = result.residentMiB > 0;
        std::this_thread::sleep_for(1s);
        result.settledMiB = StatusMiB(child.Pid(), "VmRSS");
    }
    child.Signal(SIGTERM);
    child.Wait(10s);
    return result;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_peer PATH-OF-Pagolin PATH-OF-urlwatch\n");
        return 2;
    }
    const QString pagolin = QString::fromLocal8Bit(argv[1]);
    const QString urlwatchProgram = QString::fromLocal8Bit(argv[2]);
    bool allMet = true;

    const std::vector<std::string> addresses = bench::LoopbackAddresses(bench::kSites);
    testing::LoopbackServer server(addresses);
    server.SetDefaultRoute(bench::PageRoute());
    const std::vector<bench::Page> pages =
        bench::PageSet(server, addresses, kPages, bench::kPageBytes);

    std::printf("%d pages on %d loopback addresses, %lld ms a request, %d runs each\n", kPages,
                bench::kSites, static_cast<long long>(bench::kPageDelay.count()), kRepeats);
    std::printf("%-22s %5s %10s %10s %12s %14s\n", "", "run", "wall (s)", "CPU (s)", "peak (MiB)",
                "most at once");

    Figures urlwatchFigures;
    Figures pagolinFigures;
    bool urlwatchOk = true;
    bool pagolinOk = true;
    for (int repeat = 1; repeat <= kRepeats; ++repeat) {
        Urlwatch urlwatch(urlwatchProgram, pages);
        server.ResetFigures();
        const bench::Run fill = urlwatch.RunOnce(u"first.txt"_s);
        const bool filled = fill.ok && server.TotalRequests() == kPages;
        server.ResetFigures();
        const bench::Run second = urlwatch.RunOnce(u"second.txt"_s);
        const std::size_t urlwatchRequests = server.TotalRequests();
        const std::size_t urlwatchAtOnce = server.MaxConcurrent();
        const QByteArray report = urlwatch.Report(u"second.txt"_s);
        const bool secondOk = second.ok && urlwatchRequests == kPages && report.isEmpty();
        urlwatchOk = urlwatchOk && filled && secondOk;
        urlwatchFigures.Add(second);
        std::printf("%-22s %5d %10.2f %10.2f %12.1f %14zu  %s\n", "urlwatch, second run", repeat,
                    second.wall, second.cpu, second.peakMiB, urlwatchAtOnce,
                    !filled     ? "FAILED: the first run did not fetch every page and exit 0"
                    : !secondOk ? "FAILED: did not fetch every page quietly and exit 0"
                                : "");
        if (!secondOk && !report.isEmpty())
            std::printf("    it said: %s\n", report.left(400).constData());

        server.ResetFigures();
        const bench::Run run = bench::RunPagolin(pagolin, pages);
        const bool measuredAll = run.ok && server.TotalRequests() == kPages;
        pagolinOk = pagolinOk && measuredAll;
        pagolinFigures.Add(run);
        std::printf("%-22s %5d %10.2f %10.2f %12.1f %14zu  %s\n", "Pagolin", repeat, run.wall,
                    run.cpu, run.peakMiB, server.MaxConcurrent(),
                    measuredAll ? "" : "FAILED: did not end by itself after measuring every page");
    }

    const double uWall = Median(urlwatchFigures.wall), pWall = Median(pagolinFigures.wall);
    const double uCpu = Median(urlwatchFigures.cpu), pCpu = Median(pagolinFigures.cpu);
    const double uPeak = Median(urlwatchFigures.peak), pPeak = Median(pagolinFigures.peak);
    std::printf("\n%-22s %10s %10s %12s\n", "medians", "wall (s)", "CPU (s)", "peak (MiB)");
    std::printf("%-22s %10.2f %10.2f %12.1f\n", "urlwatch, second run", uWall, uCpu, uPeak);
    std::printf("%-22s %10.2f %10.2f %12.1f\n", "Pagolin", pWall, pCpu, pPeak);
    std::printf("%-22s %9.1fx %9.1fx %11.1fx\n", "urlwatch / Pagolin", uWall / pWall, uCpu / pCpu,
                uPeak / pPeak);
    const bool wallMet = pWall < uWall;
    const bool cpuMet = pCpu < uCpu;
    const bool peakMet = pPeak < uPeak;
    std::printf("bar: Pagolin below urlwatch in wall %s, CPU %s, peak memory %s%s\n",
                Verdict(wallMet), Verdict(cpuMet), Verdict(peakMet),
                urlwatchOk && pagolinOk ? "" : " (but a run FAILED)");
    // A child's peak cannot fall below this process's own (see ChildEnd::peakMiB);
    // figures at that floor would say nothing about the child.
    const double ownPeak = StatusMiB(::getpid(), "VmHWM");
    const bool peaksOwn =
        std::min(*std::min_element(urlwatchFigures.peak.begin(), urlwatchFigures.peak.end()),
                 *std::min_element(pagolinFigures.peak.begin(), pagolinFigures.peak.end())) >
        ownPeak;
    std::printf("(peak figures are at least this benchmark's own %.1f MiB%s)\n", ownPeak,
                peaksOwn ? "" : ": these are not the children's own, FAILED");
    allMet = allMet && urlwatchOk && pagolinOk && wallMet && cpuMet && peakMet && peaksOwn;

    // Start-up with an empty register, on a display of its own.
    std::vector<double> seconds, resident, peak, settled;
    bool allShown = true;
    {
        // No window manager: the root window then sees every map as the server does it.
        const testing::XDisplay display(testing::XDisplay::WindowManager::None);
        std::printf("\nStart-up with an empty register to the main window mapped (Xvfb %s)\n",
                    display.Name().c_str());
        std::printf("%6s %12s %14s %14s %18s\n", "run", "shown (s)", "VmRSS (MiB)", "VmHWM (MiB)",
                    "VmRSS 1 s later");
        for (int repeat = 1; repeat <= kStartRepeats; ++repeat) {
            const StartUp start = StartOnce(pagolin, display);
            allShown = allShown && start.shown;
            if (!start.shown) {
                std::printf("%6d  FAILED: the main window was not mapped\n", repeat);
                continue;
            }
            seconds.push_back(start.seconds);
            resident.push_back(start.residentMiB);
            peak.push_back(start.peakMiB);
            settled.push_back(start.settledMiB);
            std::printf("%6d %12.3f %14.1f %14.1f %18.1f\n", repeat, start.seconds,
                        start.residentMiB, start.peakMiB, start.settledMiB);
        }
    }
    if (seconds.empty()) return 1;
    std::printf("%6s %12.3f %14.1f %14.1f %18.1f\n", "median", Median(seconds), Median(resident),
                Median(peak), Median(settled));
    std::printf("%6s %12.3f %14.1f %14.1f %18.1f\n", "worst", Worst(seconds), Worst(resident),
                Worst(peak), Worst(settled));
    const bool startMet = allShown && Worst(seconds) < 1.0;
    const bool residentMet = allShown && Worst(resident) < 100.0;
    std::printf("bar: every start shown in < 1 s: %s; < 100 MiB resident when shown: %s\n",
                Verdict(startMet), Verdict(residentMet));
    allMet = allMet && startMet && residentMet;
    return allMet ? 0 : 1;
}

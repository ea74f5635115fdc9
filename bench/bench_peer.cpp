// Compares Pagolin with urlwatch on the same pages in the same run: 1000 pages
// on 50 loopback addresses, 50 ms a request. urlwatch runs twice in a folder of
// its own (the first run fills its cache, the second is measured); Pagolin runs
// once from start to its end by itself. Then the start-up of Pagolin with an
// empty register until its main window is mapped on a display of its own, and
// its resident memory at that moment; and the browser pane's first use after a
// start: a double-click on a result until the pane shows the page on the
// screen, with the memory then. Each figure is the median of a few repeats.
// Exits non-zero when a bar is missed.
#include "Median.h"
#include "PatrolRun.h"
#include "platform/WebEngines.h"
#include "support/ChildProcess.h"
#include "support/SettingsFile.h"
#include "support/TestCertificates.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
#include <map>
#include <memory>
#include <optional>
#include <sstream>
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
constexpr int kPaneRepeats = 3;
// The page the pane shows, all of one colour, which the benchmark looks for on the screen.
constexpr std::uint32_t kPageColour = 0x00ff00;

using bench::Median;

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

    // One run over every job, with these variables in its environment too; ok
    // when it exited with 0.
    bench::Run RunOnce(const QString& reportName,
                       const testing::ChildProcess::Environment& extra = {}) {
        const QString report = Path(reportName);
        testing::ChildProcess::Environment environment{
            {"HOME", Path(QString()).toStdString()},
            {"XDG_CONFIG_HOME", Path(u"config"_s).toStdString()},
            {"XDG_CACHE_HOME", Path(u"cache"_s).toStdString()},
            {"XDG_DATA_HOME", Path(u"data"_s).toStdString()},
            {"URLWATCH_REPORT", report.toStdString()},
        };
        environment.insert(environment.end(), extra.begin(), extra.end());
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

    struct Mapped {
        Clock::time_point at;
        xcb_window_t window;
    };

    // When the process's window with this title was mapped; nothing when the
    // process ended first (`ended`) or the time ran out.
    std::optional<Mapped> WaitForMapped(pid_t process, const std::string& title,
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
                    return Mapped{arrived, window};
            }
            if (xcb_connection_has_error(connection_) != 0 || ended() || Clock::now() > giveUp)
                return std::nullopt;
            pollfd watched{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&watched, 1, 20);
        }
    }

    // The colour (0xRRGGBB) the server shows at a point of the window; nothing
    // when it cannot be read.
    std::optional<std::uint32_t> Pixel(xcb_window_t window, QPoint at) {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                              static_cast<std::int16_t>(at.x()),
                                              static_cast<std::int16_t>(at.y()), 1, 1, ~0u),
                                nullptr),
            &std::free);
        // A 24-bit screen sends 32 bits a pixel, blue first.
        if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) < 4)
            return std::nullopt;
        const std::uint8_t* bgr = xcb_get_image_data(image.get());
        return std::uint32_t{bgr[2]} << 16 | std::uint32_t{bgr[1]} << 8 | bgr[0];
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

// A folder of its own for one start of a copy of the program (with the pane's
// module beside it when given) over the settings file, and what the start
// needs there: HOME, the XDG folders, and a runtime folder of the user's
// alone (which Qt wants; one of its own keeps it quiet).
class ProgramFolder {
public:
    ProgramFolder(const QString& program, const QString& module, const QByteArray& settings)
        : copy_(testing::CopyProgramInto(program, folder_.FilePath(QString()))) {
        if (!module.isEmpty()) testing::CopyProgramInto(module, folder_.FilePath(QString()));
        testing::WriteBytes(folder_.IniPath(), settings);
        QDir().mkpath(folder_.FilePath(u"runtime"_s));
        QFile::setPermissions(folder_.FilePath(u"runtime"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    std::unique_ptr<testing::ChildProcess> Start(const testing::XDisplay& display) const {
        const std::string home = folder_.FilePath(QString()).toStdString();
        return std::make_unique<testing::ChildProcess>(
            copy_, QStringList{},
            testing::ChildProcess::Environment{
                {"DISPLAY", display.Name()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"HOME", home},
                {"XDG_CONFIG_HOME", home + "/.config"},
                {"XDG_CACHE_HOME", home + "/.cache"},
                {"XDG_DATA_HOME", home + "/.local/share"},
                {"XDG_RUNTIME_DIR", folder_.FilePath(u"runtime"_s).toStdString()}});
    }

private:
    testing::TestServices folder_;
    QString copy_;
};

// One start of Pagolin with an empty register, from the exec to its main
// window mapped; then it is ended.
StartUp StartOnce(const QString& program, const testing::XDisplay& display) {
    const ProgramFolder folder(program, QString(), testing::ListSection({}));
    MapWatch watch(display.Name());
    const auto start = Clock::now();
    const auto child = folder.Start(display);
    const auto shown = watch.WaitForMapped(
        child->Pid(), "Pagolin", [&] { return child->Wait(0ms).ended; }, 10s);
    StartUp result;
    if (shown) {
        result.residentMiB = StatusMiB(child->Pid(), "VmRSS");
        result.peakMiB = StatusMiB(child->Pid(), "VmHWM");
        result.seconds = std::chrono::duration<double>(shown->at - start).count();
        result.shown = result.residentMiB > 0;
        std::this_thread::sleep_for(1s);
        result.settledMiB = StatusMiB(child->Pid(), "VmRSS");
    }
    child->Signal(SIGTERM);
    child->Wait(10s);
    return result;
}

// The processes started by a process and by those, at any depth (the web
// engine's helpers), and the sum of their resident memory.
double DescendantsMiB(pid_t process, int& count) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent) children[parent].push_back(pid);
    }
    double sum = 0;
    count = 0;
    std::vector<pid_t> open{process};
    while (!open.empty()) {
        const pid_t next = open.back();
        open.pop_back();
        for (const pid_t child : children[next]) {
            sum += StatusMiB(child, "VmRSS");
            ++count;
            open.push_back(child);
        }
    }
    return sum;
}

struct PaneUse {
    bool shown = false;
    double resultsSeconds = 0;  // from the exec to the results window mapped
    double resultsMiB = 0;      // resident then
    double pageSeconds = 0;     // from the double-click to the page's colour in the pane
    double residentMiB = 0;     // resident then
    double helpersMiB = 0;      // the engine's processes then, their VmRSS summed
    int helpers = 0;
};

// The pane first used after a start: a register whose one page changed, so
// that the results window shows with the pane on; a double-click on the
// result, and the wait until the pane shows the page's colour on the screen.
PaneUse PaneOnce(const QString& program, const QString& module, const std::string& url,
                 const testing::XDisplay& display) {
    const ProgramFolder folder(
        program, module,
        testing::ListSection(
            {{.name = "green", .url = QByteArray::fromStdString(url), .mode = "3"}}));
    MapWatch watch(display.Name());
    const auto start = Clock::now();
    const auto child = folder.Start(display);
    const auto results = watch.WaitForMapped(
        child->Pid(), "調査結果", [&] { return child->Wait(0ms).ended; }, 20s);
    PaneUse use;
    if (results) {
        use.resultsSeconds = std::chrono::duration<double>(results->at - start).count();
        use.resultsMiB = StatusMiB(child->Pid(), "VmRSS");
        // The pane's view makes Qt give the window a surface of another kind, for
        // which it makes the window anew once it is shown; the clicks go to that one.
        const auto shownWindow = [&display] {
            for (const std::uint32_t window : display.WindowsTitled("調査結果")) {
                if (display.IsViewable(window)) return window;
            }
            return std::uint32_t{0};
        };
        std::this_thread::sleep_for(1s);
        std::uint32_t window = shownWindow();
        // The first result row below the list's header; the middle of the pane
        // (as the window is laid out with no window manager, hence no frame).
        const QPoint row = display.Geometry(window).topLeft() + QPoint(60, 58);
        const QPoint pane(296, 255);
        const auto clicked = Clock::now();
        display.XdoTool({u"mousemove"_s, QString::number(row.x()), QString::number(row.y()),
                         u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s, u"80"_s, u"1"_s});
        const auto giveUp = clicked + 30s;
        while (Clock::now() < giveUp && !child->Wait(0ms).ended) {
            const std::optional<std::uint32_t> colour = watch.Pixel(window, pane);
            if (!colour) window = shownWindow();
            if (colour == kPageColour) {
                use.pageSeconds = std::chrono::duration<double>(Clock::now() - clicked).count();
                use.residentMiB = StatusMiB(child->Pid(), "VmRSS");
                use.helpersMiB = DescendantsMiB(child->Pid(), use.helpers);
                use.shown = true;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    child->Signal(SIGTERM);
    child->Wait(10s);
    return use;
}

// urlwatch and Pagolin over the same pages of the server, kRepeats times each;
// ok when every run fetched every page and ended cleanly.
struct Comparison {
    Figures urlwatch;
    Figures pagolin;
    bool ok = true;
};

Comparison Compare(const QString& pagolin, const QString& urlwatchProgram,
                   testing::LoopbackServer& server, const std::vector<bench::Page>& pages,
                   const testing::ChildProcess::Environment& urlwatchEnvironment,
                   const testing::ChildProcess::Environment& pagolinEnvironment) {
    std::printf("%-22s %5s %10s %10s %12s %14s\n", "", "run", "wall (s)", "CPU (s)", "peak (MiB)",
                "most at once");
    Comparison comparison;
    for (int repeat = 1; repeat <= kRepeats; ++repeat) {
        Urlwatch urlwatch(urlwatchProgram, pages);
        server.ResetFigures();
        const bench::Run fill = urlwatch.RunOnce(u"first.txt"_s, urlwatchEnvironment);
        const bool filled = fill.ok && server.TotalRequests() == kPages;
        server.ResetFigures();
        const bench::Run second = urlwatch.RunOnce(u"second.txt"_s, urlwatchEnvironment);
        const std::size_t urlwatchRequests = server.TotalRequests();
        const std::size_t urlwatchAtOnce = server.MaxConcurrent();
        const QByteArray report = urlwatch.Report(u"second.txt"_s);
        const bool secondOk = second.ok && urlwatchRequests == kPages && report.isEmpty();
        comparison.ok = comparison.ok && filled && secondOk;
        comparison.urlwatch.Add(second);
        std::printf("%-22s %5d %10.2f %10.2f %12.1f %14zu  %s\n", "urlwatch, second run", repeat,
                    second.wall, second.cpu, second.peakMiB, urlwatchAtOnce,
                    !filled     ? "FAILED: the first run did not fetch every page and exit 0"
                    : !secondOk ? "FAILED: did not fetch every page quietly and exit 0"
                                : "");
        if (!secondOk && !report.isEmpty())
            std::printf("    it said: %s\n", report.left(400).constData());
        if (!filled && !urlwatch.Report(u"first.txt"_s).isEmpty())
            std::printf("    it said: %s\n", urlwatch.Report(u"first.txt"_s).left(400).constData());

        server.ResetFigures();
        const bench::Run run = bench::RunPagolin(pagolin, pages, pagolinEnvironment);
        const bool measuredAll = run.ok && server.TotalRequests() == kPages;
        comparison.ok = comparison.ok && measuredAll;
        comparison.pagolin.Add(run);
        std::printf("%-22s %5d %10.2f %10.2f %12.1f %14zu  %s\n", "Pagolin", repeat, run.wall,
                    run.cpu, run.peakMiB, server.MaxConcurrent(),
                    measuredAll ? "" : "FAILED: did not end by itself after measuring every page");
    }
    const Figures& u = comparison.urlwatch;
    const Figures& p = comparison.pagolin;
    std::printf("\n%-22s %10s %10s %12s\n", "medians", "wall (s)", "CPU (s)", "peak (MiB)");
    std::printf("%-22s %10.2f %10.2f %12.1f\n", "urlwatch, second run", Median(u.wall),
                Median(u.cpu), Median(u.peak));
    std::printf("%-22s %10.2f %10.2f %12.1f\n", "Pagolin", Median(p.wall), Median(p.cpu),
                Median(p.peak));
    std::printf("%-22s %9.1fx %9.1fx %11.1fx\n", "urlwatch / Pagolin",
                Median(u.wall) / Median(p.wall), Median(u.cpu) / Median(p.cpu),
                Median(u.peak) / Median(p.peak));
    return comparison;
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
    const Comparison plain = Compare(pagolin, urlwatchProgram, server, pages, {}, {});
    const double uWall = Median(plain.urlwatch.wall), pWall = Median(plain.pagolin.wall);
    const double uCpu = Median(plain.urlwatch.cpu), pCpu = Median(plain.pagolin.cpu);
    const double uPeak = Median(plain.urlwatch.peak), pPeak = Median(plain.pagolin.peak);
    const bool wallMet = pWall < uWall;
    const bool cpuMet = pCpu < uCpu;
    const bool peakMet = pPeak < uPeak;
    std::printf("bar: Pagolin below urlwatch in wall %s, CPU %s, peak memory %s%s\n",
                Verdict(wallMet), Verdict(cpuMet), Verdict(peakMet),
                plain.ok ? "" : " (but a run FAILED)");

    // The same pages over TLS, HTTP/2 offered (urlwatch's client takes HTTP/1.1),
    // certificates of an authority made here that each program is told to trust.
    const testing::TestAuthority authority;
    testing::LoopbackServer tls(
        testing::Tls{.identity = authority.Identity(testing::Certificate::Good), .http2 = true},
        addresses);
    tls.SetDefaultRoute(bench::PageRoute());
    const std::vector<bench::Page> tlsPages =
        bench::PageSet(tls, addresses, kPages, bench::kPageBytes);
    std::printf("\nThe same pages over https (HTTP/2 offered, keep-alive allowed)\n");
    const Comparison secure = Compare(pagolin, urlwatchProgram, tls, tlsPages,
                                      {{"REQUESTS_CA_BUNDLE", authority.CaFile()}},
                                      {{"SSL_CERT_FILE", authority.CaFile()}});
    // The server's figures are those of the last run, Pagolin's.
    std::printf("Pagolin's last run: %zu TLS handshakes for %d pages\n", tls.Handshakes(), kPages);
    const double wallShare = Median(secure.pagolin.wall) / Median(secure.urlwatch.wall);
    const double cpuShare = Median(secure.pagolin.cpu) / Median(secure.urlwatch.cpu);
    const bool tlsWallMet = wallShare <= 0.35;
    const bool tlsCpuMet = cpuShare <= 0.2;
    std::printf(
        "bar: Pagolin's wall time at most 0.35 of urlwatch's (%.2f) %s, CPU time at most "
        "0.2 (%.2f) %s%s\n",
        wallShare, Verdict(tlsWallMet), cpuShare, Verdict(tlsCpuMet),
        secure.ok ? "" : " (but a run FAILED)");

    // A child's peak cannot fall below this process's own (see ChildEnd::peakMiB);
    // figures at that floor would say nothing about the child.
    const double ownPeak = StatusMiB(::getpid(), "VmHWM");
    double lowest = ownPeak + 1;
    for (const Figures* figures :
         {&plain.urlwatch, &plain.pagolin, &secure.urlwatch, &secure.pagolin}) {
        lowest = std::min(lowest, *std::min_element(figures->peak.begin(), figures->peak.end()));
    }
    const bool peaksOwn = lowest > ownPeak;
    std::printf("(peak figures are at least this benchmark's own %.1f MiB%s)\n", ownPeak,
                peaksOwn ? "" : ": these are not the children's own, FAILED");
    allMet = allMet && plain.ok && wallMet && cpuMet && peakMet && secure.ok && tlsWallMet &&
             tlsCpuMet && peaksOwn;

    // Start-up with an empty register, then the pane's first use after a start, on a display of
    // its own. No window manager: the root window then sees every map as the server does it.
    const testing::XDisplay display(testing::XDisplay::WindowManager::None);
    std::vector<double> seconds, resident, peak, settled;
    bool allShown = true;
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
        std::printf("%6d %12.3f %14.1f %14.1f %18.1f\n", repeat, start.seconds, start.residentMiB,
                    start.peakMiB, start.settledMiB);
    }
    if (seconds.empty()) return 1;
    std::printf("%6s %12.3f %14.1f %14.1f %18.1f\n", "median", Median(seconds), Median(resident),
                Median(peak), Median(settled));
    std::printf("%6s %12.3f %14.1f %14.1f %18.1f\n", "worst", Worst(seconds), Worst(resident),
                Worst(peak), Worst(settled));
    const bool startMet = allShown && Worst(seconds) < 0.4;
    const bool residentMet = allShown && Worst(resident) < 64.0;
    std::printf("bar: every start shown in < 0.4 s: %s; < 64 MiB resident when shown: %s\n",
                Verdict(startMet), Verdict(residentMet));
    allMet = allMet && startMet && residentMet;

    const QString module =
        QFileInfo(pagolin).dir().filePath(QString::fromLatin1(platform::kWebEngineModule));
    server.SetRoute(
        "/green", testing::Route{.headers = {{"Content-Type", "text/html"}},
                                 .body = "<html><body style='background:#00ff00'></body></html>"});
    std::printf(
        "\nThe pane's first use: a start whose patrol finds one changed page, then a "
        "double-click on it, to the page shown in the pane\n");
    std::printf("%6s %14s %12s %12s %14s %20s\n", "run", "results (s)", "VmRSS (MiB)", "page (s)",
                "VmRSS (MiB)", "engine's processes");
    std::vector<double> resultsSeconds, resultsMiB, pageSeconds, paneMiB, helpersMiB;
    bool paneShown = true;
    for (int repeat = 1; repeat <= kPaneRepeats; ++repeat) {
        const PaneUse use = PaneOnce(pagolin, module, server.Url("/green"), display);
        paneShown = paneShown && use.shown;
        if (!use.shown) {
            std::printf("%6d  FAILED: the pane did not show the page\n", repeat);
            continue;
        }
        resultsSeconds.push_back(use.resultsSeconds);
        resultsMiB.push_back(use.resultsMiB);
        pageSeconds.push_back(use.pageSeconds);
        paneMiB.push_back(use.residentMiB);
        helpersMiB.push_back(use.helpersMiB);
        std::printf("%6d %14.3f %12.1f %12.3f %14.1f %9d, %6.1f MiB\n", repeat, use.resultsSeconds,
                    use.resultsMiB, use.pageSeconds, use.residentMiB, use.helpers, use.helpersMiB);
    }
    if (!pageSeconds.empty()) {
        std::printf("%6s %14.3f %12.1f %12.3f %14.1f %17.1f MiB\n", "median",
                    Median(resultsSeconds), Median(resultsMiB), Median(pageSeconds),
                    Median(paneMiB), Median(helpersMiB));
    }
    std::printf("bar: the pane shows the page after every start: %s\n", Verdict(paneShown));
    allMet = allMet && paneShown;
    return allMet ? 0 : 1;
}

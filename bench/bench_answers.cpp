// How soon the real program's windows answer while its text work is heavy, on
// a display of its own with a window manager, driven by real input:
// (a) the click on "調査中止" (and the progress window's close box) during a
//     patrol over 16 MiB pages of many attributes and 4 MiB texts of short
//     lines found reversed, to the box "調査を中止しました" mapped and to the
//     process idle (its CPU no longer rising);
// (b) the close of the results window, and of the main window, while
//     "変更点を表示" builds the change page of such a reversed text, to the window gone;
// (c) the progress window during that patrol: how long a _NET_WM_PING, which
//     the window's own thread answers, waits for its answer.
// Each figure the median of the repeats; bar: within 0.5 s. Exits non-zero
// when one misses it.
//
// bench_answers PAGOLIN [REPEATS]
#include "Median.h"
#include "PatrolRun.h"
#include "support/DesktopProgram.h"
#include "support/HostileMarkup.h"
#include "support/LoopbackServer.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"
#include "support/XDisplay.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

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

constexpr double kBar = 0.5;
constexpr int kReversedPages = 4;
constexpr int kAttributePages = 3;

double Seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

// The process's CPU time so far, all threads (0 once it has gone).
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // From the state (field 3) on: utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) user = std::stoull(field);
        if (n == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// From a moment on, the CPU the process uses, sampled until `span` has passed:
// how long after the moment it stopped rising (after it, at most kQuiet more
// in all), and what it used after the moment.
struct Quieting {
    double idleAfter = -1;  // -1: never quiet within the span
    double usedAfter = 0;
};
Quieting WatchUntilQuiet(pid_t pid, Clock::time_point from, Clock::duration span) {
    constexpr double kQuiet = 0.03;
    struct Sample {
        Clock::time_point at;
        double cpu;
    };
    std::vector<Sample> samples{{from, CpuSeconds(pid)}};
    while (Clock::now() < from + span) {
        std::this_thread::sleep_for(10ms);
        samples.push_back({Clock::now(), CpuSeconds(pid)});
    }
    Quieting quieting;
    const double last = samples.back().cpu;
    quieting.usedAfter = last - samples.front().cpu;
    for (const Sample& sample : samples) {
        if (last - sample.cpu <= kQuiet) {
            quieting.idleAfter = Seconds(sample.at - from);
            break;
        }
    }
    // Quiet only at the very end is not quiet: the span was too short to tell.
    if (quieting.idleAfter > Seconds(span) - 0.5) quieting.idleAfter = -1;
    return quieting;
}

// The bench's own connection to the display: the program's windows as the
// manager lists them, and pings to them.
class Screen {
public:
    explicit Screen(const std::string& name) : connection_(xcb_connect(name.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_) != 0)
            throw std::runtime_error("cannot connect to display " + name);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        clients_ = Atom("_NET_CLIENT_LIST");
        pidAtom_ = Atom("_NET_WM_PID");
        netName_ = Atom("_NET_WM_NAME");
        protocols_ = Atom("WM_PROTOCOLS");
        ping_ = Atom("_NET_WM_PING");
        wmState_ = Atom("WM_STATE");
        // A client answers a ping to the root, to those that watch its structure (as Qt sends it).
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~Screen() { xcb_disconnect(connection_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    struct Window {
        std::uint32_t id;
        std::string title;
    };
    // The process's managed windows that are viewable.
    std::vector<Window> Shown(pid_t pid) const {
        std::vector<Window> shown;
        const std::string list = Property(root_, clients_);
        std::vector<std::uint32_t> ids(list.size() / 4);
        std::memcpy(ids.data(), list.data(), ids.size() * 4);
        for (const std::uint32_t id : ids) {
            const std::string owner = Property(id, pidAtom_);
            std::uint32_t value = 0;
            if (owner.size() != 4) continue;
            std::memcpy(&value, owner.data(), 4);
            if (value != static_cast<std::uint32_t>(pid) || !Viewable(id)) continue;
            std::string title = Property(id, netName_);
            if (title.empty()) title = Property(id, XCB_ATOM_WM_NAME);
            shown.push_back({id, title});
        }
        return shown;
    }
    bool Viewable(std::uint32_t window) const {
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }
    // Gone: neither shown nor minimized (a minimized window keeps WM_STATE 3).
    bool Gone(std::uint32_t window) const {
        if (Viewable(window)) return false;
        const std::string state = Property(window, wmState_);
        std::uint32_t value = 0;
        if (state.size() >= 4) std::memcpy(&value, state.data(), 4);
        return value != 3;
    }

    // The time from a ping to the window to its answer; none within the limit.
    std::optional<double> Ping(std::uint32_t window, std::chrono::milliseconds limit) {
        const std::uint32_t token = 0x70000000u + ++pings_;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols_;
        event.data.data32[0] = ping_;
        event.data.data32[1] = token;
        event.data.data32[2] = window;
        const Clock::time_point sent = Clock::now();
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
        const Clock::time_point giveUp = sent + limit;
        for (;;) {
            while (xcb_generic_event_t* received = xcb_poll_for_event(connection_)) {
                const bool answer =
                    (received->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                    Answers(*reinterpret_cast<xcb_client_message_event_t*>(received), token,
                            window);
                std::free(received);
                if (answer) return Seconds(Clock::now() - sent);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 5)));
        }
    }

private:
    bool Answers(const xcb_client_message_event_t& event, std::uint32_t token,
                 std::uint32_t window) const {
        return event.window == root_ && event.type == protocols_ && event.data.data32[0] == ping_ &&
               event.data.data32[1] == token && event.data.data32[2] == window;
    }
    std::uint32_t Atom(const char* name) const {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const std::uint32_t atom = reply != nullptr ? reply->atom : 0;
        std::free(reply);
        return atom;
    }
    std::string Property(std::uint32_t window, std::uint32_t property) const {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
            nullptr);
        std::string value;
        if (reply != nullptr) {
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        }
        std::free(reply);
        return value;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    std::uint32_t clients_ = 0, pidAtom_ = 0, netName_ = 0, protocols_ = 0, ping_ = 0, wmState_ = 0;
    std::uint32_t pings_ = 0;
};

// Until the condition holds, asked every 2 ms; false when the limit passed first.
template <typename Condition>
bool Until(Condition condition, Clock::duration limit) {
    const Clock::time_point giveUp = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > giveUp) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// 4 MiB of short unique lines, and the same lines in reverse order with one more.
struct ReversedTexts {
    std::string ordered;
    std::string reversed;
};
ReversedTexts MakeReversedTexts() {
    ReversedTexts texts;
    std::vector<std::string> lines;
    for (int n = 0; texts.ordered.size() < (4u << 20) - 16; ++n) {
        lines.push_back("line " + std::to_string(n) + "\n");
        texts.ordered += lines.back();
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        texts.reversed += *line;
    texts.reversed += "x\n";
    return texts;
}

testing::Route TextRoute(const std::string& body) {
    return testing::Route{.headers = {{"Content-Type", "text/plain"}}, .body = body};
}

// A register of these pages, by text; the main window on the left, the
// results window beside it with its pane off. It ends by itself when nothing changed.
QByteArray Settings(const std::vector<bench::Page>& pages) {
    return bench::RegisterFile(pages) +
           "[Pos]\r\nleft=1500\r\ntop=1500\r\n[Result]\r\nleft=9000\r\ntop=1500\r\ncheck1=0\r\n";
}

// The pages whose texts a first start keeps, at the size they then measure,
// so that nothing changed and that text is the accepted one.
std::vector<bench::Page> ReversedPages(const testing::LoopbackServer& server,
                                       const ReversedTexts& texts) {
    std::vector<bench::Page> pages;
    for (int n = 0; n < kReversedPages; ++n)
        pages.push_back({server.Url("/text" + std::to_string(n)), 2, texts.ordered.size()});
    return pages;
}

void Serve(testing::LoopbackServer& server, const std::string& body) {
    for (int n = 0; n < kReversedPages; ++n)
        server.SetRoute("/text" + std::to_string(n), TextRoute(body));
}

// The first start: keeps the ordered texts, finds nothing changed and ends.
void KeepOrderedTexts(testing::DesktopProgram& program, testing::LoopbackServer& server,
                      const ReversedTexts& texts, const std::vector<bench::Page>& pages) {
    Serve(server, texts.ordered);
    program.Start(Settings(pages));
    const testing::ChildEnd end = program.Process().Wait(2min);
    if (!end.exited || end.exitCode != 0)
        throw std::runtime_error("the first start did not end by itself");
    Serve(server, texts.reversed);
}

// Ends a start the bench is done with, as the session's end does.
void EndProgram(testing::DesktopProgram& program) {
    program.Process().Signal(SIGTERM);
    if (!program.Process().Wait(30s).ended) throw std::runtime_error("the program did not end");
}

QString Number(int value) {
    return QString::number(value);
}

// The progress window of the program's patrol at its start, once placed.
std::uint32_t ProgressWindow(const Screen& screen, const testing::DesktopProgram& program) {
    std::uint32_t progress = 0;
    const pid_t pid = program.Process().Pid();
    if (!Until(
            [&] {
                for (const Screen::Window& window : screen.Shown(pid))
                    if (window.title.empty()) progress = window.id;
                return progress != 0;
            },
            30s)) {
        throw std::runtime_error("no progress window");
    }
    program.Settled(progress);
    return progress;
}

// The worse of two slowest answers, -1 (none) the worst.
double Worse(double a, double b) {
    return a < 0 || b < 0 ? -1 : std::max(a, b);
}

// Pings the window every 50 ms until done: the slowest answer (-1: one never
// came within 5 s); every answer also goes to all.
template <typename Done>
double PingUntil(Screen& screen, std::uint32_t window, Done done, std::vector<double>& all) {
    double worst = 0;
    while (!done()) {
        const std::optional<double> answer = screen.Ping(window, 5s);
        // A window that went meanwhile answers nothing: that is no slow answer.
        if (!answer && (done() || !screen.Viewable(window))) break;
        all.push_back(answer ? *answer : -1);
        worst = Worse(worst, all.back());
        std::this_thread::sleep_for(50ms);
    }
    return worst;
}

// PAGOLIN_BENCH_ONLY=stop, patrol or close: only that part runs.
bool Runs(QStringView part) {
    const QString only = qEnvironmentVariable("PAGOLIN_BENCH_ONLY");
    return only.isEmpty() || only == part;
}

struct Figure {
    const char16_t* part;  // as PAGOLIN_BENCH_ONLY names it
    const char* what;
    std::vector<double> values;  // -1: never within the limit

    double MedianValue() const {
        if (std::any_of(values.begin(), values.end(), [](double v) { return v < 0; })) return -1;
        return bench::Median(values);
    }
    // A part not run misses nothing; one of fewer than 3 runs counted, everything.
    bool Met() const {
        if (!Runs(part)) return true;
        const double median = MedianValue();
        return values.size() >= 3 && median >= 0 && median <= kBar;
    }
    void Print() const {
        if (!Runs(part)) return;
        if (values.size() < 3) {
            std::printf("  %-58s %zu runs counted: MISSED\n", what, values.size());
            return;
        }
        std::printf("  %-58s median %7.3f s, worst %7.3f s  bar <= %.1f s: %s\n   ", what,
                    MedianValue(), *std::max_element(values.begin(), values.end()), kBar,
                    Met() ? "met" : "MISSED");
        for (const double value : values)
            std::printf(" %.3f", value);
        std::printf("\n");
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_answers PAGOLIN [REPEATS]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    qputenv("PAGOLIN_BUILD_DIR",
            QFileInfo(QString::fromLocal8Bit(argv[1])).absolutePath().toLocal8Bit());

    const testing::XDisplay display;
    Screen screen(display.Name());
    testing::LoopbackServer server;
    const ReversedTexts texts = MakeReversedTexts();
    const std::string attributes = testing::FormattingElementsOfManyAttributes(16u << 20);
    for (int n = 0; n < kAttributePages; ++n) {
        server.SetRoute(
            "/attributes" + std::to_string(n),
            testing::Route{.headers = {{"Content-Type", "text/html"}}, .body = attributes});
    }
    std::printf(
        "Pagolin on Xvfb with openbox, real input by xdotool; %d pages of 16 MiB of formatting\n"
        "elements of 300 attributes each and %d of 4 MiB of short lines found reversed against\n"
        "their kept texts; medians of %d starts.\n\n",
        kAttributePages, kReversedPages, repeats);
    std::fflush(stdout);
    // (a) and (c): the heavy patrol, pinged from the progress window's showing
    // until "調査中止" is clicked (or the window's close box is used, which stops
    // the patrol the same way), at a time after the last request that differs
    // from start to start, so that the stop falls on comparisons and parsing alike.
    Figure clickShown{u"stop", "(a) click on 調査中止 to 調査を中止しました shown", {}};
    Figure clickIdle{u"stop", "(a) click on 調査中止 to the process idle", {}};
    Figure closeShown{u"stop", "(a) close box of the progress window to the box shown", {}};
    Figure closeIdle{u"stop", "(a) close box of the progress window to the process idle", {}};
    Figure pingToStop{u"stop", "(c) progress window, until the stop: slowest answer to a ping", {}};
    std::vector<double> allPings;
    for (const bool byClick : {true, false}) {
        if (!Runs(u"stop")) break;
        testing::DesktopProgram program(display);
        std::vector<bench::Page> pages = ReversedPages(server, texts);
        KeepOrderedTexts(program, server, texts, pages);
        for (int n = 0; n < kAttributePages; ++n)
            pages.push_back({server.Url("/attributes" + std::to_string(n)), 2, 1});
        const std::vector<int> stopDelays{100, 200, 300, 500, 1500, 700, 1000, 2000, 3000};
        for (int repeat = 0; repeat < repeats; ++repeat) {
            const std::size_t before = server.TotalRequests();
            program.Start(Settings(pages));
            const pid_t pid = program.Process().Pid();
            const std::uint32_t progress = ProgressWindow(screen, program);
            double worst = PingUntil(
                screen, progress, [&] { return server.TotalRequests() >= before + pages.size(); },
                allPings);
            const int delay = stopDelays[static_cast<std::size_t>(repeat) % stopDelays.size()];
            const Clock::time_point requested = Clock::now();
            worst = Worse(
                worst,
                PingUntil(
                    screen, progress,
                    [&] { return Clock::now() >= requested + std::chrono::milliseconds(delay); },
                    allPings));
            pingToStop.values.push_back(worst);

            // A patrol over before the stop (a parser much faster than this one's)
            // has nothing to stop: then the start is not counted.
            const auto over = [&] {
                if (screen.Viewable(progress)) return false;
                std::printf("   %s %d: the patrol was over before the stop: not counted\n",
                            byClick ? "click" : "close", repeat + 1);
                EndProgram(program);
                return true;
            };
            if (over()) continue;
            std::vector<std::uint32_t> shownBefore;
            for (const Screen::Window& window : screen.Shown(pid))
                shownBefore.push_back(window.id);
            if (byClick) {
                // The button's middle, as the window lays it out (twips 240, 480, 1095 x
                // 375); the button acts as it is released.
                const QRect at = display.Geometry(progress);
                display.XdoTool({u"mousemove"_s, Number(at.x() + 52), Number(at.y() + 44),
                                 u"mousedown"_s, u"1"_s});
            } else {
                display.XdoTool({u"windowactivate"_s, u"--sync"_s, Number(progress)});
            }
            const double cpuBefore = CpuSeconds(pid);
            std::this_thread::sleep_for(200ms);
            const Clock::time_point stopped = Clock::now();
            const double busy = (CpuSeconds(pid) - cpuBefore) / 0.2;
            if (!screen.Viewable(progress)) {
                if (byClick) display.XdoTool({u"mouseup"_s, u"1"_s});
                if (over()) continue;
            }
            display.XdoTool(byClick ? QStringList{u"mouseup"_s, u"1"_s}
                                    : QStringList{u"key"_s, u"alt+F4"_s});
            std::uint32_t box = 0;
            const bool shown = Until(
                [&] {
                    for (const Screen::Window& window : screen.Shown(pid)) {
                        if (std::find(shownBefore.begin(), shownBefore.end(), window.id) ==
                            shownBefore.end())
                            box = window.id;
                    }
                    return box != 0;
                },
                10s);
            (byClick ? clickShown : closeShown)
                .values.push_back(shown ? Seconds(Clock::now() - stopped) : -1);
            const Quieting quieting = WatchUntilQuiet(pid, stopped, 4s);
            (byClick ? clickIdle : closeIdle).values.push_back(quieting.idleAfter);
            std::printf(
                "   %s %d: %4d ms after the last request, %4.1f cores busy before it, "
                "%.3f s CPU after it\n",
                byClick ? "click" : "close", repeat + 1, delay, busy, quieting.usedAfter);
            std::fflush(stdout);
            if (box != 0) display.XdoTool({u"key"_s, u"Return"_s});
            EndProgram(program);
        }
    }
    clickShown.Print();
    clickIdle.Print();
    closeShown.Print();
    closeIdle.Print();
    pingToStop.Print();

    // (c) once more through whole patrols: the same pages, pinged from the
    // progress window's showing until it goes as the patrol ends.
    Figure pingWhole{
        u"patrol", "(c) progress window, the whole patrol: slowest answer to a ping", {}};
    if (Runs(u"patrol")) {
        testing::DesktopProgram program(display);
        std::vector<bench::Page> pages = ReversedPages(server, texts);
        KeepOrderedTexts(program, server, texts, pages);
        for (int n = 0; n < kAttributePages; ++n)
            pages.push_back({server.Url("/attributes" + std::to_string(n)), 2, 1});
        for (int repeat = 0; repeat < repeats; ++repeat) {
            program.Start(Settings(pages));
            const std::uint32_t progress = ProgressWindow(screen, program);
            const Clock::time_point shown = Clock::now();
            pingWhole.values.push_back(PingUntil(
                screen, progress, [&] { return !screen.Viewable(progress); }, allPings));
            std::printf("   patrol %d: the progress window stood %.1f s, CPU %.1f s\n", repeat + 1,
                        Seconds(Clock::now() - shown), CpuSeconds(program.Process().Pid()));
            std::fflush(stdout);
            EndProgram(program);
        }
    }
    pingWhole.Print();
    if (!allPings.empty()) {
        std::vector<double> answered;
        for (const double ping : allPings)
            if (ping >= 0) answered.push_back(ping);
        std::printf("    all %zu pings: median %.4f s, %zu unanswered within 5 s\n",
                    allPings.size(), bench::Median(answered), allPings.size() - answered.size());
    }
    std::fflush(stdout);

    // (b): a start that finds the reversed texts shows its results; "変更点を
    // 表示" on the first row, and at once the close of the results window, or
    // of the main window restored beside it.
    Figure resultsGone{
        u"close", "(b) close of 調査結果 during 変更点を表示 to the window gone", {}};
    Figure mainGone{u"close", "(b) close of the main window during 変更点を表示 to it gone", {}};
    std::vector<double> programEnds;
    for (const bool closeMain : {false, true}) {
        if (!Runs(u"close")) break;
        testing::DesktopProgram program(display);
        const std::vector<bench::Page> pages = ReversedPages(server, texts);
        KeepOrderedTexts(program, server, texts, pages);
        // The default browser only notes that a change page reached it: then the
        // page was built before the close, which the run then did not measure.
        const QString folder = QFileInfo(program.IniPath()).absolutePath();
        const QString opened = folder + u"/opened"_s;
        testing::WriteBytes(folder + u"/home/bin/xdg-open"_s,
                            "#!/bin/sh\necho \"$1\" >> '" + opened.toLocal8Bit() + "'\n");
        for (int repeat = 0; repeat < repeats; ++repeat) {
            program.Start(Settings(pages));
            const pid_t pid = program.Process().Pid();
            const std::uint32_t results = display.WaitForWindow("調査結果", 60s, pid);
            if (results == 0 || !program.Settled(results))
                throw std::runtime_error("no results window");
            std::uint32_t main = 0;
            if (closeMain) {
                for (const std::uint32_t window : display.WindowsTitled("Pagolin"))
                    main = window;
                display.XdoTool({u"windowactivate"_s, u"--sync"_s, Number(main)});
                if (!Until([&] { return screen.Viewable(main); }, 10s) || !program.Settled(main))
                    throw std::runtime_error("the main window was not restored");
            }
            display.XdoTool({u"windowactivate"_s, u"--sync"_s, Number(results)});
            // The first row, under the list's header, selected; its menu from the
            // keyboard, and its second item.
            const QRect at = display.Geometry(results);
            display.XdoTool(
                {u"mousemove"_s, Number(at.x() + 60), Number(at.y() + 62), u"click"_s, u"1"_s});
            std::this_thread::sleep_for(200ms);
            display.XdoTool({u"key"_s, u"Menu"_s});
            std::this_thread::sleep_for(300ms);
            display.XdoTool({u"key"_s, u"Down"_s, u"Down"_s, u"Return"_s});
            const std::uint32_t closed = closeMain ? main : results;
            if (closeMain) display.XdoTool({u"windowactivate"_s, u"--sync"_s, Number(main)});
            const Clock::time_point asked = Clock::now();
            display.XdoTool({u"key"_s, u"alt+F4"_s});
            const bool gone = Until(
                [&] { return program.Process().Wait(0ms).ended || screen.Gone(closed); }, 10s);
            (closeMain ? mainGone : resultsGone)
                .values.push_back(gone ? Seconds(Clock::now() - asked) : -1);
            if (QFileInfo::exists(opened)) {
                QFile::remove(opened);
                std::printf("   %s %d: the change page was built before the close: not counted\n",
                            closeMain ? "main" : "results", repeat + 1);
                (closeMain ? mainGone : resultsGone).values.pop_back();
            }
            if (closeMain) {
                const testing::ChildEnd end = program.Process().Wait(30s);
                programEnds.push_back(end.ended ? Seconds(Clock::now() - asked) : -1);
                std::printf("   main %d: the program ended %.3f s after the close\n", repeat + 1,
                            programEnds.back());
            } else {
                const Quieting quieting = WatchUntilQuiet(pid, asked, 3s);
                // The building goes on after the close on a worker.
                std::printf("   results %d: CPU after the close %.3f s, idle after %.3f s\n",
                            repeat + 1, quieting.usedAfter, quieting.idleAfter);
                EndProgram(program);
            }
            std::fflush(stdout);
        }
    }
    resultsGone.Print();
    mainGone.Print();
    if (!programEnds.empty()) {
        std::printf("    the program's end after the main window's close: median %.3f s\n",
                    bench::Median(programEnds));
    }
    const bool met = clickShown.Met() && clickIdle.Met() && closeShown.Met() && closeIdle.Met() &&
                     pingToStop.Met() && pingWhole.Met() && resultsGone.Met() && mainGone.Met();
    return met ? 0 : 1;
}

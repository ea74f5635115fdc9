// Times whole runs of the real program: start, patrol, and the end by itself
// after a patrol that found nothing, over pages served on 50 loopback
// addresses with a delay per request; and the peak memory of a patrol over a
// 1 GiB page. Exits non-zero when a run misses its bar.
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/TestServices.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Run {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    double peakMiB = 0;
};

struct Page {
    std::string url;
    int mode;
    std::uint64_t size;
};

QByteArray SettingsFile(const std::vector<Page>& pages) {
    QByteArray file =
        "[List]\r\ncount=" + QByteArray::number(static_cast<int>(pages.size())) + "\r\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const QByteArray n = QByteArray::number(static_cast<int>(i + 1));
        file += "name_" + n + "=page " + n + "\r\nurl_" + n + "=" +
                QByteArray::fromStdString(pages[i].url) + "\r\ncheck_" + n + "=1\r\nmode_" + n +
                "=" + QByteArray::number(pages[i].mode) + "\r\nsize_" + n + "=" +
                QByteArray::number(static_cast<qulonglong>(pages[i].size)) + "\r\n";
    }
    return file + "[Past]\r\ncheck4=1\r\n";
}

// One start of the program in a folder of its own, until it ends by itself.
Run RunProgram(const QString& program, const std::vector<Page>& pages) {
    testing::TestServices folder;
    const QString copy = testing::CopyProgramInto(program, folder.FilePath(QString()));
    const QByteArray settings = SettingsFile(pages);
    testing::WriteBytes(folder.IniPath(), settings);

    testing::ChildProcess child(copy);
    const testing::ChildEnd end = child.Wait(10min);
    Run run;
    run.wall = end.wallSeconds;
    run.cpu = end.cpuSeconds;
    run.peakMiB = end.peakMiB;
    // Ending by itself after a patrol that found nothing leaves the file as it was.
    run.ok = end.exited && end.exitCode == 0 && testing::ReadBytes(folder.IniPath()) == settings;
    return run;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_patrol PATH-OF-Pagolin\n");
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    bool allMet = true;

    std::vector<std::string> addresses;
    for (int host = 1; host <= 50; ++host)
        addresses.push_back("127.0.0." + std::to_string(host));
    constexpr std::uint64_t kPageBytes = 2000;
    constexpr auto kDelay = 50ms;

    std::printf(
        "Start, patrol and end of Pagolin; pages on 50 loopback addresses, %lld ms a request\n",
        static_cast<long long>(kDelay.count()));
    std::printf("%7s %20s %10s %10s %12s  %s\n", "pages", "one at a time (s)", "wall (s)",
                "CPU (s)", "peak (MiB)", "");
    for (const int count : {100, 1000}) {
        testing::LoopbackServer server(addresses);
        server.SetDefaultRoute(
            testing::Route{.body = std::string(kPageBytes, 'p'), .delay = kDelay});
        std::vector<Page> pages;
        for (int i = 0; i < count; ++i) {
            pages.push_back(
                {server.Url("/page" + std::to_string(i), addresses[i % addresses.size()]),
                 i % 3 + 1, kPageBytes});
        }
        const Run run = RunProgram(program, pages);
        const bool served = server.TotalRequests() == static_cast<std::size_t>(count);
        const bool met = run.ok && served && (count != 1000 || (run.wall < 3.0 && run.cpu < 2.0));
        allMet = allMet && met;
        std::printf(
            "%7d %20.1f %10.2f %10.2f %12.1f  %s\n", count,
            count * std::chrono::duration<double>(kDelay).count(), run.wall, run.cpu, run.peakMiB,
            !run.ok || !served ? "FAILED: did not end by itself after measuring every page"
            : count == 1000
                ? (met ? "bar: < 3 s wall, < 2 s CPU: met" : "bar: < 3 s wall, < 2 s CPU: MISSED")
                : "");
    }

    // Peak memory: one small page, then one page of 1 GiB counted as text.
    testing::LoopbackServer server;
    server.SetRoute("/small", testing::Route{.body = "small"});
    constexpr std::uint64_t kGiB = 1ull << 30;
    server.SetRoute("/huge", testing::Route{.generatedBytes = kGiB});
    const Run small = RunProgram(program, {{server.Url("/small"), 2, 5}});
    const Run huge = RunProgram(program, {{server.Url("/huge"), 2, kGiB}});
    const double raised = huge.peakMiB - small.peakMiB;
    const bool memoryMet = small.ok && huge.ok && raised < 64.0;
    allMet = allMet && memoryMet;
    std::printf(
        "\nText of a 1 GiB page: peak %.1f MiB against %.1f MiB for a small page: +%.1f MiB "
        "in %.2f s (bar: < 64 MiB more: %s)\n",
        huge.peakMiB, small.peakMiB, raised, huge.wall, memoryMet ? "met" : "MISSED");
    return allMet ? 0 : 1;
}

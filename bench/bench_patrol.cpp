// Times whole runs of the real program: start, patrol, and the end by itself
// after a patrol that found nothing, over pages served on 50 loopback
// addresses with a delay per request; and the peak memory of a patrol over a
// 1 GiB page. Exits non-zero when a run misses its bar.
#include "PatrolRun.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using bench::Run;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_patrol PATH-OF-Pagolin\n");
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    bool allMet = true;

    const std::vector<std::string> addresses = bench::LoopbackAddresses(bench::kSites);

    std::printf(
        "Start, patrol and end of Pagolin; pages on %d loopback addresses, %lld ms a request\n",
        bench::kSites, static_cast<long long>(bench::kPageDelay.count()));
    std::printf("%7s %20s %10s %10s %12s  %s\n", "pages", "one at a time (s)", "wall (s)",
                "CPU (s)", "peak (MiB)", "");
    for (const int count : {100, 1000}) {
        testing::LoopbackServer server(addresses);
        server.SetDefaultRoute(bench::PageRoute());
        const Run run =
            bench::RunPagolin(program, bench::PageSet(server, addresses, count, bench::kPageBytes));
        const bool served = server.TotalRequests() == static_cast<std::size_t>(count);
        const bool met = run.ok && served && (count != 1000 || (run.wall < 3.0 && run.cpu < 2.0));
        allMet = allMet && met;
        std::printf("%7d %20.1f %10.2f %10.2f %12.1f  %s\n", count,
                    count * std::chrono::duration<double>(bench::kPageDelay).count(), run.wall,
                    run.cpu, run.peakMiB,
                    !run.ok || !served ? "FAILED: did not end by itself after measuring every page"
                    : count == 1000    ? (met ? "bar: < 3 s wall, < 2 s CPU: met"
                                              : "bar: < 3 s wall, < 2 s CPU: MISSED")
                                       : "");
    }

    // Peak memory: one small page, then one page of 1 GiB counted as text.
    testing::LoopbackServer server;
    server.SetRoute("/small", testing::Route{.body = "small"});
    constexpr std::uint64_t kGiB = 1ull << 30;
    server.SetRoute("/huge", testing::Route{.generatedBytes = kGiB});
    const Run small = bench::RunPagolin(program, {{server.Url("/small"), 2, 5}});
    const Run huge = bench::RunPagolin(program, {{server.Url("/huge"), 2, kGiB}});
    const double raised = huge.peakMiB - small.peakMiB;
    const bool memoryMet = small.ok && huge.ok && raised < 64.0;
    allMet = allMet && memoryMet;
    std::printf(
        "\nText of a 1 GiB page: peak %.1f MiB against %.1f MiB for a small page: +%.1f MiB "
        "in %.2f s (bar: < 64 MiB more: %s)\n",
        huge.peakMiB, small.peakMiB, raised, huge.wall, memoryMet ? "met" : "MISSED");
    return allMet ? 0 : 1;
}

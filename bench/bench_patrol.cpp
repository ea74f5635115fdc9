// Times whole runs of the real program: start, patrol, and the end by itself
// after a patrol that found nothing, over pages served on 50 loopback
// addresses with a delay per request; and the peak memory of a patrol over a
// 1 GiB page. Given an earlier build too, it runs each case of both builds in
// turn, so that the machine's other work falls on both alike, and prints how
// far each figure moved. Exits non-zero when a run misses its bar.
//
// bench_patrol PAGOLIN [EARLIER_PAGOLIN [REPEATS]]
#include "Median.h"
#include "PatrolRun.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using bench::Run;

namespace {

// Each figure the median of its repeats; ok only when every repeat was.
Run Median(const std::vector<Run>& runs) {
    Run median;
    median.ok = std::all_of(runs.begin(), runs.end(), [](const Run& run) { return run.ok; });
    const auto middle = [&](double Run::*figure) {
        std::vector<double> values;
        for (const Run& run : runs)
            values.push_back(run.*figure);
        return bench::Median(std::move(values));
    };
    median.wall = middle(&Run::wall);
    median.cpu = middle(&Run::cpu);
    median.peakMiB = middle(&Run::peakMiB);
    return median;
}

// One case run by each build: the medians, this build's first; with an earlier
// build, how far this build's figures moved from it: the median over the
// repeats of each pair run in turn, so that a slow spell of the machine, which
// falls on both of a pair, cancels out.
struct Compared {
    std::vector<Run> medians;
    Run moved;  // fractions: +0.05 is 5 % more
};

Compared RunInTurn(const std::vector<QString>& programs, int repeats,
                   const std::function<Run(const QString&)>& once) {
    std::vector<std::vector<Run>> runs(programs.size());
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (std::size_t i = 0; i < programs.size(); ++i)
            runs[i].push_back(once(programs[i]));
    }
    Compared compared;
    for (const std::vector<Run>& each : runs)
        compared.medians.push_back(Median(each));
    if (runs.size() == 2) {
        std::vector<Run> ratios;
        for (int repeat = 0; repeat < repeats; ++repeat) {
            const Run& now = runs[0][repeat];
            const Run& before = runs[1][repeat];
            const auto moved = [](double a, double b) { return b > 0 ? a / b - 1 : 0.0; };
            ratios.push_back({true, moved(now.wall, before.wall), moved(now.cpu, before.cpu),
                              moved(now.peakMiB, before.peakMiB)});
        }
        compared.moved = Median(ratios);
    }
    return compared;
}

std::string Percent(double fraction) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.0f %%", fraction * 100);
    return text;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: bench_patrol PAGOLIN [EARLIER_PAGOLIN [REPEATS]]\n");
        return 2;
    }
    std::vector<QString> programs{QString::fromLocal8Bit(argv[1])};
    if (argc > 2) programs.push_back(QString::fromLocal8Bit(argv[2]));
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const char* const names[] = {"this", "earlier"};
    bool allMet = true;

    const std::vector<std::string> addresses = bench::LoopbackAddresses(bench::kSites);

    std::printf(
        "Start, patrol and end of Pagolin; pages on %d loopback addresses, %lld ms a request;\n"
        "medians of %d runs. The first start finds no page texts kept; a later one finds those\n"
        "of the start before it, as every start after the first does.\n",
        bench::kSites, static_cast<long long>(bench::kPageDelay.count()), repeats);
    std::printf("%7s %7s %8s %18s %9s %9s %11s  %s\n", "pages", "start", "build",
                "one at a time (s)", "wall (s)", "CPU (s)", "peak (MiB)", "");
    for (const int count : {100, 1000}) {
        for (const int starts : {1, 2}) {
            testing::LoopbackServer server(addresses);
            server.SetDefaultRoute(bench::PageRoute());
            const std::vector<bench::Page> pages =
                bench::PageSet(server, addresses, count, bench::kPageBytes);
            const Compared compared = RunInTurn(programs, repeats, [&](const QString& program) {
                return bench::RunPagolin(program, pages, {}, starts);
            });
            const std::vector<Run>& medians = compared.medians;
            const bool served =
                server.TotalRequests() ==
                static_cast<std::size_t>(count * starts * repeats) * programs.size();
            for (std::size_t i = 0; i < medians.size(); ++i) {
                const Run& run = medians[i];
                const bool met =
                    run.ok && served && (count != 1000 || (run.wall < 3.0 && run.cpu < 2.0));
                allMet = allMet && met;
                std::printf("%7d %7s %8s %18.1f %9.3f %9.3f %11.1f  %s\n", count,
                            starts == 1 ? "first" : "later", names[i],
                            count * std::chrono::duration<double>(bench::kPageDelay).count(),
                            run.wall, run.cpu, run.peakMiB,
                            !run.ok || !served
                                ? "FAILED: did not end by itself after measuring every page"
                            : count == 1000 ? (met ? "bar: < 3 s wall, < 2 s CPU: met"
                                                   : "bar: < 3 s wall, < 2 s CPU: MISSED")
                                            : "");
            }
            if (medians.size() == 2) {
                std::printf("%7s %7s %8s %18s %9s %9s %11s\n", "", "", "moved", "",
                            Percent(compared.moved.wall).c_str(),
                            Percent(compared.moved.cpu).c_str(),
                            Percent(compared.moved.peakMiB).c_str());
            }
        }
    }

    // Peak memory: one small page, then one page of 1 GiB counted as text.
    testing::LoopbackServer server;
    server.SetRoute("/small", testing::Route{.body = "small"});
    constexpr std::uint64_t kGiB = 1ull << 30;
    server.SetRoute("/huge", testing::Route{.generatedBytes = kGiB});
    const std::vector<Run> smalls =
        RunInTurn(programs, repeats, [&](const QString& program) {
            return bench::RunPagolin(program, {{server.Url("/small"), 2, 5}});
        }).medians;
    std::printf("\nText of a 1 GiB page against a small page (bar: < 64 MiB more)\n");
    std::printf("%7s %8s %9s %9s %11s %11s  %s\n", "start", "build", "wall (s)", "CPU (s)",
                "peak (MiB)", "more (MiB)", "");
    for (const int starts : {1, 2}) {
        const Compared compared = RunInTurn(programs, repeats, [&](const QString& program) {
            return bench::RunPagolin(program, {{server.Url("/huge"), 2, kGiB}}, {}, starts);
        });
        const std::vector<Run>& huges = compared.medians;
        for (std::size_t i = 0; i < huges.size(); ++i) {
            const double raised = huges[i].peakMiB - smalls[i].peakMiB;
            const bool met = smalls[i].ok && huges[i].ok && raised < 64.0;
            allMet = allMet && met;
            std::printf("%7s %8s %9.3f %9.3f %11.1f %+11.1f  %s\n", starts == 1 ? "first" : "later",
                        names[i], huges[i].wall, huges[i].cpu, huges[i].peakMiB, raised,
                        met ? "met" : "MISSED");
        }
        if (huges.size() == 2) {
            std::printf("%7s %8s %9s %9s %11s\n", "", "moved", Percent(compared.moved.wall).c_str(),
                        Percent(compared.moved.cpu).c_str(),
                        Percent(compared.moved.peakMiB).c_str());
        }
    }

    // Conditional requests: the second patrol of 1000 unchanged pages (by file and by
    // text, whose texts are kept) with validators, against the same pages without.
    std::printf(
        "\nBody bytes of the second patrol of 1000 unchanged pages (bar: with validators\n"
        "<= 2 %% of without)\n");
    std::printf("%18s %14s %14s  %s\n", "pages", "first start", "second start", "");
    std::uint64_t secondWithout = 0;
    for (const bool tagged : {false, true}) {
        testing::LoopbackServer pageServer(addresses);
        testing::Route route = bench::PageRoute();
        if (tagged) route.etag = "\"same\"";
        pageServer.SetDefaultRoute(route);
        std::vector<bench::Page> pages =
            bench::PageSet(pageServer, addresses, 1000, bench::kPageBytes);
        for (std::size_t i = 0; i < pages.size(); ++i)
            pages[i].mode = static_cast<int>(i % 2) + 1;
        const bool firstOk = bench::RunPagolin(programs[0], pages, {}, 1).ok;
        const std::uint64_t first = pageServer.BodyBytesSent();
        const bool bothOk = bench::RunPagolin(programs[0], pages, {}, 2).ok;
        const std::uint64_t second = pageServer.BodyBytesSent() - 2 * first;
        const bool ok = firstOk && bothOk;
        if (!tagged) secondWithout = second;
        const bool met = ok && (!tagged || second * 50 <= secondWithout);
        allMet = allMet && met;
        std::printf("%18s %14llu %14llu  %s\n", tagged ? "with validators" : "without",
                    static_cast<unsigned long long>(first), static_cast<unsigned long long>(second),
                    !ok      ? "FAILED: did not end by itself"
                    : tagged ? (met ? "met" : "MISSED")
                             : "");
    }
    return allMet ? 0 : 1;
}

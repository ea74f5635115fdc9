// Times whole runs of the real program: start, patrol, and the end by itself
// after a patrol that found nothing, over pages served on 50 loopback
// addresses with a delay per request; and the peak memory of a patrol over a
// 1 GiB page. Given an earlier build too, it runs each case of both builds in
// turn, so that the machine's other work falls on both alike, and prints how
// far each figure moved. libcurl's own client fetches the https pages and the
// 1 GiB page from the same servers, for the limit the program is held to.
// Exits non-zero when a run misses its bar.
//
// bench_patrol PAGOLIN [EARLIER_PAGOLIN|- [REPEATS]]
// PAGOLIN_BENCH_ONLY=CASE runs one case alone; PAGOLIN_BENCH_WRAP runs the
// program under a profiler (PatrolRun.h).
#include "CurlClient.h"
#include "Median.h"
#include "PatrolRun.h"
#include "support/ChildProcess.h"
#include "support/HostileMarkup.h"
#include "support/TestCertificates.h"
#include "support/TestServices.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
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

// alongside: when given, run after each repeat's runs, with this build's run.
Compared RunInTurn(const std::vector<QString>& programs, int repeats,
                   const std::function<Run(const QString&)>& once,
                   const std::function<void(const Run&)>& alongside = {}) {
    std::vector<std::vector<Run>> runs(programs.size());
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (std::size_t i = 0; i < programs.size(); ++i)
            runs[i].push_back(once(programs[i]));
        if (alongside) alongside(runs[0].back());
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

// libcurl's own limit for one page: a plain client fetching it whole from the
// same server, counting the bytes and keeping none. Wall seconds; 0 when it failed.
double CurlFetchSeconds(const std::string& url, std::uint64_t bytes) {
    CURL* easy = curl_easy_init();
    std::uint64_t received = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void* total) {
            *static_cast<std::uint64_t*>(total) += size * count;
            return size * count;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    const auto start = std::chrono::steady_clock::now();
    const CURLcode result = curl_easy_perform(easy);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_easy_cleanup(easy);
    return result == CURLE_OK && received == bytes ? wall : 0;
}

std::string Percent(double fraction) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.0f %%", fraction * 100);
    return text;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: bench_patrol PAGOLIN [EARLIER_PAGOLIN [REPEATS]]\n");
        return 2;
    }
    std::vector<QString> programs{QString::fromLocal8Bit(argv[1])};
    // "-": no earlier build, only the repeats given.
    if (argc > 2 && std::string(argv[2]) != "-")
        programs.push_back(QString::fromLocal8Bit(argv[2]));
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const char* const names[] = {"this", "earlier"};
    bool allMet = true;

    const std::vector<std::string> addresses = bench::LoopbackAddresses(bench::kSites);
    // PAGOLIN_BENCH_ONLY=<case>: that case alone (letters, html, https, huge,
    // attributes, session-end, validators; html-20 the 20 KiB pages of html alone), for a
    // profile of one.
    const QString only = qEnvironmentVariable("PAGOLIN_BENCH_ONLY");
    const auto runs = [&only](const char* name) {
        return only.isEmpty() || only == name ||
               (only == QLatin1String("html-20") && std::string(name) == "html");
    };
    if (runs("letters") || runs("html")) {
        std::printf(
            "Start, patrol and end of Pagolin; pages on %d loopback addresses, %lld ms a request;\n"
            "medians of %d runs. The first start finds no page texts kept; a later one finds "
            "those\n"
            "of the start before it, as every start after the first does.\n",
            bench::kSites, static_cast<long long>(bench::kPageDelay.count()), repeats);
        std::printf("%7s %7s %8s %18s %9s %9s %11s  %s\n", "pages", "start", "build",
                    "one at a time (s)", "wall (s)", "CPU (s)", "peak (MiB)", "");
        // Pages of letters, which no parser sees, and of real HTML, 20 KiB and 100 KiB.
        struct PageKind {
            const char* name;
            std::size_t htmlBytes;  // 0: letters
        };
        for (const PageKind kind : {PageKind{"letters", 0}, PageKind{"HTML 20 KiB", 20u << 10},
                                    PageKind{"HTML 100 KiB", 100u << 10}}) {
            if (!runs(kind.htmlBytes == 0 ? "letters" : "html")) continue;
            if (only == QLatin1String("html-20") && kind.htmlBytes != (20u << 10)) continue;
            if (kind.htmlBytes != 0) std::printf("%s:\n", kind.name);
            for (const int count : {100, 1000}) {
                if (kind.htmlBytes != 0 && count != 1000) continue;
                for (const int starts : {1, 2}) {
                    testing::LoopbackServer server(addresses);
                    server.SetDefaultRoute(kind.htmlBytes != 0
                                               ? bench::HtmlPageRoute(kind.htmlBytes)
                                               : bench::PageRoute());
                    const std::vector<bench::Page> pages =
                        bench::PageSet(server, addresses, count,
                                       kind.htmlBytes != 0 ? kind.htmlBytes : bench::kPageBytes);
                    const Compared compared =
                        RunInTurn(programs, repeats, [&](const QString& program) {
                            return bench::RunPagolin(program, pages, {}, starts);
                        });
                    const std::vector<Run>& medians = compared.medians;
                    const bool served =
                        server.TotalRequests() ==
                        static_cast<std::size_t>(count * starts * repeats) * programs.size();
                    for (std::size_t i = 0; i < medians.size(); ++i) {
                        const Run& run = medians[i];
                        // Real HTML: the program's CPU at most 0.4 s (20 KiB); wall time beside
                        // the loopback limit is read from the table.
                        const bool met = run.ok && served &&
                                         (count != 1000 || (run.wall < 3.0 && run.cpu < 2.0)) &&
                                         (kind.htmlBytes != (20u << 10) || run.cpu <= 0.4);
                        allMet = allMet && met;
                        std::printf(
                            "%7d %7s %8s %18.1f %9.3f %9.3f %11.1f  %s\n", count,
                            starts == 1 ? "first" : "later", names[i],
                            count * std::chrono::duration<double>(bench::kPageDelay).count(),
                            run.wall, run.cpu, run.peakMiB,
                            !run.ok || !served
                                ? "FAILED: did not end by itself after measuring every page"
                            : kind.htmlBytes == (20u << 10)
                                ? (met ? "bar: <= 0.4 s CPU: met" : "bar: <= 0.4 s CPU: MISSED")
                            : count == 1000 ? (met ? "bar: < 3 s wall, < 2 s CPU: met"
                                                   : "bar: < 3 s wall, < 2 s CPU: MISSED")
                                            : "");
                    }
                    if (kind.htmlBytes != 0 && starts == 1) {
                        // libcurl's own client of the same pages: the floor of both figures.
                        std::vector<double> curlWall;
                        std::vector<double> curlCpu;
                        for (int repeat = 0; repeat < repeats; ++repeat) {
                            const bench::CurlFigures curl =
                                bench::FetchWithCurl(pages, addresses, {}, kind.htmlBytes);
                            if (curl.good != pages.size()) continue;
                            curlWall.push_back(curl.wall);
                            curlCpu.push_back(curl.cpu);
                        }
                        std::printf("%7s %7s %8s %18s %9.3f %9.3f\n", "", "", "libcurl", "",
                                    bench::Median(curlWall), bench::Median(curlCpu));
                    }
                    if (medians.size() == 2) {
                        std::printf("%7s %7s %8s %18s %9s %9s %11s\n", "", "", "moved", "",
                                    Percent(compared.moved.wall).c_str(),
                                    Percent(compared.moved.cpu).c_str(),
                                    Percent(compared.moved.peakMiB).c_str());
                    }
                }
            }
        }
    }

    // The 1000 pages over https, HTTP/2 offered, certificates of an authority
    // made here that the program trusts through SSL_CERT_FILE (its system
    // folder of authorities still set, as libcurl's default is).
    if (runs("https")) {
        const testing::TestAuthority authority;
        testing::LoopbackServer tls(
            testing::Tls{.identity = authority.Identity(testing::Certificate::Good), .http2 = true},
            addresses);
        tls.SetDefaultRoute(bench::PageRoute());
        const std::vector<bench::Page> pages =
            bench::PageSet(tls, addresses, 1000, bench::kPageBytes);
        std::printf(
            "\n1000 pages over https (bars: peak under 60 MiB; CPU at most 1.5 x libcurl's own "
            "client's)\n");
        // libcurl's own client of the same pages after each repeat, trusting the same
        // authority: its CPU against this build's of the same repeat.
        std::vector<double> curlCpu;
        std::vector<double> againstCurl;
        bool curlOk = true;
        const std::size_t handshakesBefore = tls.Handshakes();
        const Compared compared = RunInTurn(
            programs, repeats,
            [&](const QString& program) {
                return bench::RunPagolin(program, pages, {{"SSL_CERT_FILE", authority.CaFile()}},
                                         1);
            },
            [&](const Run& run) {
                const bench::CurlFigures curl =
                    bench::FetchWithCurl(pages, addresses, authority.CaFile(), bench::kPageBytes);
                curlOk = curlOk && curl.good == pages.size();
                curlCpu.push_back(curl.cpu);
                againstCurl.push_back(curl.cpu > 0 ? run.cpu / curl.cpu : 0);
            });
        const double ratio = bench::Median(againstCurl);
        const bool fairShare = curlOk && ratio <= 1.5;
        allMet = allMet && fairShare;
        std::printf(
            "TLS handshakes a run: %.1f; libcurl's client: CPU %.3f s; this build's CPU %.2f x "
            "its (median of the repeats' ratios)  %s\n",
            static_cast<double>(tls.Handshakes() - handshakesBefore) /
                static_cast<double>(repeats * (static_cast<int>(programs.size()) + 1)),
            bench::Median(curlCpu), ratio,
            !curlOk     ? "FAILED: libcurl's client"
            : fairShare ? "met"
                        : "MISSED");
        for (std::size_t i = 0; i < compared.medians.size(); ++i) {
            const Run& run = compared.medians[i];
            const bool met = run.ok && run.peakMiB < 60.0;
            allMet = allMet && met;
            std::printf("%7d %7s %8s %18s %9.3f %9.3f %11.1f  %s\n", 1000, "first", names[i], "",
                        run.wall, run.cpu, run.peakMiB, met ? "met" : "MISSED");
        }
        if (compared.medians.size() == 2) {
            std::printf("%7s %7s %8s %18s %9s %9s %11s\n", "", "", "moved", "",
                        Percent(compared.moved.wall).c_str(), Percent(compared.moved.cpu).c_str(),
                        Percent(compared.moved.peakMiB).c_str());
        }
    }

    // Peak memory: one small page, then one page of 1 GiB counted as text.
    if (runs("huge") || runs("attributes")) {
        testing::LoopbackServer server;
        server.SetRoute("/small", testing::Route{.body = "small"});
        constexpr std::uint64_t kGiB = 1ull << 30;
        server.SetRoute("/huge", testing::Route{.generatedBytes = kGiB});
        const std::vector<Run> smalls =
            RunInTurn(programs, repeats, [&](const QString& program) {
                return bench::RunPagolin(program, {{server.Url("/small"), 2, 5}});
            }).medians;
        if (runs("huge")) {
            // The throughput of the program's transfer: the page's bytes over the time its
            // run took beyond that of the small page's (the start and the end); libcurl's
            // own client fetches the page after each repeat, and each repeat gives the
            // ratio of the two.
            std::printf(
                "\nText of a 1 GiB page against a small page (bars: < 64 MiB more; throughput "
                ">= 0.9 x libcurl's, the median of the repeats' ratios)\n");
            std::printf("%7s %8s %9s %9s %11s %11s %10s %8s  %s\n", "start", "build", "wall (s)",
                        "CPU (s)", "peak (MiB)", "more (MiB)", "MiB/s", "x curl", "");
            std::vector<double> curlWalls;
            bool curlOk = true;
            for (const int starts : {1, 2}) {
                std::vector<double> againstCurl;
                const Compared compared = RunInTurn(
                    programs, repeats,
                    [&](const QString& program) {
                        return bench::RunPagolin(program, {{server.Url("/huge"), 2, kGiB}}, {},
                                                 starts);
                    },
                    [&](const Run& run) {
                        const double curlWall = CurlFetchSeconds(server.Url("/huge"), kGiB);
                        curlOk = curlOk && curlWall > 0;
                        curlWalls.push_back(curlWall);
                        const double transfer = run.wall - smalls[0].wall;
                        againstCurl.push_back(transfer > 0 ? curlWall / transfer : 0);
                    });
                const double curlRate = kGiB / bench::Median(curlWalls) / (1 << 20);
                const std::vector<Run>& huges = compared.medians;
                for (std::size_t i = 0; i < huges.size(); ++i) {
                    const double raised = huges[i].peakMiB - smalls[i].peakMiB;
                    const double transfer = huges[i].wall - smalls[i].wall;
                    const double rate = transfer > 0 ? kGiB / transfer / (1 << 20) : 0;
                    // This build's against the libcurl runs beside its own; an earlier
                    // build's against their median.
                    const double ratio = i == 0 ? bench::Median(againstCurl) : rate / curlRate;
                    const bool met =
                        smalls[i].ok && huges[i].ok && raised < 64.0 && (i != 0 || ratio >= 0.9);
                    allMet = allMet && met;
                    std::printf("%7s %8s %9.3f %9.3f %11.1f %+11.1f %10.0f %8.2f  %s\n",
                                starts == 1 ? "first" : "later", names[i], huges[i].wall,
                                huges[i].cpu, huges[i].peakMiB, raised, rate, ratio,
                                met ? "met" : "MISSED");
                }
                if (huges.size() == 2) {
                    std::printf("%7s %8s %9s %9s %11s\n", "", "moved",
                                Percent(compared.moved.wall).c_str(),
                                Percent(compared.moved.cpu).c_str(),
                                Percent(compared.moved.peakMiB).c_str());
                }
            }
            const double curlWall = bench::Median(curlWalls);
            allMet = allMet && curlOk;
            std::printf(
                "libcurl alone, the same page from the same server: %.3f s, %.0f MiB/s%s; the "
                "small page's whole run: %.3f s\n",
                curlWall, kGiB / curlWall / (1 << 20), curlOk ? "" : " FAILED", smalls[0].wall);
        }

        // The 16 MiB page of formatting elements of 300 attributes each, by text,
        // against the small page: within 64 MiB more, and over by itself within 30 s.
        if (runs("attributes")) {
            const std::string hostile = testing::FormattingElementsOfManyAttributes(16u << 20);
            server.SetRoute(
                "/attributes",
                testing::Route{.headers = {{"Content-Type", "text/html"}}, .body = hostile});
            std::printf(
                "\nA 16 MiB page of formatting elements of 300 attributes each, by text "
                "(bar: < 64 MiB more than the small page, < 30 s)\n");
            const Compared attributed = RunInTurn(programs, repeats, [&](const QString& program) {
                return bench::RunPagolin(program, {{server.Url("/attributes"), 2, 16u << 20}}, {},
                                         1);
            });
            for (std::size_t i = 0; i < attributed.medians.size(); ++i) {
                const Run& run = attributed.medians[i];
                const double raised = run.peakMiB - smalls[i].peakMiB;
                const bool met = run.ok && raised < 64.0 && run.wall < 30.0;
                allMet = allMet && met;
                std::printf("%7s %8s %9.3f %9.3f %11.1f %+11.1f  %s\n", "", names[i], run.wall,
                            run.cpu, run.peakMiB, raised, met ? "met" : "MISSED");
            }
        }
    }

    // The end of the session while the program compares two texts of 4 MiB
    // (short lines, the new one in reverse order): a first start keeps the
    // text, a second finds it reversed, and SIGTERM comes as it compares.
    if (runs("session-end")) {
        std::string ordered;
        for (int n = 0; ordered.size() < (4u << 20) - 16; ++n)
            ordered += "line " + std::to_string(n) + "\n";
        std::string reversed;
        for (std::size_t end = ordered.size() - 1; end > 0;) {
            const std::size_t start = ordered.rfind('\n', end - 1);
            const std::size_t from = start == std::string::npos ? 0 : start + 1;
            reversed += ordered.substr(from, end + 1 - from);
            if (from == 0) break;
            end = from - 1;
        }
        reversed += "x\n";
        std::printf(
            "\nThe end of the session during the comparison of 4 MiB texts "
            "(bar: answered within 0.5 s)\n");
        // SIGTERM after each of these times from the request, one start each: the
        // comparison runs somewhere among them (on the earlier build, for seconds).
        const std::vector<int> delays{200, 500, 1000, 2000, 4000};
        for (std::size_t i = 0; i < programs.size(); ++i) {
            std::vector<double> answers;
            for (const int delay : delays) {
                testing::LoopbackServer text;
                text.SetRoute("/text", testing::Route{.headers = {{"Content-Type", "text/plain"}},
                                                      .body = ordered});
                testing::TestServices folder;
                const QString copy = testing::CopyProgramInto(programs[i], folder.FilePath({}));
                const std::vector<bench::Page> page{{text.Url("/text"), 2, ordered.size()}};
                testing::WriteBytes(folder.IniPath(), bench::RegisterFile(page));
                const testing::ChildProcess::Environment environment{
                    {"XDG_CACHE_HOME", folder.FilePath(QStringLiteral("cache")).toStdString()}};
                {
                    testing::ChildProcess first(copy, {}, environment);
                    first.Wait(std::chrono::minutes(2));
                }
                text.SetRoute("/text", testing::Route{.headers = {{"Content-Type", "text/plain"}},
                                                      .body = reversed});
                testing::ChildProcess second(copy, {}, environment);
                while (text.Requests("/text") < 2)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                const auto signalled = std::chrono::steady_clock::now();
                second.Signal(SIGTERM);
                const testing::ChildEnd end = second.Wait(std::chrono::minutes(2));
                answers.push_back(end.ended ? std::chrono::duration<double>(
                                                  std::chrono::steady_clock::now() - signalled)
                                                  .count()
                                            : -1);
            }
            const double worst = *std::max_element(answers.begin(), answers.end());
            const bool met = worst >= 0 && worst < 0.5;
            if (i == 0) allMet = allMet && met;
            std::printf("%8s  answered after", names[i]);
            for (std::size_t k = 0; k < delays.size(); ++k)
                std::printf(" %.3f s (at %d ms)", answers[k], delays[k]);
            std::printf("  %s\n", met ? "met" : "MISSED");
        }
    }

    // Conditional requests: the second patrol of 1000 unchanged pages (by file and by
    // text, whose texts are kept) with validators, against the same pages without.
    if (runs("validators")) {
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
                        static_cast<unsigned long long>(first),
                        static_cast<unsigned long long>(second),
                        !ok      ? "FAILED: did not end by itself"
                        : tagged ? (met ? "met" : "MISSED")
                                 : "");
        }
    }
    return allMet ? 0 : 1;
}

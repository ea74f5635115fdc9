// Whether the loopback server keeps up with the patrol's page set over TLS: the same 1000 pages
// on 50 addresses served over plain HTTP, over TLS by HTTP/1.1 and over TLS by HTTP/2, fetched
// by a libcurl client that works as the program's transfers do (at most 32 at once and 4 per
// address, connections kept alive, certificates verified against the test authority). Prints
// wall time, the CPU time of the client's thread and of the rest of the process (the server),
// and what the server saw; exits non-zero when a run failed or missed a bar.
#include "CurlClient.h"
#include "PatrolRun.h"
#include "support/TestCertificates.h"

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testing::Certificate;
using testing::LoopbackServer;
using testing::TestAuthority;
using testing::Tls;

namespace {

constexpr int kPages = 1000;
// This is the limit that binds: 50 addresses with 4 each would allow 200 transfers.
constexpr int kAtOnce = 32;
constexpr int kPerAddress = 4;
constexpr int kRepeats = 3;
// Bars of a run with the delay. Its wall time over TLS may exceed that over plain HTTP by this
// factor (the client's one thread makes every handshake's client side in turn), and the server's
// CPU time may be at most this share of the least time the run can take, so that even on one
// core the server could not be what the run waits for.
constexpr double kWallBar = 1.15;
constexpr double kServerCpuBar = 0.5;

enum class Kind { Plain, Http1, Http2 };

const char* Name(Kind kind) {
    switch (kind) {
        case Kind::Plain:
            return "http, HTTP/1.1";
        case Kind::Http1:
            return "https, HTTP/1.1";
        case Kind::Http2:
            return "https, HTTP/2";
    }
    return "";
}

// What one run gave. The connections are counted by the client, while the handshakes and the two
// highest loads come from the server, so each side can be held against the other.
struct Figures {
    bool ok = false;
    double wall = 0;
    double clientCpu = 0;
    double serverCpu = 0;
    long connections = 0;
    std::size_t handshakes = 0;
    std::size_t mostAtOnce = 0;
    std::size_t mostPerAddress = 0;
};

// User and system time of all threads together, the client's included, which is why Run takes the
// client's share off again.
double ProcessCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Figures Run(Kind kind, const TestAuthority& authority, std::chrono::milliseconds delay) {
    const std::vector<std::string> addresses = bench::LoopbackAddresses(bench::kSites);
    const auto server = kind == Kind::Plain
                            ? std::make_unique<LoopbackServer>(addresses)
                            : std::make_unique<LoopbackServer>(
                                  Tls{.identity = authority.Identity(Certificate::Good),
                                      .http2 = kind == Kind::Http2},
                                  addresses);
    testing::Route route = bench::PageRoute();
    route.delay = delay;
    server->SetDefaultRoute(route);
    const std::vector<bench::Page> pages =
        bench::PageSet(*server, addresses, kPages, bench::kPageBytes);

    const double cpuBefore = ProcessCpu();
    const bench::CurlFigures client = bench::FetchWithCurl(
        pages, addresses, kind == Kind::Plain ? std::string() : authority.CaFile(),
        bench::kPageBytes);
    Figures figures;
    figures.wall = client.wall;
    figures.clientCpu = client.cpu;
    figures.serverCpu = ProcessCpu() - cpuBefore - client.cpu;
    figures.connections = client.connections;
    figures.ok =
        client.good == std::size_t{kPages} && server->TotalRequests() == std::size_t{kPages};
    figures.handshakes = server->Handshakes();
    figures.mostAtOnce = server->MaxConcurrent();
    for (const std::string& address : addresses) {
        figures.mostPerAddress = std::max(figures.mostPerAddress, server->MaxConcurrent(address));
    }
    return figures;
}

// The run with the median wall time of several.
Figures Median(Kind kind, const TestAuthority& authority, std::chrono::milliseconds delay) {
    std::vector<Figures> runs;
    for (int i = 0; i < kRepeats; ++i) {
        runs.push_back(Run(kind, authority, delay));
    }
    std::sort(runs.begin(), runs.end(),
              [](const Figures& a, const Figures& b) { return a.wall < b.wall; });
    // One failed run fails the whole case, even if the median run itself was good.
    const bool ok = std::all_of(runs.begin(), runs.end(), [](const Figures& f) { return f.ok; });
    // Of 3 sorted runs this is the second. All its figures come from that one run, so they belong
    // together.
    Figures median = runs[runs.size() / 2];
    median.ok = ok;
    return median;
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const TestAuthority authority;
    bool ok = true;
    // 1000 pages × 0.05 s / 32 at once gives 1.5625 s, so the bar on the server's CPU time lies at
    // about 0.78 s.
    const double floor =
        kPages * std::chrono::duration<double>(bench::kPageDelay).count() / kAtOnce;
    // The bars apply to the first pass only; without a delay a case can fail only through its ok.
    for (const std::chrono::milliseconds delay : {bench::kPageDelay, 0ms}) {
        std::printf(
            "\n%d pages of %llu bytes on %d addresses, %lld ms a request, at most %d at once and "
            "%d per address (medians of %d)",
            kPages, static_cast<unsigned long long>(bench::kPageBytes), bench::kSites,
            static_cast<long long>(delay.count()), kAtOnce, kPerAddress, kRepeats);
        if (delay > 0ms) std::printf("; no run can take less than %.2f s", floor);
        std::printf(
            "\n\n| | wall (s) | client CPU (s) | server CPU (s) | connections | handshakes | "
            "most at once | most per address |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
        double plainWall = 0;
        // Plain has to come first, because its wall time is the measure for the two TLS kinds:
        // 1.60 s would allow them 1.84 s.
        for (const Kind kind : {Kind::Plain, Kind::Http1, Kind::Http2}) {
            const Figures figures = Median(kind, authority, delay);
            std::printf("| %s | %.3f | %.3f | %.3f | %ld | %zu | %zu | %zu |%s\n", Name(kind),
                        figures.wall, figures.clientCpu, figures.serverCpu, figures.connections,
                        figures.handshakes, figures.mostAtOnce, figures.mostPerAddress,
                        figures.ok ? "" : " FAILED");
            ok = ok && figures.ok;
            if (kind == Kind::Plain) plainWall = figures.wall;
            if (delay > 0ms && kind != Kind::Plain && figures.wall > plainWall * kWallBar) {
                std::printf("  over the bar: more than %.2f × the wall time of plain HTTP\n",
                            kWallBar);
                ok = false;
            }
            if (delay > 0ms && figures.serverCpu > floor * kServerCpuBar) {
                std::printf("  over the bar: server CPU above %.2f s\n", floor * kServerCpuBar);
                ok = false;
            }
        }
    }
    curl_global_cleanup();
    return ok ? 0 : 1;
}

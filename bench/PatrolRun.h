#pragma once

// What the patrol benchmarks share: the page set served on loopback addresses,
// its register file, and one whole start-patrol-end run of the real program.

#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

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

// The page set's sites and pages: every page is the same, and each request
// waits as a distant server would.
inline constexpr int kSites = 50;
inline constexpr std::uint64_t kPageBytes = 2000;
inline constexpr std::chrono::milliseconds kPageDelay{50};

// 127.0.0.1 to 127.0.0.COUNT.
std::vector<std::string> LoopbackAddresses(int count);
// What every path of the page set answers: kPageBytes bytes after kPageDelay.
testing::Route PageRoute();
// The same with a page of real HTML of `bytes` (RealPage.h), served as text/html.
testing::Route HtmlPageRoute(std::size_t bytes);

// COUNT pages /page0, /page1, ... spread over the server's addresses in turn,
// with the three modes in turn, each registered with the size BYTES.
std::vector<Page> PageSet(const testing::LoopbackServer& server,
                          const std::vector<std::string>& addresses, int count,
                          std::uint64_t bytes);

// The settings file of a register of target pages that ends by itself after a
// patrol that found nothing.
QByteArray RegisterFile(const std::vector<Page>& pages);

// Starts of the program in a folder of its own, with these variables in its
// environment, each until it ends by itself (the last under the command in
// PAGOLIN_BENCH_WRAP, when set); ok when every start ended cleanly
// and left the register as it was. The figures are those of the last start;
// earlier ones leave it the cache of page texts that every later start finds.
Run RunPagolin(const QString& program, const std::vector<Page>& pages,
               const testing::ChildProcess::Environment& environment = {}, int starts = 1);

}  // namespace bench

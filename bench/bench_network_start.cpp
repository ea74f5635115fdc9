// The cost of asking whether the system is offline at start. Whole
// start-patrol-end runs of Pagolin over one page: a page fetched (the patrol
// asks, and the network information's backend loads) and a page that is
// never fetched (nothing asks), each with no system bus, with a bus on which
// no NetworkManager runs, and with NetworkManager's stand-in saying
// "connected". For this build and, when given, an earlier one that never
// asks; the runs of all cases take turns, so the machine's other work falls on
// each alike.
//
// bench_network_start PAGOLIN [EARLIER_PAGOLIN] [ROUNDS]
#include "Median.h"
#include "PatrolRun.h"
#include "support/FakeNetworkManager.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::Median;

struct Case {
    std::string name;
    QString program;
    std::vector<bench::Page> pages;
    QByteArray bus;
    std::vector<double> wall;
    std::vector<double> cpu;
    bool ok = true;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PAGOLIN [EARLIER_PAGOLIN] [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 30;
    testing::LoopbackServer server;
    server.SetRoute("/page", testing::Route{.body = std::string(1000, 'p')});
    const std::vector<bench::Page> fetched{{server.Url("/page"), 2, 1000}};
    const std::vector<bench::Page> notFetched{{"ftp://page.example/", 2, 0}};

    QTemporaryDir dir;
    const QByteArray noBus = "unix:path=" + dir.filePath(QStringLiteral("none")).toUtf8();
    // The children's runtime folder (their single-instance lock), so that Qt has one to name.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    const testing::FakeNetworkManager empty;  // a bus on which NetworkManager does not run
    testing::FakeNetworkManager manager;
    manager.Start(70);  // connected

    std::vector<Case> cases;
    const auto add = [&](const char* build, const QString& program) {
        for (const auto& [what, pages] :
             {std::pair{"one page fetched", fetched}, std::pair{"nothing fetched", notFetched}}) {
            for (const auto& [where, bus] :
                 {std::pair{"no system bus", noBus},
                  std::pair{"no NetworkManager", empty.BusAddress()},
                  std::pair{"NetworkManager: connected", manager.BusAddress()}}) {
                cases.push_back({std::string(build) + ", " + what + ", " + where,
                                 program,
                                 pages,
                                 bus,
                                 {},
                                 {},
                                 true});
            }
        }
    };
    if (argc > 2) add("earlier", QString::fromLocal8Bit(argv[2]));
    add("this build", QString::fromLocal8Bit(argv[1]));

    for (int round = 0; round < rounds; ++round) {
        for (Case& run : cases) {
            // The child takes this process's environment.
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", run.bus);
            const bench::Run once = bench::RunPagolin(run.program, run.pages);
            run.ok = run.ok && once.ok;
            run.wall.push_back(once.wall);
            run.cpu.push_back(once.cpu);
        }
    }

    std::printf("%d runs of each, start to its end by itself after the patrol, seconds\n", rounds);
    std::printf("%-58s %9s %9s %9s  %s\n", "", "wall", "worst", "CPU", "");
    bool allOk = true;
    for (const Case& run : cases) {
        allOk = allOk && run.ok;
        std::printf("%-58s %9.4f %9.4f %9.4f  %s\n", run.name.c_str(), Median(run.wall),
                    *std::max_element(run.wall.begin(), run.wall.end()), Median(run.cpu),
                    run.ok ? "" : "FAILED: did not end by itself leaving the file");
    }
    std::printf("(medians but the worst wall time)\n");
    return allOk ? 0 : 1;
}

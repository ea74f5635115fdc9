#include "PatrolRun.h"

#include "RealPage.h"

#include "support/ChildProcess.h"
#include "support/SettingsFile.h"
#include "support/TestServices.h"

using namespace std::chrono_literals;

namespace bench {

std::vector<std::string> LoopbackAddresses(int count) {
    std::vector<std::string> addresses;
    for (int host = 1; host <= count; ++host)
        addresses.push_back("127.0.0." + std::to_string(host));
    return addresses;
}

testing::Route PageRoute() {
    return testing::Route{.body = std::string(kPageBytes, 'p'), .delay = kPageDelay};
}

testing::Route HtmlPageRoute(std::size_t bytes) {
    return testing::Route{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                          .body = RealHtmlPage(bytes),
                          .delay = kPageDelay};
}

std::vector<Page> PageSet(const testing::LoopbackServer& server,
                          const std::vector<std::string>& addresses, int count,
                          std::uint64_t bytes) {
    std::vector<Page> pages;
    for (int i = 0; i < count; ++i) {
        pages.push_back({server.Url("/page" + std::to_string(i),
                                    addresses[static_cast<std::size_t>(i) % addresses.size()]),
                         i % 3 + 1, bytes});
    }
    return pages;
}

QByteArray RegisterFile(const std::vector<Page>& pages) {
    std::vector<testing::StoredEntry> entries;
    for (const Page& page : pages) {
        entries.push_back({.name = "page " + QByteArray::number(entries.size() + 1),
                           .url = QByteArray::fromStdString(page.url),
                           .mode = QByteArray::number(page.mode),
                           .size = QByteArray::number(static_cast<qulonglong>(page.size))});
    }
    return testing::ListSection(entries) + "[Past]\r\ncheck4=1\r\n";
}

Run RunPagolin(const QString& program, const std::vector<Page>& pages,
               const testing::ChildProcess::Environment& environment, int starts) {
    testing::TestServices folder;
    const QString copy = testing::CopyProgramInto(program, folder.FilePath(QString()));
    const QByteArray settings = RegisterFile(pages);
    testing::WriteBytes(folder.IniPath(), settings);

    // The page texts go to a cache folder of the run's own, never the user's.
    testing::ChildProcess::Environment childEnvironment = environment;
    childEnvironment.emplace_back("XDG_CACHE_HOME",
                                  folder.FilePath(QStringLiteral("cache")).toStdString());
    Run run;
    bool allOk = true;
    // PAGOLIN_BENCH_WRAP="perf record -g -o /tmp/run.%n --": the last start runs
    // under that command, "%n" in it becoming PAGES.STARTS (its figures are then the
    // command's too), for a profile of the program alone.
    QStringList wrap = qEnvironmentVariable("PAGOLIN_BENCH_WRAP").split(u' ', Qt::SkipEmptyParts);
    for (QString& word : wrap)
        word.replace(QStringLiteral("%n"), QStringLiteral("%1.%2").arg(pages.size()).arg(starts));
    for (int start = 0; start < starts; ++start) {
        const bool wrapped = !wrap.isEmpty() && start == starts - 1;
        testing::ChildProcess child(wrapped ? wrap.front() : copy,
                                    wrapped ? wrap.mid(1) << copy : QStringList{},
                                    childEnvironment);
        const testing::ChildEnd end = child.Wait(10min);
        run.wall = end.wallSeconds;
        run.cpu = end.cpuSeconds;
        run.peakMiB = end.peakMiB;
        // Ending by itself after a patrol that found nothing leaves the file as it was.
        allOk = allOk && end.exited && end.exitCode == 0 &&
                testing::ReadBytes(folder.IniPath()) == settings;
    }
    run.ok = allOk;
    return run;
}

}  // namespace bench

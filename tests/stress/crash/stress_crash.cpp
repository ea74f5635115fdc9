// Crash and concurrency stress of the settings file, on the real programs.
//
//   stress_crash kill PAGOLIN PAGOLSTOP [KILLS] [JOBS] [SEED]
//     Kills Pagolin (during the save its SIGTERM starts) and PagolStop (between
//     its start and its write) with SIGKILL at random moments, and checks the
//     file after each kill: it parses, every key holds its old or its new value,
//     each batch landed whole or not at all, and no other line changed.
//   stress_crash concurrent PAGOLSTOP [WRITES]
//     Writer processes write their own keys through the program's write
//     functions while PagolStop runs again and again beside them; at the end
//     every key holds its last value and every other line is intact.
//   stress_crash writer FOLDER ID single|batch COUNT
//     One writer process of the concurrent run.
//
// Exits non-zero on any failure.
#include "settings/PrivateProfile.h"
#include "settings/modIniFile.h"
#include "support/ChildProcess.h"
#include "support/TestServices.h"
#include "text/Codepage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------- files

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces the file whole, as a writer would, so that a reader never sees a part.
void PutFile(const std::string& path, const std::string& bytes) {
    const std::string temp = path + ".driver";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::rename(temp.c_str(), path.c_str());
}

// The hidden files of stagings that never got their name.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.starts_with(".iniPGL.ini.") && name.ends_with(".tmp")) found.push_back(name);
        }
        ::closedir(dir);
    }
    return found;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A settings file as lines: keys with their section, and every other line.
struct IniLine {
    std::string text;
    bool isKey = false;
    std::string section;  // folded
    std::string key;      // folded
    std::string value;
};
struct IniFile {
    std::vector<IniLine> lines;
    bool clean = true;  // CRLF line ends only, the last line ended too
    std::string problem;
};

IniFile ParseIni(const std::string& bytes) {
    IniFile file;
    std::string section;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            file.clean = false;
            file.problem = "the last line has no line end (a torn file)";
            break;
        }
        IniLine line;
        line.text = bytes.substr(at, end - at);
        at = end + 2;
        if (line.text.find_first_of("\r\n") != std::string::npos) {
            file.clean = false;
            file.problem = "a stray CR or LF";
        }
        if (line.text.starts_with("[")) {
            section = Lower(line.text.substr(1, line.text.find(']') - 1));
        } else if (!line.text.starts_with(";") && line.text.find('=') != std::string::npos) {
            const std::size_t eq = line.text.find('=');
            line.isKey = true;
            line.section = section;
            line.key = Lower(line.text.substr(0, eq));
            line.value = line.text.substr(eq + 1);
        }
        file.lines.push_back(std::move(line));
    }
    return file;
}

testing::ChildProcess::Environment HomeIn(const std::string& folder) {
    const std::string home = folder + "/home";
    QDir().mkpath(QString::fromStdString(home));
    return {{"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_CACHE_HOME", home + "/.cache"},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_RUNTIME_DIR", ""}};
}

// ---------------------------------------------------------------- kill

// A register whose load and save change values: an out-of-range flag reads as
// 0, a mode "03" as 3, a size "12kB" as 12, positions in twips round through
// pixels. Row 1 is a target that measures 0 without a request, so the patrol at
// start lists it in the results window and no box opens. Comments and a foreign
// section must survive every write. Every key the programs write is there
// already, so that old and new file have the same lines.
std::string RegisterFile(int rows) {
    std::string file =
        "; Pagolin settings, with notes of their own\r\n[Pos]\r\nleft=3001\r\ntop=1999\r\n";
    file += "[List]\r\ncount=" + std::to_string(rows) + "\r\n";
    const std::string name = testing::Cp932(QStringLiteral("巡回するページの名前")).toStdString();
    for (int n = 1; n <= rows; ++n) {
        const std::string i = std::to_string(n);
        if (n % 100 == 0) file += "; block " + i + "\r\n";
        if (n == 1) {
            file += "name_1=" + name +
                    " 1\r\nurl_1=ftp://target.example/\r\ncheck_1=1\r\n"
                    "mode_1=01\r\nsize_1=5\r\n";
            continue;
        }
        file += "name_" + i + "=" + name + " " + i + "\r\nurl_" + i + "=http://site" + i +
                ".example/a/long/path/to/page.html\r\ncheck_" + i + "=70000\r\nmode_" + i +
                "=03\r\nsize_" + i + "=" + i + "kB\r\n";
    }
    file += "[Past]\r\ncheck2=0\r\ncheck3=0\r\ncheck4=1\r\nlabel10=2026/12/01 8:00:00\r\n";
    file +=
        "\r\n; the results window\r\n[Result]\r\nleft=2999\r\ntop=3001\r\ncheck1=0\r\n"
        "windowstate=0\r\n";
    file += "[Foreign]\r\n";
    for (int k = 0; k < 300; ++k) {
        file += "foreign_" + std::to_string(k) + "=" + std::string(40, char('a' + k % 26)) + "\r\n";
        if (k % 50 == 0) file += "; foreign note " + std::to_string(k) + "\r\n";
    }
    return file;
}

// A key line whose value need not repeat between runs: the real clock.
bool Volatile(const IniLine& line) {
    if (line.section != "past" || line.key != "label10") return false;
    int year, month, day, hour, minute, second;
    char more;
    return std::sscanf(line.value.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%c", &year, &month, &day, &hour,
                       &minute, &second, &more) == 6;
}

enum class Landed { None, Partly, All };

// Checks a file left by a kill against the file before and the file a whole
// run leaves; batch[i] says which batch writes the key of line i (lines whose
// old and new values are equal count for none). Empty when sound.
std::string Check(const IniFile& got, const IniFile& before, const IniFile& after,
                  const std::vector<int>& batchOf, int batches, Landed& landed) {
    if (!got.clean) return got.problem;
    if (got.lines.size() != before.lines.size())
        return "lines " + std::to_string(got.lines.size()) + " instead of " +
               std::to_string(before.lines.size());
    std::vector<int> oldKeys(batches, 0), newKeys(batches, 0);
    for (std::size_t i = 0; i < got.lines.size(); ++i) {
        const IniLine& g = got.lines[i];
        const IniLine& b = before.lines[i];
        const IniLine& a = after.lines[i];
        if (!b.isKey) {
            if (g.text != b.text) return "line " + std::to_string(i + 1) + " changed: " + g.text;
            continue;
        }
        if (!g.isKey || g.section != b.section || g.key != b.key)
            return "line " + std::to_string(i + 1) + " is not key " + b.key + ": " + g.text;
        const bool isOld = g.value == b.value;
        const bool isNew = g.value == a.value || (Volatile(a) && Volatile(g));
        if (!isOld && !isNew)
            return "[" + g.section + "] " + g.key + "=" + g.value + " is neither " + b.value +
                   " nor " + a.value;
        if (batchOf[i] < 0) continue;
        (isOld ? oldKeys : newKeys)[batchOf[i]]++;
    }
    int whole = 0;
    for (int k = 0; k < batches; ++k) {
        if (oldKeys[k] > 0 && newKeys[k] > 0)
            return "batch " + std::to_string(k + 1) +
                   " landed in part: " + std::to_string(newKeys[k]) + " keys new, " +
                   std::to_string(oldKeys[k]) + " old";
        if (newKeys[k] > 0) ++whole;
        // The batches land in order: a later one never without the earlier.
        if (k > 0 && newKeys[k] > 0 && newKeys[k - 1] == 0) return "batch out of order";
    }
    landed = whole == 0 ? Landed::None : whole == batches ? Landed::All : Landed::Partly;
    return {};
}

struct KillStats {
    std::mutex mutex;
    int runs = 0;
    int landed[3] = {0, 0, 0};
    int endedBeforeKill = 0;
    int leftoversFound = 0;
    int leftoversRemoved = 0;
    int leftoversKept = 0;  // found and never removed by a later write
    std::vector<std::string> failures;
    double maxDelayMs = 0;
};

struct Program {
    const char* name;
    QString path;  // the copy to run
    std::string before;
    std::string after;
    IniFile beforeIni;
    IniFile afterIni;
    std::vector<int> batchOf;
    int batches = 1;
    double windowMs = 0;  // the window the kills are spread over
};

// One folder of its own per worker: a copy of each program and its settings
// file, which may be a symbolic link to the file in another folder.
struct Folder {
    QTemporaryDir dir;
    std::string path;
    QString pagolin;
    QString pagolStop;
    std::string ini;      // the path the programs use
    std::string file;     // the file that holds the text: ini, or the one it links to
    std::string staging;  // the folder where writes stage their files
    bool linked = false;
    std::set<std::string> pendingLeftovers;
};

std::unique_ptr<Folder> NewFolder(const QString& pagolin, const QString& pagolStop, bool linked) {
    auto folder = std::make_unique<Folder>();
    if (!folder->dir.isValid()) throw std::runtime_error("no temporary folder");
    folder->path = folder->dir.path().toStdString();
    folder->pagolin = testing::CopyProgramInto(pagolin, folder->dir.path());
    folder->pagolStop = testing::CopyProgramInto(pagolStop, folder->dir.path());
    folder->ini = folder->path + "/iniPGL.ini";
    folder->linked = linked;
    folder->staging = linked ? folder->path + "/shared" : folder->path;
    folder->file = folder->staging + "/iniPGL.ini";
    if (linked && (::mkdir(folder->staging.c_str(), 0700) != 0 ||
                   ::symlink("shared/iniPGL.ini", folder->ini.c_str()) != 0)) {
        throw std::runtime_error("no linked settings file");
    }
    return folder;
}

// A write keeps the link and replaces the file it leads to.
std::string LinkProblem(const Folder& folder) {
    if (!folder.linked) return {};
    struct stat st;
    if (::lstat(folder.ini.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return "the settings file's link was replaced";
    return {};
}

// Pagolin: start, come up, SIGTERM; with a delay, SIGKILL after it. Returns the
// time from SIGTERM to the end when it ended by itself; -1 when it did not.
double RunPagolin(Folder& folder, std::optional<std::chrono::microseconds> killAfter,
                  bool& endedBeforeKill, std::string& error) {
    testing::ChildProcess child(folder.pagolin, {}, HomeIn(folder.path));
    // Until its load steps and the patrol at start are over.
    if (!child.WaitUntilIdle(SIGTERM, 150ms, 30s)) {
        error = "Pagolin did not come up";
        return -1;
    }
    const auto term = Clock::now();
    child.Signal(SIGTERM);
    if (killAfter) {
        std::this_thread::sleep_until(term + *killAfter);
        endedBeforeKill = child.Wait(0ms).ended;
        child.Signal(SIGKILL);
    }
    const testing::ChildEnd end = child.Wait(30s);
    if (!end.ended) {
        error = "Pagolin did not end after SIGTERM";
        return -1;
    }
    if (!killAfter && !(end.exited && end.exitCode == 0)) {
        error = "Pagolin did not exit 0 after SIGTERM";
        return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - term).count();
}

// PagolStop: start; without a delay, until its write is seen; with one, SIGKILL
// then. Returns the time from the start to the write seen, or -1.
double RunPagolStop(Folder& folder, std::optional<std::chrono::microseconds> killAfter,
                    const std::string& before, std::string& error) {
    const auto start = Clock::now();
    testing::ChildProcess child(folder.pagolStop, {}, HomeIn(folder.path));
    if (killAfter) {
        std::this_thread::sleep_until(start + *killAfter);
        child.Signal(SIGKILL);
        child.Wait(30s);
        return 0;
    }
    struct stat st0;
    ::stat(folder.ini.c_str(), &st0);
    for (;;) {
        struct stat st;
        // Only a file that looks changed is read.
        if (::stat(folder.ini.c_str(), &st) == 0 &&
            (st.st_ino != st0.st_ino || st.st_size != st0.st_size ||
             st.st_mtim.tv_sec != st0.st_mtim.tv_sec ||
             st.st_mtim.tv_nsec != st0.st_mtim.tv_nsec) &&
            ReadFile(folder.ini) != before) {
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            child.Signal(SIGKILL);
            child.Wait(30s);
            return ms;
        }
        if (Clock::now() - start > 30s || child.Wait(0ms).ended) {
            error = "PagolStop did not write";
            return -1;
        }
        std::this_thread::sleep_for(100us);
    }
}

std::vector<int> BatchesOf(const IniFile& before, const IniFile& after, bool byResultSection) {
    std::vector<int> batchOf(before.lines.size(), -1);
    for (std::size_t i = 0; i < before.lines.size(); ++i) {
        const IniLine& b = before.lines[i];
        if (!b.isKey || b.value == after.lines[i].value || Volatile(after.lines[i])) continue;
        batchOf[i] = byResultSection && b.section == "result" ? 1 : 0;
    }
    return batchOf;
}

bool SameShape(const IniFile& a, const IniFile& b) {
    if (!a.clean || !b.clean || a.lines.size() != b.lines.size()) return false;
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        if (a.lines[i].isKey != b.lines[i].isKey || a.lines[i].key != b.lines[i].key) return false;
        if (!a.lines[i].isKey && a.lines[i].text != b.lines[i].text) return false;
    }
    return true;
}

int Kill(const QString& pagolinPath, const QString& pagolStopPath, int kills, int jobs,
         unsigned seed) {
    constexpr int kRows = 3000;
    const std::string before = RegisterFile(kRows);
    std::printf("Kill stress: %d kills (Pagolin and PagolStop alternately), %d at once, seed %u\n",
                kills, jobs, seed);
    std::printf("Settings file: %d rows, %zu bytes, %zu lines\n", kRows, before.size(),
                ParseIni(before).lines.size());
    std::printf("In every second worker's folder it is a symbolic link into a folder of its own\n");

    // Runs that are not killed, as many at once as the kills will run: what a
    // whole write leaves, and how long it takes under that load.
    Program pagolin{"Pagolin", {}, before, {}, {}, {}, {}, 2, 0};
    Program stop{"PagolStop", {}, before, {}, {}, {}, {}, 1, 0};
    std::vector<double> saves, writes;
    std::vector<std::string> pagolinAfter, stopAfter, referenceErrors;
    {
        std::mutex mutex;
        std::vector<std::thread> runners;
        for (int w = 0; w < jobs; ++w) {
            runners.emplace_back([&, w] {
                auto folder = NewFolder(pagolinPath, pagolStopPath, w % 2 == 1);
                for (int run = 0; run < 3; ++run) {
                    std::string error;
                    PutFile(folder->file, before);
                    bool ended = false;
                    const double ms = RunPagolin(*folder, std::nullopt, ended, error);
                    const std::string saved = ReadFile(folder->ini);
                    if (error.empty()) error = LinkProblem(*folder);
                    PutFile(folder->file, before);
                    const double written = ms < 0 || !error.empty()
                                               ? -1
                                               : RunPagolStop(*folder, std::nullopt, before, error);
                    if (error.empty()) error = LinkProblem(*folder);
                    std::lock_guard lock(mutex);
                    if (ms < 0 || written < 0 || !error.empty()) {
                        referenceErrors.push_back(error);
                        return;
                    }
                    saves.push_back(ms);
                    writes.push_back(written);
                    pagolinAfter.push_back(saved);
                    stopAfter.push_back(ReadFile(folder->ini));
                }
            });
        }
        for (std::thread& runner : runners)
            runner.join();
    }
    if (!referenceErrors.empty()) {
        std::printf("FAILED: a run that was not killed: %s\n", referenceErrors.front().c_str());
        return 1;
    }
    pagolin.after = pagolinAfter.front();
    stop.after = stopAfter.front();
    for (Program* program : {&pagolin, &stop}) {
        program->beforeIni = ParseIni(program->before);
        program->afterIni = ParseIni(program->after);
        if (!SameShape(program->beforeIni, program->afterIni)) {
            std::printf("FAILED: a whole run of %s changed the file's lines, not only values\n",
                        program->name);
            return 1;
        }
        program->batchOf = BatchesOf(program->beforeIni, program->afterIni, program == &pagolin);
    }
    // Every whole run wrote the same (but for the clock).
    for (const auto& [program, afters] :
         {std::pair{&pagolin, &pagolinAfter}, std::pair{&stop, &stopAfter}}) {
        for (const std::string& after : *afters) {
            Landed landed = Landed::None;
            const std::string problem =
                Check(ParseIni(after), program->beforeIni, program->afterIni, program->batchOf,
                      program->batches, landed);
            if (!problem.empty() || landed != Landed::All) {
                std::printf("FAILED: whole runs of %s differ: %s\n", program->name,
                            problem.c_str());
                return 1;
            }
        }
    }
    const auto changed = [](const Program& p, int batch) {
        return std::count(p.batchOf.begin(), p.batchOf.end(), batch);
    };
    std::printf(
        "A whole run changes %ld keys in Pagolin's main-window batch and %ld in its "
        "results-window batch, %ld in PagolStop's write\n",
        static_cast<long>(changed(pagolin, 0)), static_cast<long>(changed(pagolin, 1)),
        static_cast<long>(changed(stop, 0)));
    if (changed(pagolin, 0) == 0 || changed(pagolin, 1) == 0 || changed(stop, 0) == 0) {
        std::printf("FAILED: a write that changes nothing proves nothing\n");
        return 1;
    }
    std::sort(saves.begin(), saves.end());
    std::sort(writes.begin(), writes.end());
    std::printf("%zu whole runs each, %d at once\n", saves.size(), jobs);
    std::printf("Pagolin, SIGTERM to end: min %.1f ms, median %.1f ms, max %.1f ms\n",
                saves.front(), saves[saves.size() / 2], saves.back());
    std::printf("PagolStop, start to write: min %.1f ms, median %.1f ms, max %.1f ms\n",
                writes.front(), writes[writes.size() / 2], writes.back());
    // Past the usual end, so that the last kills land after it; the slowest
    // runs would stretch the window into mostly ended programs.
    pagolin.windowMs = saves[saves.size() / 2] * 1.6;
    stop.windowMs = writes[writes.size() / 2] * 1.6;

    KillStats stats[2];
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < jobs; ++w) {
        workers.emplace_back([&, w] {
            auto folder = NewFolder(pagolinPath, pagolStopPath, w % 2 == 1);
            std::mt19937 random(seed + static_cast<unsigned>(w) * 7919u);
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            for (int kill = next++; kill < kills; kill = next++) {
                const int which = kill % 2;
                Program& program = which == 0 ? pagolin : stop;
                KillStats& stat = stats[which];
                // Spread evenly over the window: kill k of n lands in the k-th n-th of it.
                const int index = kill / 2, count = (kills + 1 - which) / 2;
                const double ms = (index + unit(random)) / count * program.windowMs;
                const auto delay = std::chrono::microseconds(static_cast<long long>(ms * 1000));
                PutFile(folder->file, program.before);
                std::string runError;
                bool ended = false;
                if (which == 0) {
                    RunPagolin(*folder, delay, ended, runError);
                } else {
                    RunPagolStop(*folder, delay, program.before, runError);
                }
                const std::string got = ReadFile(folder->ini);
                Landed landed = Landed::None;
                std::string problem = runError;
                if (problem.empty()) problem = LinkProblem(*folder);
                if (problem.empty()) {
                    problem = Check(ParseIni(got), program.beforeIni, program.afterIni,
                                    program.batchOf, program.batches, landed);
                }
                const std::vector<std::string> left = Leftovers(folder->staging);
                std::lock_guard lock(stat.mutex);
                ++stat.runs;
                stat.maxDelayMs = std::max(stat.maxDelayMs, ms);
                if (ended) ++stat.endedBeforeKill;
                if (!problem.empty()) {
                    const std::string saved =
                        QDir::cleanPath(QDir::tempPath() + "/stress-crash-failure-" +
                                        QString::number(kill) + ".ini")
                            .toStdString();
                    PutFile(saved, got);
                    stat.failures.push_back(std::string(program.name) + " killed " +
                                            std::to_string(ms) + " ms in: " + problem +
                                            " (file kept as " + saved + ")");
                    continue;
                }
                ++stat.landed[static_cast<int>(landed)];
                // A write that happened since must have removed what an earlier kill left.
                const bool wrote = landed != Landed::None;
                for (auto it = folder->pendingLeftovers.begin();
                     it != folder->pendingLeftovers.end();) {
                    if (!wrote) {
                        ++it;
                    } else if (std::find(left.begin(), left.end(), *it) == left.end()) {
                        ++stat.leftoversRemoved;
                        it = folder->pendingLeftovers.erase(it);
                    } else {
                        stat.failures.push_back("a staged file left by a kill outlived a write: " +
                                                *it);
                        it = folder->pendingLeftovers.erase(it);
                    }
                }
                for (const std::string& name : left) {
                    if (folder->pendingLeftovers.insert(name).second) ++stat.leftoversFound;
                }
            }
            std::lock_guard lock(stats[0].mutex);
            stats[0].leftoversKept += static_cast<int>(folder->pendingLeftovers.size());
        });
    }
    const auto started = Clock::now();
    for (std::thread& worker : workers)
        worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    int failures = 0;
    std::printf("\n%-10s %6s %10s %12s %8s %12s %10s %10s\n", "program", "kills", "window ms",
                "before write", "between", "after write", "ended", "leftovers");
    for (int which = 0; which < 2; ++which) {
        const Program& program = which == 0 ? pagolin : stop;
        const KillStats& stat = stats[which];
        std::printf("%-10s %6d %10.1f %12d %8s %12d %10d %10d\n", program.name, stat.runs,
                    program.windowMs, stat.landed[0],
                    which == 0 ? std::to_string(stat.landed[1]).c_str() : "-", stat.landed[2],
                    stat.endedBeforeKill, stat.leftoversFound);
        for (const std::string& failure : stat.failures)
            std::printf("FAILED: %s\n", failure.c_str());
        failures += static_cast<int>(stat.failures.size());
    }
    const int found = stats[0].leftoversFound + stats[1].leftoversFound;
    const int removed = stats[0].leftoversRemoved + stats[1].leftoversRemoved;
    std::printf(
        "\n\"before write\": the file as it was; \"between\": Pagolin's main-window batch "
        "landed, its results-window batch not yet; \"after write\": everything written; "
        "\"ended\": the program had ended before the kill.\n");
    std::printf(
        "Hidden staged files left by kills: %d found, %d removed by the next write, %d "
        "with no write after them\n",
        found, removed, stats[0].leftoversKept);
    std::printf("%d kills in %.1f s; %d failures\n", stats[0].runs + stats[1].runs, seconds,
                failures);
    return failures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- concurrent

constexpr int kSingleKeys = 25;
constexpr int kBatchKeys = 5;

std::string SingleKey(int writer, int key) {
    return "size_" + std::to_string((writer + 1) * 1000 + key);
}

// Writes through the functions Pagolin uses: single keys as a double-click in
// the results window writes a size, batches as the close writes the register.
int Writer(const QString& folderPath, int id, const std::string& kind, int count) {
    testing::FixedProgramFolder folder(folderPath);
    settings::PrivateProfile profile;
    const settings::modIniFile ini(folder, profile);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        if (kind == "single") {
            if (!ini.IniWriteString(QStringLiteral("List"),
                                    QString::fromStdString(SingleKey(id, i % kSingleKeys)),
                                    QString::number(i)))
                ++failed;
        } else {
            auto batch = ini.BeginWriteBatch();
            const QString section = QStringLiteral("Batch") + QString::number(id);
            for (int k = 0; k < kBatchKeys; ++k)
                ini.IniWriteString(section, QStringLiteral("k") + QString::number(k),
                                   QString::number(i));
            if (!batch.Commit()) ++failed;
        }
    }
    if (failed > 0) std::fprintf(stderr, "writer %d: %d writes failed\n", id, failed);
    return failed == 0 ? 0 : 1;
}

std::string ConcurrentFile() {
    std::string file = "; shared by several writers\r\n[Foreign]\r\n";
    for (int k = 0; k < 200; ++k) {
        file += "foreign_" + std::to_string(k) + "=" + std::string(30, char('a' + k % 26)) + "\r\n";
        if (k % 40 == 0) file += "; note " + std::to_string(k) + "\r\n";
    }
    return file + "[List]\r\ncount=0\r\n[Past]\r\ncheck4=1\r\n\r\n; the end\r\n";
}

int Concurrent(const QString& self, const QString& pagolStopPath, int totalWrites) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string iniPath = folder + "/iniPGL.ini";
    const QString pagolStop = testing::CopyProgramInto(pagolStopPath, dir.path());
    const std::string initial = ConcurrentFile();
    PutFile(iniPath, initial);

    // Four single-key writers and one batch writer share the writes the processes make.
    constexpr int kSingles = 4;
    const int batches = totalWrites / 6;
    const int singles = (totalWrites - batches) / kSingles;
    std::vector<std::pair<std::string, int>> plan;
    for (int w = 0; w < kSingles; ++w)
        plan.emplace_back("single", singles);
    plan.emplace_back("batch", totalWrites - batches - singles * kSingles + batches);
    std::printf(
        "Concurrent writes: %d single-key writers of %d writes, 1 batch writer of %d "
        "batches (%d keys each), PagolStop again and again beside them\n",
        kSingles, singles, plan.back().second, kBatchKeys);

    const auto started = Clock::now();
    std::vector<std::unique_ptr<testing::ChildProcess>> writers;
    for (std::size_t w = 0; w < plan.size(); ++w) {
        writers.push_back(std::make_unique<testing::ChildProcess>(
            self,
            QStringList{QStringLiteral("writer"), dir.path(), QString::number(w),
                        QString::fromStdString(plan[w].first), QString::number(plan[w].second)}));
    }

    // PagolStop beside them: the option is set again, PagolStop clears it, and
    // is killed once its write is seen (its message box would wait forever).
    testing::FixedProgramFolder programFolder(dir.path());
    settings::PrivateProfile profile;
    const settings::modIniFile ini(programFolder, profile);
    int stopRuns = 0, optionWrites = 0;
    std::vector<std::string> failures;
    const auto running = [&] {
        return std::any_of(writers.begin(), writers.end(),
                           [](auto& w) { return !w->Wait(0ms).ended; });
    };
    while (running()) {
        if (!ini.IniWriteString(QStringLiteral("Past"), QStringLiteral("check4"),
                                QStringLiteral("1"))) {
            failures.push_back("the option could not be set");
            break;
        }
        ++optionWrites;
        testing::ChildProcess stop(pagolStop, {}, HomeIn(folder));
        const auto giveUp = Clock::now() + 30s;
        while (ini.IniReadInt(QStringLiteral("Past"), QStringLiteral("check4"), -1) != 0) {
            if (Clock::now() > giveUp || stop.Wait(0ms).ended) break;
            std::this_thread::sleep_for(200us);
        }
        stop.Signal(SIGKILL);
        stop.Wait(30s);
        if (ini.IniReadInt(QStringLiteral("Past"), QStringLiteral("check4"), -1) != 0) {
            failures.push_back("PagolStop's write was not seen (or was lost)");
            break;
        }
        ++stopRuns;
    }
    int writerWrites = 0;
    for (std::size_t w = 0; w < writers.size(); ++w) {
        const testing::ChildEnd end = writers[w]->Wait(10min);
        if (!end.exited || end.exitCode != 0) failures.push_back("a writer failed");
        writerWrites += plan[w].second;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    // Every key holds its last value; every line nobody wrote is as it was.
    const IniFile got = ParseIni(ReadFile(iniPath));
    if (!got.clean) failures.push_back(got.problem);
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> values;
    std::vector<std::string> others;
    for (const IniLine& line : got.lines) {
        if (line.isKey) {
            values[{line.section, line.key}].push_back(line.value);
        } else {
            others.push_back(line.text);
        }
    }
    const auto expect = [&](const std::string& section, const std::string& key,
                            const std::string& value) {
        const auto it = values.find({section, key});
        if (it == values.end()) {
            failures.push_back("[" + section + "] " + key + " lost");
        } else if (it->second.size() != 1) {
            failures.push_back("[" + section + "] " + key + " more than once");
        } else if (it->second[0] != value) {
            failures.push_back("[" + section + "] " + key + "=" + it->second[0] + " instead of " +
                               value);
        }
    };
    int keysChecked = 0;
    for (std::size_t w = 0; w < plan.size(); ++w) {
        const int n = plan[w].second;
        if (plan[w].first == "single") {
            for (int k = 0; k < kSingleKeys && k < n; ++k, ++keysChecked) {
                const int last = (n - 1) - ((n - 1 - k) % kSingleKeys);
                expect("list", SingleKey(static_cast<int>(w), k), std::to_string(last));
            }
        } else {
            for (int k = 0; k < kBatchKeys; ++k, ++keysChecked)
                expect("batch" + std::to_string(w), "k" + std::to_string(k), std::to_string(n - 1));
        }
    }
    expect("past", "check4", "0");
    expect("list", "count", "0");
    keysChecked += 2;
    const IniFile start = ParseIni(initial);
    for (const IniLine& line : start.lines) {
        if (line.isKey && line.section == "foreign") {
            expect(line.section, line.key, line.value);
            ++keysChecked;
        }
    }
    std::vector<std::string> startOthers;
    for (const IniLine& line : start.lines)
        if (!line.isKey) startOthers.push_back(line.text);
    // The writers' own sections add headers; every other line stays, in its order.
    std::vector<std::string> kept;
    for (const std::string& text : others)
        if (!text.starts_with("[Batch")) kept.push_back(text);
    if (kept != startOthers) failures.push_back("comment, blank or section lines changed");
    const std::size_t leftovers = Leftovers(folder).size();
    if (leftovers > 0) failures.push_back(std::to_string(leftovers) + " staged files left over");

    const int total = writerWrites + optionWrites + stopRuns;
    std::printf(
        "%d writes in %.1f s: %.0f writes/s (%d by the writers, %d runs of PagolStop, %d "
        "settings of the option between them)\n",
        total, seconds, total / seconds, writerWrites, stopRuns, optionWrites);
    std::printf("%d keys checked against their last written value; %zu other lines\n", keysChecked,
                startOthers.size());
    for (const std::string& failure : failures)
        std::printf("FAILED: %s\n", failure.c_str());
    if (total < totalWrites) {
        std::printf("FAILED: fewer writes than asked for\n");
        return 1;
    }
    return failures.empty() ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: stress_crash kill PAGOLIN PAGOLSTOP [KILLS] [JOBS] [SEED]\n"
                 "       stress_crash concurrent PAGOLSTOP [WRITES]\n"
                 "       stress_crash writer FOLDER ID single|batch COUNT\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const auto arg = [&](std::size_t i, int fallback) {
        return args.size() > i ? std::atoi(args[i].c_str()) : fallback;
    };
    if (args[0] == "kill" && args.size() >= 3) {
        const unsigned seed =
            args.size() > 5 ? static_cast<unsigned>(std::stoul(args[5])) : std::random_device{}();
        return Kill(QString::fromStdString(args[1]), QString::fromStdString(args[2]), arg(3, 1000),
                    std::max(1, arg(4, 4)), seed);
    }
    if (args[0] == "concurrent" && args.size() >= 2) {
        const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        return Concurrent(self, QString::fromStdString(args[1]), arg(2, 10000));
    }
    if (args[0] == "writer" && args.size() == 5) {
        return Writer(QString::fromStdString(args[1]), arg(2, 0), args[3], arg(4, 0));
    }
    return Usage();
}

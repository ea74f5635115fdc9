// Makes the Chromium session fixtures of tst_browser_windows: a real Chromium,
// a temporary profile, pages from a loopback server, and a few windows and
// tabs driven by the pages' own scripts. Run on an X server of its own:
//
//   xvfb-run -a build/tests/make_chromium_fixtures OUT_FOLDER
//
// It copies the profile's newest session file while the browser runs (as
// "取得" reads it), and prints how long each new tab took to reach the file.
#include "support/LoopbackServer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The port the fixtures were served from; the tests expect its addresses.
constexpr std::uint16_t kPort = 35217;

testing::Route Page(std::string body) {
    return {.headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = std::move(body)};
}

// Chromium with the profile; waits for it when `wait` (a second start hands
// its addresses to the running browser and ends).
pid_t Chromium(const fs::path& profile, const std::vector<std::string>& args, bool wait) {
    std::vector<std::string> all{"chromium",
                                 "--user-data-dir=" + profile.string(),
                                 "--no-first-run",
                                 "--no-default-browser-check",
                                 "--disable-popup-blocking",  // the pages open windows
                                 "--password-store=basic"};
    // Chromium refuses to run as root with its sandbox.
    if (::geteuid() == 0) all.push_back("--no-sandbox");
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "chromium", nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("chromium");
        std::exit(1);
    }
    if (wait) ::waitpid(pid, nullptr, 0);
    return pid;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The newest Sessions/Session_<time> of the profile.
fs::path CurrentSession(const fs::path& profile) {
    fs::path newest;
    unsigned long long newestTime = 0;
    for (const auto& entry : fs::directory_iterator(profile / "Default/Sessions")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Session_", 0) != 0) continue;
        const unsigned long long time = std::stoull(name.substr(8));
        if (time >= newestTime) {
            newestTime = time;
            newest = entry.path();
        }
    }
    return newest;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path out(argv[1]);
    fs::create_directories(out);
    char profileTemplate[] = "/tmp/chromium-profile-XXXXXX";
    const fs::path profile(::mkdtemp(profileTemplate));

    testing::LoopbackServer server({"127.0.0.1"}, kPort);
    // Window 1: two tabs from the command line; /b opens /closeme in a new
    // tab, which closes itself.
    server.SetRoute("/a", Page("<title>A</title>First tab"));
    server.SetRoute("/b", Page("<title>B</title><script>setTimeout(() => "
                               "window.open('/closeme'), 800)</script>"));
    server.SetRoute("/closeme", Page("<title>Closed</title><script>setTimeout(() => "
                                     "window.close(), 1500)</script>"));
    // Window 2: /c goes on to /d, which goes back, so the current entry has
    // one after it.
    server.SetRoute("/c", Page("<title>C</title><script>if (!sessionStorage.c) { "
                               "sessionStorage.c = 1; setTimeout(() => location.assign('/d'), "
                               "800); }</script>"));
    server.SetRoute("/d", Page("<title>D</title><script>if (!sessionStorage.d) { "
                               "sessionStorage.d = 1; setTimeout(() => history.back(), 800); "
                               "}</script>"));
    // Window 3: /e opens a popup window, which closes itself.
    server.SetRoute("/e", Page("<title>E</title><script>setTimeout(() => window.open('/popup', "
                               "'_blank', 'popup,width=300,height=300'), 800)</script>"));
    server.SetRoute("/popup", Page("<title>Popup</title><script>setTimeout(() => "
                                   "window.close(), 1500)</script>"));
    server.SetRoute("/probe", Page("<title>Probe</title>"));

    const pid_t browser = Chromium(profile, {server.Url("/a"), server.Url("/b")}, false);
    std::this_thread::sleep_for(6s);
    Chromium(profile, {"--new-window", server.Url("/c")}, true);
    std::this_thread::sleep_for(6s);
    Chromium(profile, {"--new-window", server.Url("/e")}, true);
    std::this_thread::sleep_for(8s);
    fs::copy_file(CurrentSession(profile), out / "three_windows",
                  fs::copy_options::overwrite_existing);

    // How stale the file can be: a new tab's address, from its request to the file.
    for (int n = 0; n < 5; ++n) {
        const std::string path = "/probe?n=" + std::to_string(n);
        const std::size_t before = server.Requests("/probe");
        Chromium(profile, {server.Url(path)}, true);
        while (server.Requests("/probe") == before)
            std::this_thread::sleep_for(10ms);
        const Clock::time_point requested = Clock::now();
        while (Read(CurrentSession(profile)).find(path) == std::string::npos)
            std::this_thread::sleep_for(10ms);
        std::printf("%s in the file %.2f s after its request\n", path.c_str(),
                    std::chrono::duration<double>(Clock::now() - requested).count());
        std::this_thread::sleep_for(2s);
    }
    fs::copy_file(CurrentSession(profile), out / "with_probes",
                  fs::copy_options::overwrite_existing);
    std::printf("served from %s, profile %s\n", server.Url("/").c_str(), profile.c_str());

    ::kill(browser, SIGTERM);
    ::waitpid(browser, nullptr, 0);
    fs::remove_all(profile);
    return 0;
}

// The hostile-server suite: a register of pages on loopback servers that
// misbehave in every way the transfer rules have to handle, each kind in each
// of the three modes, patrolled all at once.
//
//  - The whole program: build/Pagolin starts, patrols and must end by itself,
//    which it does only when every page measured what it must; its wall time,
//    CPU and memory are compared with a run over as many well-behaved pages.
//  - The abort button: the patrol run in this process on the real transfers,
//    and "調査中止" pressed after a delay; the patrol must be over within 1 s.
//  - --measure: the hostile patrol in this process, without the abort, and
//    every page that measured otherwise than it must, to find out which.
//
// Exits non-zero when a bar is missed.
#include "main/frmPagol.h"
#include "patrol/frmDisp.h"
#include "platform/Http.h"
#include "settings/modIniFile.h"
#include "support/ChildProcess.h"
#include "support/Codings.h"
#include "support/LoopbackServer.h"
#include "support/SettingsFile.h"
#include "support/TestCertificates.h"
#include "support/TestServices.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::Certificate;
using testing::Coding;
using testing::Route;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The longest transfer rule (5 minutes for a whole transfer) and what the
// program may take beyond it to start, finish the other pages and end.
constexpr double kLongestDeadlineSeconds = 300;
constexpr double kMarginSeconds = 30;
constexpr double kMemoryMarginMiB = 64;
constexpr double kAbortBarSeconds = 1.0;

// One way of misbehaving, served on a loopback address of its own so that the
// per-host limit does not queue one kind behind another.
struct Kind {
    std::string name;  // also its path
    Route route;
    // What a page of this kind must measure in modes 1, 2 and 3.
    std::array<std::int64_t, 3> measures;
    // Further routes it needs (the hops of a redirect chain).
    std::vector<std::pair<std::string, Route>> more{};
    // Served instead by a listener that never takes a connection.
    bool neverAccepts = false;
    // The bytes it sends, when it is one of the codings' kinds (whose bytes
    // the disk check weighs what the program wrote against).
    std::uint64_t coded = 0;
    // Served over TLS by a server of its own: how it meets the handshake, with
    // which certificate of the test authority, and whether it offers HTTP/2.
    struct Tls {
        testing::Tls::Handshake handshake = testing::Tls::Handshake::Complete;
        Certificate certificate = Certificate::Good;
        bool http2 = false;
        // HTTP/2 only: the streams allowed at first, and for how long (testing::Tls).
        std::optional<std::uint32_t> firstMaxStreams{};
        std::chrono::milliseconds moreStreamsAfter{0};
        bool goAwayFirst = false;
        std::size_t heldConnections = 0;
        bool holdAfterFirstAnswer = false;
    };
    std::optional<Tls> tls{};
};

// An answer as it goes out: the status line, the header lines, the body.
std::string Answer(const std::string& headers, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}

// Transfer codings the server applies unasked, which the client undoes: 64 MiB
// of zeros in a few kilobytes (the bombs) grow past 64 times the bytes received
// and end the transfer; an ordinary page in gzip stays within it; codings the
// client does not know, or too many of them, fail. A body's own coding
// (Content-Encoding) is not asked for, but sent unasked it is undone by text
// (within the same bound) and kept by file and by header.
std::vector<Kind> CodingKinds() {
    constexpr std::uint64_t kBomb = 64 << 20;
    const std::string gzipBomb = testing::EncodedZeros(Coding::Gzip, kBomb);
    std::vector<Kind> kinds;
    const auto add = [&](std::string name, std::string raw, std::array<std::int64_t, 3> measures) {
        const std::uint64_t size = raw.size();
        kinds.push_back({std::move(name), Route{.raw = std::move(raw)}, measures, {}, false, size});
    };
    const std::string close = "Connection: close\r\n";
    add("te-gzip-bomb", Answer("Transfer-Encoding: gzip\r\n" + close, gzipBomb), {0, 0, 0});
    add("te-gzip-chunked-bomb",
        Answer("Transfer-Encoding: gzip, chunked\r\n", testing::Chunked(gzipBomb)), {0, 0, 0});
    add("te-gzip-gzip-bomb",
        Answer("Transfer-Encoding: gzip, gzip\r\n" + close,
               testing::Encoded(Coding::Gzip, gzipBomb)),
        {0, 0, 0});
    for (const auto& [name, coding] :
         {std::pair{"deflate", Coding::Deflate}, std::pair{"br", Coding::Brotli},
          std::pair{"zstd", Coding::Zstd}}) {
        add(std::string("te-") + name + "-bomb",
            Answer(std::string("Transfer-Encoding: ") + name + "\r\n" + close,
                   testing::EncodedZeros(coding, kBomb)),
            {0, 0, 0});
    }
    std::string text;
    for (int i = 0; text.size() < 3000; ++i)
        text += "line " + std::to_string(i * 7919 % 10007) + " of an ordinary page\n";
    text.resize(3000);
    // No Content-Length: mode 3 has nothing to read.
    add("te-gzip-page",
        Answer("Transfer-Encoding: gzip\r\n" + close, testing::Encoded(Coding::Gzip, text)),
        {3000, 3000, 0});
    std::string six = "hello";
    for (int i = 0; i < 6; ++i)
        six = testing::Encoded(Coding::Gzip, six);
    add("te-six-codings",
        Answer("Transfer-Encoding: gzip, gzip, gzip, gzip, gzip, gzip\r\n" + close, six),
        {0, 0, 0});
    add("te-unknown", Answer("Transfer-Encoding: x-unheard-of\r\n" + close, "hello"), {0, 0, 0});
    const auto contentCoded = [&](std::string name, const std::string& coding,
                                  const std::string& coded, std::int64_t byText) {
        const auto wire = static_cast<std::int64_t>(coded.size());
        add(std::move(name),
            Answer("Content-Type: text/plain\r\nContent-Encoding: " + coding +
                       "\r\nContent-Length: " + std::to_string(coded.size()) + "\r\n" + close,
                   coded),
            {wire, byText, wire});
    };
    contentCoded("ce-gzip-bomb", "gzip", gzipBomb, 0);
    contentCoded("ce-zstd-bomb", "zstd", testing::EncodedZeros(Coding::Zstd, kBomb), 0);
    contentCoded("ce-gzip-gzip-bomb", "gzip, gzip", testing::Encoded(Coding::Gzip, gzipBomb), 0);
    contentCoded("ce-br-page", "br", testing::Encoded(Coding::Brotli, text), 3000);
    contentCoded("ce-not-gzip", "gzip", text, 0);
    return kinds;
}

// Over TLS: certificates that cannot be verified and handshakes that stop, and
// over HTTP/2 the faults its framing allows. The test authority is trusted, so
// only what is wrong with each kind makes it fail.
std::vector<Kind> TlsKinds() {
    using Handshake = testing::Tls::Handshake;
    const std::string page(2000, 'g');
    std::vector<Kind> kinds;
    const auto add = [&](std::string name, Route route, std::array<std::int64_t, 3> measures,
                         Kind::Tls tls) {
        kinds.push_back({std::move(name), std::move(route), measures, {}, false, 0, tls});
    };
    const Kind::Tls h2{.http2 = true};
    add("tls-good", Route{.body = page}, {2000, 2000, 2000}, {});
    add("tls-expired", Route{.body = page}, {0, 0, 0}, {.certificate = Certificate::Expired});
    add("tls-not-yet-valid", Route{.body = page}, {0, 0, 0},
        {.certificate = Certificate::NotYetValid});
    add("tls-wrong-host", Route{.body = page}, {0, 0, 0}, {.certificate = Certificate::WrongHost});
    add("tls-self-signed", Route{.body = page}, {0, 0, 0},
        {.certificate = Certificate::SelfSigned});
    // The server takes the ClientHello and then says nothing: the 60-s limit to
    // connect ends it, since the handshake is part of connecting.
    add("tls-stalls-mid-handshake", Route{.body = page}, {0, 0, 0},
        {.handshake = Handshake::StallAfterHello});
    add("tls-closes-mid-handshake", Route{.body = page}, {0, 0, 0},
        {.handshake = Handshake::CloseAfterHello});
    add("tls-junk-mid-handshake", Route{.body = page}, {0, 0, 0},
        {.handshake = Handshake::JunkAfterHello});
    // Without a length the body ends where the connection does, close_notify or not.
    add("tls-no-length", Route{.body = std::string(100, 'n'), .length = Route::Length::None},
        {100, 100, 0}, {});
    add("tls-reset", Route{.body = std::string(100'000, 'r'), .resetAfter = 5000}, {0, 0, 0}, {});
    add("h2-good", Route{.body = page}, {2000, 2000, 2000}, h2);
    add("h2-length-short", Route{.body = std::string(100, 's'), .declaredLength = 10}, {0, 0, 0},
        h2);
    add("h2-length-long", Route{.body = std::string(100, 'l'), .declaredLength = 1000}, {0, 0, 0},
        h2);
    add("h2-no-length", Route{.body = std::string(100, 'n'), .length = Route::Length::None},
        {100, 100, 0}, h2);
    add("h2-stream-reset", Route{.body = std::string(100'000, 'r'), .resetAfter = 5000}, {0, 0, 0},
        h2);
    add("h2-status-404", Route{.status = 404, .body = "missing"}, {0, 0, 0}, h2);
    add("h2-junk-frames", Route{.raw = "\x01\x02\x03 this is no HTTP/2\r\n\r\n"}, {0, 0, 0}, h2);
    add("h2-never-answers", Route{.neverAnswer = true}, {0, 0, 0}, h2);
    add("h2-header-1MiB", Route{.body = std::string(40, 'h'), .hugeHeaderBytes = 1 << 20},
        {0, 0, 0}, h2);
    add("h2-redirect-loop", Route{.redirectTo = "/h2-redirect-loop"}, {0, 0, 0}, h2);
    // No stream allowed for the first 2 s of the server's connections (its pages'
    // requests refused unprocessed, REFUSED_STREAM), then 256; and a GOAWAY that
    // took no stream on the first connection. Neither request was processed.
    add("h2-no-streams-at-first", Route{.body = page}, {2000, 2000, 2000},
        {.http2 = true, .firstMaxStreams = 0, .moreStreamsAfter = 2000ms});
    add("h2-goaway-first", Route{.body = page}, {2000, 2000, 2000},
        {.http2 = true, .goAwayFirst = true});
    // The connection allows no stream from right after its first answer, a redirect
    // to the same host, on: the requests after the redirects that libcurl hands to it
    // while it stands idle are held back unsent, and sent again on a new connection.
    kinds.push_back({"h2-no-streams-after-a-redirect",
                     Route{.redirectTo = "/h2-no-streams-after-a-redirect-page"},
                     {2000, 2000, 2000},
                     {{"/h2-no-streams-after-a-redirect-page", Route{.body = page}}},
                     false,
                     0,
                     Kind::Tls{.http2 = true, .heldConnections = 1, .holdAfterFirstAnswer = true}});
    return kinds;
}

std::vector<Kind> HostileKinds() {
    std::vector<Kind> kinds;
    // One byte every 2 s of a 200-byte body: never 30 s of silence, but 400 s
    // in all, so the 5-minute limit ends it.
    kinds.push_back(
        {"drip", Route{.body = std::string(200, 'd'), .dripInterval = 2000ms}, {0, 0, 0}});
    // No length, no end: the body passes 2^31 - 1 bytes within seconds.
    kinds.push_back({"endless", Route{.endless = true}, {0, 0, 0}});
    kinds.push_back(
        {"length-3e9", Route{.body = "x", .declaredLength = 3'000'000'000ull}, {0, 0, 0}});
    kinds.push_back({"length-2e31", Route{.body = "x", .declaredLength = 1ull << 31}, {0, 0, 0}});
    // 2^32 + 5: a length kept in 32 bits would read 5, the size of the body.
    kinds.push_back(
        {"length-2e32+5", Route{.body = "hello", .declaredLength = (1ull << 32) + 5}, {0, 0, 0}});
    // A stated length shorter than the body: the client takes what was stated.
    kinds.push_back(
        {"length-short", Route{.body = std::string(100, 's'), .declaredLength = 10}, {10, 10, 10}});
    // Longer than the body, and the server closes: a broken transfer.
    kinds.push_back(
        {"length-long", Route{.body = std::string(100, 'l'), .declaredLength = 1000}, {0, 0, 0}});
    kinds.push_back({"redirect-loop", Route{.redirectTo = "/redirect-loop"}, {0, 0, 0}});
    // Ten redirects are the most that are followed.
    {
        Kind ten{"redirect-ten", Route{.redirectTo = "/redirect-ten/1"}, {30, 30, 30}};
        for (int hop = 1; hop < 10; ++hop) {
            ten.more.push_back({"/redirect-ten/" + std::to_string(hop),
                                Route{.redirectTo = "/redirect-ten/" + std::to_string(hop + 1)}});
        }
        ten.more.push_back({"/redirect-ten/10", Route{.body = std::string(30, 't')}});
        kinds.push_back(std::move(ten));
    }
    {
        Kind eleven{"redirect-eleven", Route{.redirectTo = "/redirect-eleven/1"}, {0, 0, 0}};
        for (int hop = 1; hop < 11; ++hop) {
            eleven.more.push_back(
                {"/redirect-eleven/" + std::to_string(hop),
                 Route{.redirectTo = "/redirect-eleven/" + std::to_string(hop + 1)}});
        }
        eleven.more.push_back({"/redirect-eleven/11", Route{.body = std::string(30, 'e')}});
        kinds.push_back(std::move(eleven));
    }
    kinds.push_back(
        {"reset", Route{.body = std::string(100'000, 'r'), .resetAfter = 5000}, {0, 0, 0}});
    kinds.push_back({"status-404", Route{.status = 404, .body = "missing"}, {0, 0, 0}});
    kinds.push_back({"status-503", Route{.status = 503, .body = "busy"}, {0, 0, 0}});
    kinds.push_back(
        {"junk", Route{.raw = "\x01\x02\x03 this is no HTTP\r\n\r\n\xff\xfe"}, {0, 0, 0}});
    kinds.push_back({"never-answers", Route{.neverAnswer = true}, {0, 0, 0}});
    // The connection is never made, so the 60-s limit to connect ends it.
    kinds.push_back({"never-accepts", Route{}, {0, 0, 0}, {}, true});
    // A header line of 1 MiB is beyond what the client takes in; one of 60 KiB is not.
    kinds.push_back({"header-1MiB",
                     Route{.body = std::string(40, 'h'), .hugeHeaderBytes = 1 << 20},
                     {0, 0, 0}});
    kinds.push_back({"header-60KiB",
                     Route{.body = std::string(40, 'h'), .hugeHeaderBytes = 60 * 1024},
                     {40, 40, 40}});
    // Header fields and framing that contradict or make no sense. A negative
    // length and a header line without a colon are answers the client refuses.
    kinds.push_back({"charset-bogus",
                     Route{.headers = {{"Content-Type", "text/html; charset=\"x-\x01\xff-none\""}},
                           .body = std::string(50, 'c')},
                     {50, 50, 50}});
    kinds.push_back(
        {"chunked-and-length",
         Route{
             .body = std::string(100, 'k'), .length = Route::Length::Chunked, .declaredLength = 10},
         {100, 100, 10}});
    kinds.push_back({"length-negative",
                     Route{.raw = "HTTP/1.1 200 OK\r\nContent-Length: -1\r\nConnection: "
                                  "close\r\n\r\nabc"},
                     {0, 0, 0}});
    kinds.push_back({"header-no-colon",
                     Route{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nno colon here\r\n"
                                  "Connection: close\r\n\r\nhello"},
                     {0, 0, 0}});
    kinds.push_back({"status-absurd",
                     Route{.raw = "HTTP/1.1 99999999999 OK\r\nContent-Length: 5\r\n\r\nhello"},
                     {0, 0, 0}});
    for (Kind& kind : CodingKinds())
        kinds.push_back(std::move(kind));
    for (Kind& kind : TlsKinds())
        kinds.push_back(std::move(kind));
    return kinds;
}

// The well-behaved counterpart: as many pages, on as many addresses.
std::vector<Kind> WellBehavedKinds(std::size_t count) {
    std::vector<Kind> kinds;
    for (std::size_t i = 0; i < count; ++i) {
        kinds.push_back({"good-" + std::to_string(i),
                         Route{.body = std::string(2000, 'g')},
                         {2000, 2000, 2000}});
    }
    return kinds;
}

std::string AddressOf(std::size_t kind) {
    return "127.0.0." + std::to_string(20 + kind);
}

// A listener whose queue of connections is full and never taken: the system
// drops further connection attempts, which the client retries unanswered.
class NeverAccepts {
public:
    static constexpr const char* kAddress = "127.0.0.19";

    NeverAccepts() {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        ::inet_pton(AF_INET, kAddress, &where.sin_addr);
        socklen_t size = sizeof where;
        if (listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
            throw std::runtime_error("cannot listen on " + std::string(kAddress));
        }
        port_ = ntohs(where.sin_port);
        // A queue of length 0 is full with one connection; the second one waits unanswered.
        for (int i = 0; i < 2; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<const sockaddr*>(&where), sizeof where);
            fillers_.push_back(filler);
        }
        std::this_thread::sleep_for(200ms);
    }
    ~NeverAccepts() {
        for (const int fd : fillers_)
            ::close(fd);
        ::close(listener_);
    }
    NeverAccepts(const NeverAccepts&) = delete;
    NeverAccepts& operator=(const NeverAccepts&) = delete;

    std::string Url(const std::string& path) const {
        return "http://" + std::string(kAddress) + ":" + std::to_string(port_) + path;
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

struct Servers {
    testing::TestAuthority authority;
    // The plain kinds on one server; each TLS kind on a server of its own (by kind).
    std::unique_ptr<testing::LoopbackServer> loopback;
    std::vector<std::unique_ptr<testing::LoopbackServer>> tls;
    NeverAccepts neverAccepts;

    const testing::LoopbackServer& Of(std::size_t kind) const {
        return tls[kind] ? *tls[kind] : *loopback;
    }
};

std::unique_ptr<Servers> Serve(const std::vector<Kind>& kinds) {
    auto servers = std::make_unique<Servers>();
    std::vector<std::string> plain;
    servers->tls.resize(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const Kind& kind = kinds[i];
        if (!kind.tls) {
            plain.push_back(AddressOf(i));
            continue;
        }
        const Kind::Tls& tls = *kind.tls;
        servers->tls[i] = std::make_unique<testing::LoopbackServer>(
            testing::Tls{tls.handshake, servers->authority.Identity(tls.certificate), tls.http2,
                         tls.firstMaxStreams, tls.moreStreamsAfter, tls.goAwayFirst,
                         tls.heldConnections, tls.holdAfterFirstAnswer},
            std::vector<std::string>{AddressOf(i)});
    }
    if (plain.empty()) plain.push_back(AddressOf(kinds.size()));
    servers->loopback = std::make_unique<testing::LoopbackServer>(plain);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        auto& server = servers->tls[i] ? *servers->tls[i] : *servers->loopback;
        server.SetRoute("/" + kinds[i].name, kinds[i].route);
        for (const auto& [path, route] : kinds[i].more)
            server.SetRoute(path, route);
    }
    return servers;
}

struct Page {
    std::string name;
    std::string url;
    int mode;
    std::int64_t size;
};

std::vector<Page> Register(const Servers& servers, const std::vector<Kind>& kinds) {
    std::vector<Page> pages;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string path = "/" + kinds[i].name;
        const std::string url = kinds[i].neverAccepts ? servers.neverAccepts.Url(path)
                                                      : servers.Of(i).Url(path, AddressOf(i));
        for (int mode = 1; mode <= 3; ++mode) {
            pages.push_back({kinds[i].name + " " + std::to_string(mode), url, mode,
                             kinds[i].measures[static_cast<std::size_t>(mode - 1)]});
        }
    }
    return pages;
}

QByteArray SettingsFile(const std::vector<Page>& pages, bool endWhenNothingChanged) {
    std::vector<testing::StoredEntry> entries;
    for (const Page& page : pages) {
        entries.push_back({.name = QByteArray::fromStdString(page.name),
                           .url = QByteArray::fromStdString(page.url),
                           .mode = QByteArray::number(page.mode),
                           .size = QByteArray::number(static_cast<qlonglong>(page.size))});
    }
    return testing::ListSection(entries) +
           "[Past]\r\ncheck4=" + (endWhenNothingChanged ? "1" : "0") + "\r\n";
}

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// --- The whole program ---------------------------------------------------

struct WholeRun {
    testing::ChildEnd end;
    bool fileKept = false;
    bool everyPageAsked = false;
    std::size_t mostAtOnce =
        0;  // requests being answered at one moment, by the plain kinds' server
    std::size_t mostAtOnceSummed = 0;  // and the TLS kinds' servers' maxima added
    std::size_t mostAtOneHost = 0;
    double sampledMaxMiB = 0;
    std::vector<std::pair<double, double>> curve;  // (s, MiB) every 15 s
    std::uint64_t writtenBytes = 0;                // by the program, to files and pipes
};

bool EndedUncollected(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// The bytes a process wrote with write calls (files, pipes; not sockets' sends).
std::uint64_t BytesWritten(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "wchar:") return value;
    }
    return 0;
}

WholeRun RunWhole(const QString& program, const std::vector<Kind>& kinds) {
    const auto servers = Serve(kinds);
    const std::vector<Page> pages = Register(*servers, kinds);
    testing::TestServices folder;
    const QString copy = testing::CopyProgramInto(program, folder.FilePath(QString()));
    const QByteArray file = SettingsFile(pages, true);
    testing::WriteBytes(folder.IniPath(), file);

    WholeRun run;
    testing::ChildProcess child(copy, {}, {{"SSL_CERT_FILE", servers->authority.CaFile()}});
    // Long enough past the bar to tell a slow end from none at all.
    const double giveUp = kLongestDeadlineSeconds + kMarginSeconds + 90;
    double nextSample = 0;
    auto nextResident = SteadyClock::now() + 100ms;
    for (;;) {
        // What an ended child wrote can be read only until its end is collected.
        if (EndedUncollected(child.Pid())) {
            run.writtenBytes = BytesWritten(child.Pid());
            run.end = child.Wait(5000ms);
            break;
        }
        if (SteadyClock::now() >= nextResident) {
            nextResident += 100ms;
            run.end = child.Wait(0ms);
            const double resident = child.ResidentMiB();
            run.sampledMaxMiB = std::max(run.sampledMaxMiB, resident);
            if (run.end.wallSeconds >= nextSample) {
                run.curve.emplace_back(run.end.wallSeconds, resident);
                nextSample += 15;
            }
            if (run.end.wallSeconds > giveUp) {
                run.writtenBytes = BytesWritten(child.Pid());
                break;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    run.fileKept = testing::ReadBytes(folder.IniPath()) == file;
    run.everyPageAsked = true;
    // Each server counts only its own requests: the sum of their maxima bounds
    // the most at once from above, and the plain kinds' server, which the first
    // transfers of the register fill, counts exactly.
    run.mostAtOnce = servers->loopback->MaxConcurrent();
    run.mostAtOnceSummed = run.mostAtOnce;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const testing::LoopbackServer& server = servers->Of(i);
        // A handshake that fails is as far as such a page gets.
        const bool asked =
            kinds[i].neverAccepts ||
            (kinds[i].tls ? server.Handshakes() >= 1 : server.Requests("/" + kinds[i].name) >= 3);
        run.everyPageAsked = run.everyPageAsked && asked;
        run.mostAtOneHost = std::max(run.mostAtOneHost, server.MaxConcurrent(AddressOf(i)));
        if (kinds[i].tls) run.mostAtOnceSummed += server.MaxConcurrent();
    }
    return run;
}

void PrintWhole(const char* what, const WholeRun& run) {
    const testing::ChildEnd& end = run.end;
    // A run shorter than the first sample has no sampled figure.
    const std::string sampled =
        run.curve.empty() ? "-" : QByteArray::number(run.sampledMaxMiB, 'f', 1).toStdString();
    std::printf("%-13s %9.2f %9.2f %11.1f %13s  %s\n", what, end.wallSeconds, end.cpuSeconds,
                end.peakMiB, sampled.c_str(),
                !end.ended   ? "did not end"
                : end.exited ? (end.exitCode == 0 ? "exit 0" : "exit non-zero")
                             : "ended by a signal");
}

// The kinds of transfer coding alone: the program may write no more than
// 64 times what their pages sent (the bound of a decoded body).
bool DiskWrites(const QString& program, const std::vector<Kind>& hostile) {
    std::vector<Kind> coded;
    std::uint64_t sent = 0;
    for (const Kind& kind : hostile) {
        if (kind.coded == 0) continue;
        coded.push_back(kind);
        sent += 3 * kind.coded;  // one page in each mode
    }
    if (coded.empty()) return true;
    const WholeRun run = RunWhole(program, coded);
    constexpr double kMiB = 1 << 20;
    const double written = static_cast<double>(run.writtenBytes) / kMiB;
    const double bound = 64 * static_cast<double>(sent) / kMiB;
    std::printf(
        "\nDisk: the %zu pages of transfer codings alone (%zu kinds x 3 modes) sent %.2f MiB; "
        "the program wrote %.2f MiB (%.1f times), in %.2f s\n",
        coded.size() * 3, coded.size(), static_cast<double>(sent) / kMiB, written,
        written * kMiB / static_cast<double>(sent), run.end.wallSeconds);
    const bool ended = run.end.ended && run.end.exited && run.end.exitCode == 0;
    const bool within = ended && run.writtenBytes <= 64 * sent;
    std::printf("  %-72s %s\n", "ends by itself with exit 0 (every page measured as it must)",
                ended ? "met" : "MISSED");
    char text[128];
    std::snprintf(text, sizeof text, "wrote at most 64 times what the pages sent (%.2f MiB)",
                  bound);
    std::printf("  %-72s %s\n", text, within ? "met" : "MISSED");
    return ended && within;
}

bool WholeProgram(const QString& program, const std::vector<Kind>& hostile) {
    std::printf("Whole program: start, patrol and end of %s over %zu pages (%zu kinds x 3 modes)\n",
                qPrintable(program), hostile.size() * 3, hostile.size());
    std::fflush(stdout);
    const WholeRun good = RunWhole(program, WellBehavedKinds(hostile.size()));
    const WholeRun bad = RunWhole(program, hostile);
    std::printf("%-13s %9s %9s %11s %13s\n", "register", "wall (s)", "CPU (s)", "peak (MiB)",
                "sampled (MiB)");
    PrintWhole("well-behaved", good);
    PrintWhole("hostile", bad);
    std::printf("resident memory of the hostile run (s: MiB):");
    for (const auto& [seconds, mib] : bad.curve)
        std::printf(" %.0f: %.1f", seconds, mib);
    std::printf("; max sampled %.1f MiB\n", bad.sampledMaxMiB);

    const auto endedWell = [](const WholeRun& run) {
        return run.end.ended && run.end.exited && run.end.exitCode == 0;
    };
    bool met = true;
    const auto bar = [&met](bool ok, const char* text) {
        std::printf("  %-72s %s\n", text, ok ? "met" : "MISSED");
        met = met && ok;
    };
    bar(endedWell(good) && good.fileKept && good.everyPageAsked,
        "well-behaved: ends by itself, exit 0, settings file unchanged");
    bar(endedWell(bad), "hostile: ends by itself with exit 0 (every page measured as it must)");
    char text[128];
    std::snprintf(text, sizeof text, "hostile: within %.0f s + %.0f s", kLongestDeadlineSeconds,
                  kMarginSeconds);
    bar(bad.end.ended && bad.end.wallSeconds < kLongestDeadlineSeconds + kMarginSeconds, text);
    std::snprintf(text, sizeof text,
                  "hostile: peak within %.0f MiB of the well-behaved run (+%.1f)", kMemoryMarginMiB,
                  bad.end.peakMiB - good.end.peakMiB);
    bar(bad.end.ended && bad.end.peakMiB < good.end.peakMiB + kMemoryMarginMiB, text);
    bar(bad.fileKept, "hostile: settings file left byte for byte");
    bar(bad.everyPageAsked, "hostile: every page was asked for");
    std::snprintf(text, sizeof text,
                  "hostile: at most 32 transfers at once (%zu; %zu over all servers summed), 4 at "
                  "a host (%zu)",
                  bad.mostAtOnce, bad.mostAtOnceSummed, bad.mostAtOneHost);
    bar(bad.mostAtOnce <= 32 && bad.mostAtOneHost <= 4, text);
    if (!endedWell(bad)) {
        std::printf("  (run with --measure to see which pages measured otherwise)\n");
    }
    return DiskWrites(program, hostile) && met;
}

// --- In this process -----------------------------------------------------

frmDisp* ProgressWindow(bool visibleOnly) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* progress = qobject_cast<frmDisp*>(window);
        if (progress != nullptr && (!visibleOnly || progress->isVisible())) return progress;
    }
    return nullptr;
}

// The program's window on the doubles, with the real transfers.
class InProcessPatrol {
public:
    InProcessPatrol(const std::vector<Kind>& kinds, bool endWhenNothingChanged)
        : server_(Serve(kinds)),
          services_(doubles_.Get(http_)),
          ini_(doubles_.folder, doubles_.profile) {
        pages_ = Register(*server_, kinds);
        testing::WriteBytes(doubles_.IniPath(), SettingsFile(pages_, endWhenNothingChanged));
        form_ = std::make_unique<frmPagol>(services_, ini_);
    }
    ~InProcessPatrol() {
        form_.reset();
        while (frmDisp* left = ProgressWindow(false))
            delete left;
    }

    frmPagol& Form() { return *form_; }
    testing::TestServices& Doubles() { return doubles_; }
    const std::vector<Page>& Pages() const { return pages_; }

private:
    std::unique_ptr<Servers> server_;
    testing::TestServices doubles_;
    platform::CurlHttp http_{"Pagolin/hostile", {}, {server_->authority.CaFile(), {}}};
    platform::Services services_;
    settings::modIniFile ini_;
    std::vector<Page> pages_;
    std::unique_ptr<frmPagol> form_;
};

struct AbortRun {
    bool pressed = false;
    double seconds = 0;  // from the press until the patrol returned and its window was gone
    bool messageShown = false;
    bool windowGone = false;
    bool noOtherEnding = false;
};

AbortRun RunAbort(const std::vector<Kind>& kinds, std::chrono::milliseconds delay) {
    InProcessPatrol patrol(kinds, true);
    frmPagol& form = patrol.Form();
    AbortRun run;
    SteadyClock::time_point pressed;
    QTimer::singleShot(delay, &form, [&] {
        frmDisp* progress = ProgressWindow(true);
        if (progress == nullptr) return;
        run.pressed = true;
        pressed = SteadyClock::now();
        QTest::mouseClick(progress->Command1, Qt::LeftButton);
    });
    form.Start();
    // The window is closed now; it is deleted with the next deferred deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    run.windowGone = ProgressWindow(false) == nullptr;
    run.seconds = run.pressed ? SecondsSince(pressed) : 0;
    const testing::TestServices& doubles = patrol.Doubles();
    run.messageShown = doubles.messages.shown.contains(u"調査を中止しました"_s);
    run.noOtherEnding = doubles.exit.ends == 0;
    return run;
}

bool AbortButton(const std::vector<Kind>& hostile, int repeats,
                 const std::vector<std::chrono::milliseconds>& delays) {
    std::printf(
        "\nAbort button: in-process patrol over the %zu hostile pages on real transfers, "
        "\"調査中止\" pressed after a delay; %d runs each\n",
        hostile.size() * 3, repeats);
    std::printf("%10s  %s\n", "delay (s)", "press to patrol over, window gone (s)");
    double worst = 0;
    bool met = true;
    for (const auto delay : delays) {
        std::printf("%10.1f ", std::chrono::duration<double>(delay).count());
        for (int i = 0; i < repeats; ++i) {
            const AbortRun run = RunAbort(hostile, delay);
            const bool ok = run.pressed && run.messageShown && run.windowGone &&
                            run.noOtherEnding && run.seconds < kAbortBarSeconds;
            worst = std::max(worst, run.seconds);
            met = met && ok;
            std::printf(" %.3f%s", run.seconds,
                        !run.pressed         ? "(no progress window to press)"
                        : !run.messageShown  ? "(no message)"
                        : !run.windowGone    ? "(window left)"
                        : !run.noOtherEnding ? "(program ended)"
                                             : "");
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::printf("  max %.3f s; bar: < %.1f s every time, \"調査を中止しました\" shown: %s\n", worst,
                kAbortBarSeconds, met ? "met" : "MISSED");
    return met;
}

// Every page that measured otherwise than it must: those the results window lists,
// but for a failure ("×") where the page must measure 0, which is what it must do.
bool Measure(const std::vector<Kind>& hostile) {
    std::printf("Measuring the %zu hostile pages in this process (as the patrol does)\n",
                hostile.size() * 3);
    std::fflush(stdout);
    InProcessPatrol patrol(hostile, false);
    const auto start = SteadyClock::now();
    patrol.Form().Start();
    std::printf("patrol over in %.1f s\n", SecondsSince(start));
    const frmResult* results = patrol.Form().ResultsWindow();
    const int listed = results != nullptr ? results->ListView1->Count() : 0;
    int otherwise = 0;
    for (int n = 1; n <= listed; ++n) {
        const int row = results->ListView1->SubItem(n, 5).toInt();
        const Page& page = patrol.Pages()[static_cast<std::size_t>(row - 1)];
        const QString measured = results->ListView1->SubItem(n, 4);
        if (page.size == 0 && measured == u"×"_s) continue;
        ++otherwise;
        std::printf("  %-22s measured %s, must measure %lld\n", page.name.c_str(),
                    qPrintable(measured), static_cast<long long>(page.size));
    }
    std::printf("%d of %zu pages measured otherwise than they must\n", otherwise,
                patrol.Pages().size());
    return otherwise == 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: hostile_servers [--kind NAME]... (PATH-OF-Pagolin [--whole-only] | "
                 "--abort-only [--repeats N] [--delays MS,MS...] | --measure)\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QString program;
    bool wholeOnly = false;
    bool abortOnly = false;
    bool measure = false;
    int repeats = 3;
    std::vector<std::chrono::milliseconds> delays{200ms, 1000ms, 3000ms, 10000ms};
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--whole-only") {
            wholeOnly = true;
        } else if (argument == "--abort-only") {
            abortOnly = true;
        } else if (argument == "--measure") {
            measure = true;
        } else if (argument == "--repeats" && i + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--delays" && i + 1 < argc) {
            delays.clear();
            for (const QString& ms : QString::fromLatin1(argv[++i]).split(u',', Qt::SkipEmptyParts))
                delays.emplace_back(ms.toInt());
            if (delays.empty()) return Usage();
        } else if (argument == "--kind" && i + 1 < argc) {
            only.emplace_back(argv[++i]);
        } else if (!argument.starts_with("--") && program.isEmpty()) {
            program = QString::fromLocal8Bit(argv[i]);
        } else {
            return Usage();
        }
    }
    if (!abortOnly && !measure && program.isEmpty()) return Usage();

    std::vector<Kind> hostile = HostileKinds();
    if (!only.empty()) {
        std::erase_if(hostile, [&](const Kind& kind) {
            return std::find(only.begin(), only.end(), kind.name) == only.end();
        });
        if (hostile.empty()) return Usage();
    }

    std::printf("Kinds (what each must measure in modes 1, 2, 3):");
    for (const Kind& kind : hostile) {
        std::printf(
            " %s %lld/%lld/%lld;", kind.name.c_str(), static_cast<long long>(kind.measures[0]),
            static_cast<long long>(kind.measures[1]), static_cast<long long>(kind.measures[2]));
    }
    std::printf("\n\n");

    if (measure) return Measure(hostile) ? 0 : 1;
    bool met = true;
    if (!abortOnly) met = WholeProgram(program, hostile) && met;
    if (!wholeOnly) met = AbortButton(hostile, repeats, delays) && met;
    return met ? 0 : 1;
}

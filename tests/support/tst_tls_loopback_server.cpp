// The loopback server over TLS as libcurl meets it with verification on against the test
// authority: each kind of certificate, the handshake faults, every way of answering over
// HTTP/1.1 and over HTTP/2, keep-alive and the counts, redirects between http and https, and a
// stop that never waits on a client.
#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"

#include <QtTest>

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using testing::Certificate;
using testing::LoopbackServer;
using testing::Route;
using testing::TestAuthority;
using testing::Tls;

namespace {

using SteadyClock = std::chrono::steady_clock;

// What the client trusts: the test authority by its file or its hashed folder, or another
// authority altogether (by its file).
enum class Trust { AuthorityFile, AuthorityDirectory, AnotherAuthority };
// This is what the server is set up to offer. A client may still settle on HTTP/1.1 with an Http2
// server, as the last row of keep_alive_and_counts shows.
enum class Protocol { Http1, Http2 };

// The result serves as a row label and is also compared with what the server reports from
// Version(), so the spelling has to match the server's exactly.
const char* Name(Protocol protocol) {
    return protocol == Protocol::Http1 ? "HTTP/1.1" : "HTTP/2";
}

// The outcome of one request, filled in two stages: the curl callbacks add headers and body while
// the transfer runs, and Client::Finish sets the remaining members afterwards.
struct Fetched {
    CURLcode code = CURLE_OK;
    std::string error;
    long status = 0;
    long version = 0;  // CURLINFO_HTTP_VERSION
    // OpenSSL's result for the certificate chain; 0 is X509_V_OK.
    long verifyResult = 0;
    // New connections opened for this request; 0 means a kept one was reused.
    long connects = 0;
    long redirects = 0;
    std::vector<std::string> headers;  // of the last response, without the status line
    std::string body;
    std::chrono::milliseconds toFirstByte{0};  // from the request sent to the first byte back
    std::chrono::milliseconds spread{0};       // from the first byte back to the end

    // Compares the whole line, case included, so a line written the HTTP/1.1 way must go through
    // Http2Line before it is looked up in an HTTP/2 answer.
    bool Has(const std::string& line) const {
        return std::find(headers.begin(), headers.end(), line) != headers.end();
    }
    // Looks for a header by name alone and ignores case, so one spelling works for both protocols.
    // The colon is added to the name so that "Content" does not match "Content-Length: 15".
    bool HasHeader(std::string name) const {
        name += ':';
        return std::any_of(headers.begin(), headers.end(), [&](const std::string& line) {
            return line.size() >= name.size() &&
                   QByteArray::fromStdString(line.substr(0, name.size()))
                           .compare(name.c_str(), Qt::CaseInsensitive) == 0;
        });
    }
};

// One easy handle, kept between requests so its connections are kept alive.
class Client {
public:
    // Options set here hold for each later request on the handle; Prepare sets those that change
    // per request. curl is given the addresses of error_ and fetched_, so a Client must not be
    // moved once built. Tests that keep several hold them by unique_ptr.
    explicit Client(const TestAuthority& authority, Trust trust = Trust::AuthorityFile)
        : easy_(curl_easy_init()) {
        // Setting the option takes precedence over the proxy environment variables, which libcurl
        // would otherwise consult.
        curl_easy_setopt(easy_.get(), CURLOPT_PROXY, "");
        curl_easy_setopt(easy_.get(), CURLOPT_SSL_VERIFYPEER, 1L);
        // With 2 the certificate must also carry the host name of the URL. The "wrong host" row
        // depends on this check, since its chain is sound.
        curl_easy_setopt(easy_.get(), CURLOPT_SSL_VERIFYHOST, 2L);
        // libcurl can have a CA file and a CA folder built in as defaults. Each branch clears the
        // one it does not use, so that a request succeeds through the source under test and not
        // through the system's certificates.
        if (trust == Trust::AuthorityDirectory) {
            curl_easy_setopt(easy_.get(), CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(easy_.get(), CURLOPT_CAPATH, authority.CaDirectory().c_str());
        } else {
            curl_easy_setopt(easy_.get(), CURLOPT_CAINFO, authority.CaFile().c_str());
            curl_easy_setopt(easy_.get(), CURLOPT_CAPATH, nullptr);
        }
        // HTTP/2 is offered during the TLS handshake, with HTTP/1.1 as the fallback, and plain
        // http URLs use HTTP/1.1. The same client can therefore talk to every kind of server used
        // here.
        curl_easy_setopt(easy_.get(), CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
        // Limits the whole transfer, so that a server that never answers cannot hang the run.
        // Tests that need another limit set it again after construction.
        curl_easy_setopt(easy_.get(), CURLOPT_TIMEOUT_MS, 5000L);
        // curl keeps this pointer and writes a message there when a transfer fails; Finish copies
        // the text out.
        curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, OnBody);
    }

    // The handle stays owned by the Client. Callers use it to change options or to add it to a
    // multi handle.
    CURL* Easy() const { return easy_.get(); }

    // Sets the handle up for one request, performed by Get or by a multi handle.
    void Prepare(const std::string& url) {
        // The callbacks append, so whatever an earlier request left must go before the next one
        // starts.
        fetched_ = Fetched{};
        // libcurl need not write a message for each failure, so an old one could otherwise be
        // reported with a new error.
        error_[0] = '\0';
        curl_easy_setopt(easy_.get(), CURLOPT_URL, url.c_str());
        // Both callbacks get the address of the member, which stays valid after Finish has moved
        // the contents out.
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, &fetched_);
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, &fetched_);
    }

    // What the request prepared last got, once it ended with `code`.
    Fetched Finish(CURLcode code) {
        // The contents are moved out, so Finish gives a full result once per Prepare.
        Fetched fetched = std::move(fetched_);
        fetched.code = code;
        fetched.error = error_;
        // curl reports 0 here when no response status was received, which is how Expect::status
        // uses 0.
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &fetched.status);
        curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_VERSION, &fetched.version);
        curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &fetched.verifyResult);
        curl_easy_getinfo(easy_.get(), CURLINFO_NUM_CONNECTS, &fetched.connects);
        curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_COUNT, &fetched.redirects);
        // These times are in microseconds, each counted from the start of the transfer, so the
        // phases are found by subtraction.
        curl_off_t sent = 0, first = 0, total = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &sent);
        curl_easy_getinfo(easy_.get(), CURLINFO_STARTTRANSFER_TIME_T, &first);
        curl_easy_getinfo(easy_.get(), CURLINFO_TOTAL_TIME_T, &total);
        // For example, a request sent at 3000 and first answered at 204000 gives 201000 / 1000 =
        // 201 ms. The connection and the TLS handshake come before `sent` and so do not count
        // towards a route's delay.
        fetched.toFirstByte = std::chrono::milliseconds((first - sent) / 1000);
        fetched.spread = std::chrono::milliseconds((total - first) / 1000);
        return fetched;
    }

    Fetched Get(const std::string& url) {
        Prepare(url);
        // Finish runs after a failure too, so headers and body received before the error can still
        // be checked.
        return Finish(curl_easy_perform(easy_.get()));
    }

private:
    // curl calls this once for each complete header line, including status lines and the blank
    // line that ends the block.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* fetched = static_cast<Fetched*>(user);
        std::string line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // A new status line starts another response, for instance after a redirect. Dropping the
        // lines collected so far leaves those of the last response.
        if (line.starts_with("HTTP/")) {
            fetched->headers.clear();
        } else if (!line.empty()) {
            // The blank line that ends the header block has been stripped to nothing by now and is
            // not stored.
            fetched->headers.push_back(line);
        }
        // Any other count would make curl abort the transfer with a write error.
        return size * count;
    }

    // curl delivers a body in as many pieces as it likes, so each is appended. The length is
    // explicit because the data is not null-terminated and may hold zero bytes.
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
        static_cast<Fetched*>(user)->body.append(data, size * count);
        return size * count;
    }

    struct EasyFree {
        // This also closes the connections the handle kept alive for itself.
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    std::unique_ptr<CURL, EasyFree> easy_;
    Fetched fetched_;
    // curl requires a buffer of at least CURL_ERROR_SIZE bytes.
    char error_[CURL_ERROR_SIZE] = {};
};

// Builds the body expected from a route with generatedBytes, so it has to follow the server's own
// sequence: byte 0 is 'a', byte 25 is 'z' and byte 26 is 'a' again. A prefix of a longer pattern
// equals a shorter one, which the reset row uses.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

// A header line as HTTP/2 carries it: the name in lower case.
std::string Http2Line(std::string line) {
    // Without a colon, find gives npos and min turns that into the line's length, so the whole
    // line is lowered. In "Content-Length: 15" the colon is at 14, and the result is
    // "content-length: 15" with the value untouched.
    const auto colon = std::min(line.find(':'), line.size());
    // std::tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return line;
}

// Sets up a server that completes its handshake: the handshake member keeps its default, and tests
// of handshake faults build their Tls directly.
Tls ServerTls(const TestAuthority& authority, Protocol protocol,
              Certificate certificate = Certificate::Good) {
    return Tls{.identity = authority.Identity(certificate), .http2 = protocol == Protocol::Http2};
}

// Decides how answers() registers the route: at "/page", as the default, or not at all. The
// request goes to "/page" in each case, so NoRoute leads to the 404.
enum class Where { OwnRoute, DefaultRoute, NoRoute };

// What the client must get for one route; the members marked 2 stand in for their namesakes
// over HTTP/2 where it frames the answer otherwise, `present1` adds lines HTTP/1.1 alone has.
struct Expect {
    // The rows name these members with designated initializers, which C++ requires in declaration
    // order, so reordering the members breaks the table.
    CURLcode code = CURLE_OK;
    // Being optional, an unset value means "as over HTTP/1.1", while a set one may still be
    // CURLE_OK, status 0 or an empty body.
    std::optional<CURLcode> code2{};
    // With 0 the header checks are skipped as well, since there are no headers to look at.
    long status = 200;  // 0: no answer came
    std::optional<long> status2{};
    std::vector<std::string> present{};   // header lines, written as HTTP/1.1 sends them
    std::vector<std::string> present1{};  // only over HTTP/1.1
    std::string absent{};                 // a header name that must not be there
    std::string body{};
    std::optional<std::string> body2{};
    // Lower bounds for Fetched::toFirstByte and Fetched::spread; 0 leaves the time unchecked. No
    // upper bound is set, so a slow machine does not fail a row this way.
    std::chrono::milliseconds firstAfter = 0ms;
    std::chrono::milliseconds spread = 0ms;
    // Becomes the client's limit for the whole transfer. Rows that can only end by a timeout
    // shorten it to keep the run quick.
    std::chrono::milliseconds timeout = 5s;
    const char* method = "GET";
    Where where = Where::OwnRoute;
};

}  // namespace

// QTest::addColumn and QFETCH carry values of these types through Qt's meta-type system, which
// needs them declared. The macro specializes a Qt template, so it has to stand at global scope,
// after the anonymous namespace has closed.
Q_DECLARE_METATYPE(testing::Route)
Q_DECLARE_METATYPE(testing::Certificate)
Q_DECLARE_METATYPE(testing::Tls::Handshake)
Q_DECLARE_METATYPE(Expect)
Q_DECLARE_METATYPE(Trust)
Q_DECLARE_METATYPE(Protocol)
Q_DECLARE_METATYPE(CURLcode)

class TestTlsLoopbackServer : public QObject {
    Q_OBJECT

private slots:
    // This runs before the first test and so before any handle exists or any second thread starts;
    // the matching cleanup runs after the last test.
    void initTestCase() { QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void cleanupTestCase() { curl_global_cleanup(); }

    void certificates_verify_as_they_must_data() {
        QTest::addColumn<Certificate>("certificate");
        QTest::addColumn<Trust>("trust");
        QTest::addColumn<QString>("host");
        QTest::addColumn<CURLcode>("code");
        QTest::addColumn<long>("verifyResult");
        const CURLcode refused = CURLE_PEER_FAILED_VERIFICATION;

        QTest::newRow("good, authority by file")
            << Certificate::Good << Trust::AuthorityFile << "127.0.0.1" << CURLE_OK << 0L;
        // OpenSSL finds an authority in a folder by file names made from a hash of its subject, so
        // this row also checks that the test folder is laid out that way.
        QTest::newRow("good, authority by hashed folder")
            << Certificate::Good << Trust::AuthorityDirectory << "127.0.0.1" << CURLE_OK << 0L;
        QTest::newRow("good, by its host name")
            << Certificate::Good << Trust::AuthorityFile << "localhost" << CURLE_OK << 0L;
        QTest::newRow("good, but the authority not trusted")
            << Certificate::Good << Trust::AnotherAuthority << "127.0.0.1" << refused
            << long{X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY};
        // curl gives no chain result when the name fails (-1: not looked at); the next row
        // shows that the chain is sound.
        QTest::newRow("wrong host")
            << Certificate::WrongHost << Trust::AuthorityFile << "127.0.0.1" << refused << -1L;
        QTest::newRow("wrong host reached by its own name")
            << Certificate::WrongHost << Trust::AuthorityFile << TestAuthority::kOtherHost
            << CURLE_OK << 0L;
        QTest::newRow("expired") << Certificate::Expired << Trust::AuthorityFile << "127.0.0.1"
                                 << refused << long{X509_V_ERR_CERT_HAS_EXPIRED};
        QTest::newRow("not yet valid")
            << Certificate::NotYetValid << Trust::AuthorityFile << "127.0.0.1" << refused
            << long{X509_V_ERR_CERT_NOT_YET_VALID};
        QTest::newRow("self-signed")
            << Certificate::SelfSigned << Trust::AuthorityFile << "127.0.0.1" << refused
            << long{X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT};
    }

    void certificates_verify_as_they_must() {
        QFETCH(Certificate, certificate);
        QFETCH(Trust, trust);
        QFETCH(QString, host);
        QFETCH(CURLcode, code);
        QFETCH(long, verifyResult);
        const TestAuthority authority;
        LoopbackServer server(ServerTls(authority, Protocol::Http1, certificate));
        server.SetRoute("/page", Route{.body = "secret"});

        // A second authority with a CA file of its own. It did not sign the server's certificate,
        // so a client trusting it finds no issuer.
        const TestAuthority another;
        Client client(trust == Trust::AnotherAuthority ? another : authority, trust);
        // Stays null in rows that need no mapping; curl_slist_free_all accepts null.
        curl_slist* resolve = nullptr;
        if (host == TestAuthority::kOtherHost) {
            // curl expects HOST:PORT:ADDRESS. The port must be the server's, as the mapping
            // applies to that pair of host and port alone.
            const std::string entry =
                host.toStdString() + ":" + std::to_string(server.Port()) + ":127.0.0.1";
            resolve = curl_slist_append(resolve, entry.c_str());
            // curl does not copy the list, so it is freed after the request has ended.
            curl_easy_setopt(client.Easy(), CURLOPT_RESOLVE, resolve);
        }
        const std::string url =
            host == TestAuthority::kOtherHost
                ? "https://" + host.toStdString() + ":" + std::to_string(server.Port()) + "/page"
                : server.Url("/page", host.toStdString());
        const Fetched fetched = client.Get(url);
        curl_slist_free_all(resolve);

        QVERIFY2(fetched.code == code, fetched.error.c_str());
        // A negative value marks a row whose chain result is not compared.
        if (verifyResult >= 0) QCOMPARE(fetched.verifyResult, verifyResult);
        QCOMPARE(fetched.body, code == CURLE_OK ? std::string("secret") : std::string());
        // A client that refuses the certificate breaks off before it sends a request, so the
        // server must have counted none.
        QCOMPARE(server.Requests("/page"), std::size_t{code == CURLE_OK ? 1u : 0u});
        // The count is 1 for refused certificates too, so it must not be read as the number of
        // handshakes that succeeded.
        QCOMPARE(server.Handshakes(), std::size_t{1});
    }

    void handshake_faults_data() {
        QTest::addColumn<Tls::Handshake>("handshake");
        QTest::addColumn<CURLcode>("code");
        // Nothing but the client's own time limit ends this one; the other two fail as soon as the
        // server closes or sends its bytes.
        QTest::newRow("stops after the ClientHello")
            << Tls::Handshake::StallAfterHello << CURLE_OPERATION_TIMEDOUT;
        QTest::newRow("closes after the ClientHello")
            << Tls::Handshake::CloseAfterHello << CURLE_SSL_CONNECT_ERROR;
        QTest::newRow("answers with junk")
            << Tls::Handshake::JunkAfterHello << CURLE_SSL_CONNECT_ERROR;
    }

    void handshake_faults() {
        QFETCH(Tls::Handshake, handshake);
        QFETCH(CURLcode, code);
        const TestAuthority authority;
        // No identity is given: these handshakes break off before a certificate would be sent. One
        // that is to complete needs an identity, as the last test checks.
        LoopbackServer server(Tls{.handshake = handshake});
        server.SetDefaultRoute(Route{.body = "never seen"});
        Client client(authority);
        // Keeps the stalled row at half a second instead of the usual five.
        curl_easy_setopt(client.Easy(), CURLOPT_TIMEOUT_MS, 500L);

        const Fetched fetched = client.Get(server.Url("/page"));
        QVERIFY2(fetched.code == code, fetched.error.c_str());
        QCOMPARE(server.Handshakes(), std::size_t{1});
        QCOMPARE(server.TotalRequests(), std::size_t{0});
    }

    void answers_data() {
        QTest::addColumn<Protocol>("protocol");
        QTest::addColumn<Route>("route");
        QTest::addColumn<Expect>("expect");
        using Length = Route::Length;
        const std::string page = "<html>hi</html>";
        // The length is passed explicitly because the first byte is zero, at which a plain C
        // string would end.
        const std::string junk("\0\x01 not HTTP\r\n\r\n", 15);

        // Each case is run over both protocols. Some numbers are tight: "drips" has five bytes,
        // and five waits of 40 ms make 200, so a spread of 180 cannot be met by four waits, which
        // make 160. The delay row allows 10 ms below its 200. The "X-Padding: " prefix is 11
        // characters long, so 20'000 - 11 fills the header line to 20'000 in total.
        const std::vector<std::pair<const char*, std::pair<Route, Expect>>> cases = {
            {"body with its length and extra headers",
             {Route{.headers = {{"Content-Type", "text/html; charset=Shift_JIS"}}, .body = page},
              Expect{
                  .present = {"Content-Length: 15", "Content-Type: text/html; charset=Shift_JIS"},
                  .body = page}}},
            {"generated body in many pieces",
             {Route{.generatedBytes = 300'000},
              Expect{.present = {"Content-Length: 300000"}, .body = Pattern(300'000)}}},
            {"chunked",
             {Route{.generatedBytes = 200'000, .length = Length::Chunked},
              Expect{.present1 = {"Transfer-Encoding: chunked"},
                     .absent = "Content-Length",
                     .body = Pattern(200'000)}}},
            {"no length, ends at the close",
             {Route{.body = "until the close", .length = Length::None},
              Expect{.absent = "Content-Length", .body = "until the close"}}},
            // Over HTTP/2 the client finds the lie itself and gives up the whole answer.
            {"stated length beyond 2^32",
             {Route{.body = "abc", .declaredLength = 5'000'000'000},
              Expect{.code = CURLE_PARTIAL_FILE,
                     .code2 = CURLE_HTTP2_STREAM,
                     .status2 = 0,
                     .present = {"Content-Length: 5000000000"},
                     .body = "abc",
                     .body2 = ""}}},
            {"stated length shorter than the body",
             {Route{.body = "abcdef", .declaredLength = 2}, Expect{.code2 = CURLE_HTTP2_STREAM,
                                                                   .status2 = 0,
                                                                   .present = {"Content-Length: 2"},
                                                                   .body = "ab",
                                                                   .body2 = ""}}},
            {"delay",
             {Route{.body = "late", .delay = 200ms}, Expect{.body = "late", .firstAfter = 190ms}}},
            {"drip",
             {Route{.body = "drips", .dripInterval = 40ms},
              Expect{.body = "drips", .spread = 180ms}}},
            // More than the socket buffers hold, so the last bytes are still queued at the reset.
            // Beyond what the client's flow-control windows take at once.
            {"a large body",
             {Route{.generatedBytes = 40'000'000},
              Expect{.present = {"Content-Length: 40000000"}, .body = Pattern(40'000'000)}}},
            {"reset after K bytes",
             {Route{.generatedBytes = 40'000'000, .resetAfter = 12'000'000},
              Expect{.code = CURLE_RECV_ERROR,
                     .code2 = CURLE_HTTP2_STREAM,
                     .present = {"Content-Length: 40000000"},
                     .body = Pattern(12'000'000)}}},
            {"redirect",
             {Route{.redirectTo = "/elsewhere"},
              Expect{.status = 302, .present = {"Location: /elsewhere"}}}},
            {"redirect with its own 3xx",
             {Route{.status = 301, .redirectTo = "https://127.0.0.1:1/x"},
              Expect{.status = 301, .present = {"Location: https://127.0.0.1:1/x"}}}},
            {"never answers",
             {Route{.neverAnswer = true},
              Expect{.code = CURLE_OPERATION_TIMEDOUT, .status = 0, .timeout = 300ms}}},
            {"endless",
             {Route{.body = "again ", .endless = true}, Expect{.code = CURLE_OPERATION_TIMEDOUT,
                                                               .absent = "Content-Length",
                                                               .body = "again again ",
                                                               .timeout = 300ms}}},
            {"raw junk",
             {Route{.raw = junk},
              Expect{
                  .code = CURLE_UNSUPPORTED_PROTOCOL, .code2 = CURLE_PARTIAL_FILE, .status = 0}}},
            {"huge header",
             {Route{.body = "ok", .hugeHeaderBytes = 20'000},
              Expect{.present = {"X-Padding: " + std::string(20'000 - 11, 'x')}, .body = "ok"}}},
            {"another method",
             {Route{.body = "only GET"},
              Expect{.status = 405, .present = {"Allow: GET"}, .method = "POST"}}},
            {"unknown path",
             {Route{}, Expect{.status = 404, .body = "not found\n", .where = Where::NoRoute}}},
            {"default route",
             {Route{.body = "any page"}, Expect{.body = "any page", .where = Where::DefaultRoute}}},
        };
        for (const Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
            for (const auto& [name, routed] : cases) {
                // The protocol is part of the row name, which keeps the two runs of a case apart
                // in the results.
                QTest::addRow("%s over %s", name, Name(protocol))
                    << protocol << routed.first << routed.second;
            }
        }
    }

    void answers() {
        QFETCH(Protocol, protocol);
        QFETCH(Route, route);
        QFETCH(Expect, expect);
        const TestAuthority authority;
        LoopbackServer server(ServerTls(authority, protocol));
        // With Where::NoRoute neither call is made, and the server is left with nothing to serve.
        if (expect.where == Where::OwnRoute) server.SetRoute("/page", route);
        if (expect.where == Where::DefaultRoute) server.SetDefaultRoute(route);

        Client client(authority);
        curl_easy_setopt(client.Easy(), CURLOPT_TIMEOUT_MS,
                         static_cast<long>(expect.timeout.count()));
        if (std::string_view(expect.method) == "POST") {
            // Giving curl a request body also turns the request into a POST.
            curl_easy_setopt(client.Easy(), CURLOPT_POSTFIELDS, "x=1");
        }
        // The query is sent on purpose: the route and the counts below are looked up as "/page",
        // so the server has to leave the query out when matching.
        const Fetched fetched = client.Get(server.Url("/page?q=1"));

        const bool http2 = protocol == Protocol::Http2;
        const CURLcode code = http2 ? expect.code2.value_or(expect.code) : expect.code;
        QVERIFY2(fetched.code == code,
                 (std::to_string(fetched.code) + " " + fetched.error).c_str());
        // Holds for all rows: a request counts even if it ends in a 404, a 405, junk or no answer.
        QCOMPARE(server.Requests("/page"), std::size_t{1});
        QCOMPARE(server.Version("/page"), std::string(Name(protocol)));
        // After a failure curl may not have parsed a response, so its version is compared for
        // successful transfers; the server's view is checked in each row.
        if (code == CURLE_OK) {
            QCOMPARE(fetched.version,
                     http2 ? long{CURL_HTTP_VERSION_2_0} : long{CURL_HTTP_VERSION_1_1});
        }
        const long status = http2 ? expect.status2.value_or(expect.status) : expect.status;
        QCOMPARE(fetched.status, status);
        // Both header checks apply to a real response; without one, an "absent" check would pass
        // and prove nothing.
        if (status != 0) {
            std::vector<std::string> present = expect.present;
            if (!http2)
                present.insert(present.end(), expect.present1.begin(), expect.present1.end());
            for (const std::string& line : present) {
                // The message is cut to 80 characters because the padded header line is 20'000
                // long.
                QVERIFY2(fetched.Has(http2 ? Http2Line(line) : line), line.substr(0, 80).c_str());
            }
            if (!expect.absent.empty()) QVERIFY(!fetched.HasHeader(expect.absent));
        }
        const std::string body = http2 ? expect.body2.value_or(expect.body) : expect.body;
        if (route.endless) {
            // How many repeats arrive before the timeout varies from run to run, so just the
            // beginning is compared.
            QVERIFY(fetched.body.starts_with(body));
        } else if (http2 && route.resetAfter) {
            // A client may drop what it still holds of a stream that is reset.
            QVERIFY(!fetched.body.empty() && body.starts_with(fetched.body));
        } else {
            // Comparing sizes first gives a readable pair of numbers when a body of many megabytes
            // is cut short.
            QCOMPARE(fetched.body.size(), body.size());
            QCOMPARE(fetched.body, body);
        }
        if (expect.firstAfter > 0ms) {
            QVERIFY2(fetched.toFirstByte >= expect.firstAfter,
                     std::to_string(fetched.toFirstByte.count()).c_str());
        }
        if (expect.spread > 0ms) {
            QVERIFY2(fetched.spread >= expect.spread,
                     std::to_string(fetched.spread.count()).c_str());
        }
    }

    void keep_alive_and_counts_data() {
        QTest::addColumn<Protocol>("server");
        QTest::addColumn<long>("clientVersion");
        QTest::addColumn<QString>("version");
        QTest::newRow("HTTP/1.1 server")
            << Protocol::Http1 << long{CURL_HTTP_VERSION_2TLS} << "HTTP/1.1";
        QTest::newRow("HTTP/2 server")
            << Protocol::Http2 << long{CURL_HTTP_VERSION_2TLS} << "HTTP/2";
        // The client does not offer HTTP/2 in the handshake, so the server has to fall back to
        // HTTP/1.1 on the same port.
        QTest::newRow("HTTP/2 server, client of HTTP/1.1 only")
            << Protocol::Http2 << long{CURL_HTTP_VERSION_1_1} << "HTTP/1.1";
    }

    void keep_alive_and_counts() {
        QFETCH(Protocol, server);
        QFETCH(long, clientVersion);
        QFETCH(QString, version);
        const TestAuthority authority;
        LoopbackServer tls(ServerTls(authority, server));
        tls.SetRoute("/a", Route{.body = "first"});
        tls.SetDefaultRoute(Route{.body = "any"});

        Client client(authority);
        // Replaces the version set by the Client constructor; it has to happen before the first
        // request opens the connection.
        curl_easy_setopt(client.Easy(), CURLOPT_HTTP_VERSION, clientVersion);
        curl_easy_setopt(client.Easy(), CURLOPT_USERAGENT, "probe/2");
        // The second entry must reach the "/a" route despite its query, and the third has no route
        // of its own and gets the default.
        const std::vector<std::pair<std::string, std::string>> asked = {
            {"/a", "first"}, {"/a?x=1", "first"}, {"/other", "any"}};
        for (std::size_t i = 0; i < asked.size(); ++i) {
            const Fetched fetched = client.Get(tls.Url(asked[i].first));
            QCOMPARE(fetched.code, CURLE_OK);
            QCOMPARE(fetched.body, asked[i].second);
            // The first request opens the connection and the later ones reuse it, so the expected
            // values run 1, 0, 0. The single handshake checked below is the server's view of the
            // same thing.
            QCOMPARE(fetched.connects, i == 0 ? 1L : 0L);
        }
        QCOMPARE(tls.Requests("/a"), std::size_t{2});
        QCOMPARE(tls.Requests("/other"), std::size_t{1});
        QCOMPARE(tls.TotalRequests(), std::size_t{3});
        QCOMPARE(tls.Handshakes(), std::size_t{1});
        QCOMPARE(QString::fromStdString(tls.Version("/a")), version);
        const std::vector<std::string> headers = tls.RequestHeaders("/a");
        // HTTP/2 sends header names in lower case, and RequestHeaders gives them as they were
        // received.
        const std::string agent =
            version == "HTTP/2" ? "user-agent: probe/2" : "User-Agent: probe/2";
        QVERIFY(std::find(headers.begin(), headers.end(), agent) != headers.end());
    }

    // Streams multiplexed on one connection wait out their delays side by side, and count as
    // requests at once on their address.
    void http2_streams_run_at_once_and_are_counted_per_address() {
        const TestAuthority authority;
        LoopbackServer server(ServerTls(authority, Protocol::Http2), {"127.0.0.1", "127.0.0.2"});
        server.SetDefaultRoute(Route{.body = "slow", .delay = 300ms});

        struct MultiFree {
            void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
        };
        // Declared before the clients, so on an early return the easy handles are cleaned up
        // before the multi handle.
        const std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
        curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, long{CURLPIPE_MULTIPLEX});
        std::vector<std::unique_ptr<Client>> clients;
        // Three requests share one address and the fourth goes to the other, which should give two
        // connections, the first carrying three streams.
        for (const char* address : {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2"}) {
            auto& client = clients.emplace_back(std::make_unique<Client>(authority));
            client->Prepare(server.Url("/p", address));
            // All transfers start together, before any connection is up. With this option a
            // transfer waits to see whether a pending connection can be shared; without it, each
            // could open its own.
            curl_easy_setopt(client->Easy(), CURLOPT_PIPEWAIT, 1L);
            // Lets the loop that collects results get from curl's handle back to its Client.
            curl_easy_setopt(client->Easy(), CURLOPT_PRIVATE, client.get());
            curl_multi_add_handle(multi.get(), client->Easy());
        }
        // `running` starts at 1 just to enter the loop; curl_multi_perform then sets it to the
        // number of unfinished transfers. The poll sleeps until there is activity, for at most 100
        // ms.
        for (int running = 1; running > 0;) {
            QCOMPARE(curl_multi_perform(multi.get(), &running), CURLM_OK);
            if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        }
        long connects = 0;
        int done = 0;
        // The loop ends when curl has no more messages and returns null; `left` is there because
        // the call needs it.
        for (int left = 0; CURLMsg* message = curl_multi_info_read(multi.get(), &left);) {
            Client* client = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &client);
            const Fetched fetched = client->Finish(message->data.result);
            QVERIFY2(fetched.code == CURLE_OK, fetched.error.c_str());
            QCOMPARE(fetched.body, std::string("slow"));
            // A stream that joins an existing connection reports 0, so the three on the first
            // address add up to 1 and the one on the other adds 1.
            connects += fetched.connects;
            ++done;
        }
        for (const auto& client : clients) {
            curl_multi_remove_handle(multi.get(), client->Easy());
        }
        // Without this check, transfers that left no message would go unnoticed, as the checks
        // inside the loop would never run for them.
        QCOMPARE(done, 4);
        QCOMPARE(connects, 2L);
        QCOMPARE(server.Handshakes(), std::size_t{2});
        // The 300 ms delay keeps the requests open together, so each peak equals the number sent:
        // 3 and 1 by address, and 4 for the server as a whole.
        QCOMPARE(server.MaxConcurrent("127.0.0.1"), std::size_t{3});
        QCOMPARE(server.MaxConcurrent("127.0.0.2"), std::size_t{1});
        QCOMPARE(server.MaxConcurrent(), std::size_t{4});
    }

    void redirects_between_http_and_https() {
        const TestAuthority authority;
        LoopbackServer plain;
        LoopbackServer secure(ServerTls(authority, Protocol::Http2));
        // Both servers are built before the routes are set, because each redirect needs the other
        // server's URL. The path runs from http "/start" to https "/secure" and back to http
        // "/end".
        plain.SetRoute("/start", Route{.redirectTo = secure.Url("/secure")});
        secure.SetRoute("/secure", Route{.status = 301, .redirectTo = plain.Url("/end")});
        plain.SetRoute("/end", Route{.body = "back on http"});

        Client client(authority);
        curl_easy_setopt(client.Easy(), CURLOPT_FOLLOWLOCATION, 1L);
        // Limits the schemes a redirect may lead to, and must name both since the path crosses in
        // each direction.
        curl_easy_setopt(client.Easy(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        const Fetched fetched = client.Get(plain.Url("/start"));
        QVERIFY2(fetched.code == CURLE_OK, fetched.error.c_str());
        QCOMPARE(fetched.status, 200L);
        QCOMPARE(fetched.body, std::string("back on http"));
        // One hop for the 302 that a redirecting route gives by default and one for the explicit
        // 301. The status checked above belongs to the last response alone.
        QCOMPARE(fetched.redirects, 2L);
        QCOMPARE(secure.Requests("/secure"), std::size_t{1});
        QCOMPARE(secure.Version("/secure"), std::string("HTTP/2"));
        QCOMPARE(plain.Requests("/start"), std::size_t{1});
        QCOMPARE(plain.Requests("/end"), std::size_t{1});
    }

    void stopping_does_not_wait_for_tls_clients() {
        const TestAuthority authority;
        // Held by pointer so that the test can destroy the servers at a chosen moment and time it.
        auto http1 = std::make_unique<LoopbackServer>(ServerTls(authority, Protocol::Http1));
        auto http2 = std::make_unique<LoopbackServer>(ServerTls(authority, Protocol::Http2));
        auto stalled =
            std::make_unique<LoopbackServer>(Tls{.handshake = Tls::Handshake::StallAfterHello});
        for (LoopbackServer* server : {http1.get(), http2.get()}) {
            server->SetRoute("/drip", Route{.dripInterval = 20ms, .endless = true});
            server->SetRoute("/never", Route{.neverAnswer = true});
            server->SetRoute("/endless", Route{.endless = true});
        }
        // One URL for the stalled server and three for each of the other two, seven in all. They
        // are built now because the servers are gone by the time the failure messages use them.
        std::vector<std::string> urls = {stalled->Url("/any")};
        for (LoopbackServer* server : {http1.get(), http2.get()}) {
            for (const char* path : {"/drip", "/never", "/endless"}) {
                urls.push_back(server->Url(path));
            }
        }

        // The clients run on a thread of their own and stop reading once data comes, so the
        // servers end up blocked in sends as well as in waits; they read on to the end only
        // once the servers are gone.
        std::atomic<bool> resume{false};
        std::vector<std::unique_ptr<Client>> clients;
        for (std::size_t i = 0; i < urls.size(); ++i) {
            auto& client = clients.emplace_back(std::make_unique<Client>(authority));
            client->Prepare(urls[i]);
            // Far longer than the stop may take, so a client that does reach this limit was left
            // hanging by its server.
            curl_easy_setopt(client->Easy(), CURLOPT_TIMEOUT_MS, 10'000L);
            // The private pointer carries the index into `results` rather than an address; it is
            // turned back into a number when the transfer ends.
            curl_easy_setopt(client->Easy(), CURLOPT_PRIVATE, reinterpret_cast<void*>(i));
            // Replaces the body target set by Prepare, so it must come after that call. The
            // callback needs nothing but the flag.
            curl_easy_setopt(client->Easy(), CURLOPT_WRITEDATA, &resume);
            // curl_easy_setopt takes variable arguments, so the plus sign is needed to turn the
            // lambda into the function pointer curl expects.
            curl_easy_setopt(
                client->Easy(), CURLOPT_WRITEFUNCTION,
                +[](char*, std::size_t size, std::size_t count, void* resumed) {
                    // Pausing leaves the data with curl, which stops reading from the connection
                    // and delivers the same bytes again once the transfer is continued.
                    return static_cast<std::atomic<bool>*>(resumed)->load()
                               ? size * count
                               : std::size_t{CURL_WRITEFUNC_PAUSE};
                });
        }
        std::vector<CURLcode> results(urls.size(), CURLE_OK);
        // From here until join() the easy handles belong to this thread, since curl handles must
        // not be used from two threads at once. The main thread communicates through `resume`
        // alone and reads `results` after the join.
        std::thread loop([&] {
            CURLM* multi = curl_multi_init();
            for (const auto& client : clients) {
                curl_multi_add_handle(multi, client->Easy());
            }
            bool resumed = false;
            for (int running = 1; running > 0;) {
                curl_multi_perform(multi, &running);
                // The main thread just sets the flag; the handles are continued here, on the
                // thread that drives them, and once only.
                if (resume && !resumed) {
                    for (const auto& client : clients) {
                        curl_easy_pause(client->Easy(), CURLPAUSE_CONT);
                    }
                    resumed = true;
                }
                for (int left = 0; CURLMsg* message = curl_multi_info_read(multi, &left);) {
                    void* index = nullptr;
                    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &index);
                    // Each transfer writes to its own place, whatever order they end in.
                    results[reinterpret_cast<std::size_t>(index)] = message->data.result;
                }
                // The wait is capped at 20 ms because setting `resume` does not wake the poll; the
                // cap bounds how late the flag is noticed.
                if (running > 0) curl_multi_poll(multi, nullptr, 0, 20, nullptr);
            }
            for (const auto& client : clients) {
                curl_multi_remove_handle(multi, client->Easy());
            }
            curl_multi_cleanup(multi);
        });
        // Waits until every client has reached its server; stopping earlier would test servers
        // with nothing in progress.
        QTRY_COMPARE(stalled->Handshakes(), std::size_t{1});
        for (LoopbackServer* server : {http1.get(), http2.get()}) {
            QTRY_COMPARE(server->TotalRequests(), std::size_t{3});
        }
        // Gives the endless answers time to fill the socket buffers of the paused clients, so that
        // the servers are blocked in a send when they are stopped.
        QTest::qWait(200);

        const auto start = SteadyClock::now();
        // Destroying a server is what stops it, so these three lines are the time measured.
        http1.reset();
        http2.reset();
        stalled.reset();
        const auto took = SteadyClock::now() - start;
        // Set after the clock is read: had the clients resumed earlier, their reading could have
        // freed a blocked send and hidden a stop that waits for them.
        resume = true;
        loop.join();
        // The bound is well below the clients' 10 s limit, so a stop that waited for them to give
        // up would fail here.
        QVERIFY2(took < 500ms,
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())
                     .c_str());
        // Other errors are accepted, because a connection cut in mid-answer may end in several
        // ways. A timeout would mean that the client was never told its connection had ended.
        for (std::size_t i = 0; i < urls.size(); ++i) {
            QVERIFY2(results[i] != CURLE_OPERATION_TIMEDOUT,
                     (urls[i] + ": " + std::to_string(results[i])).c_str());
        }
    }

    void a_complete_handshake_needs_a_loadable_identity() {
        const TestAuthority authority;
        // An identity left out altogether is reported as invalid_argument, while files that are
        // named but cannot be used give runtime_error. In both cases it is the constructor that
        // throws, so no server exists afterwards.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, LoopbackServer(Tls{}));
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            LoopbackServer(Tls{.identity = {.certificateFile = authority.CaFile() + ".missing",
                                            .keyFile = authority.CaKeyFile()}}));
        // A key that is not the certificate's.
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            LoopbackServer(
                Tls{.identity = {.certificateFile = authority.CaFile(),
                                 .keyFile = authority.Identity(Certificate::Good).keyFile}}));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include has to follow
// because the Q_OBJECT class is defined in a .cpp file, not in a header.
QTEST_GUILESS_MAIN(TestTlsLoopbackServer)
#include "tst_tls_loopback_server.moc"

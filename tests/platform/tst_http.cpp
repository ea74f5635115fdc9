// Transfers against a server of the test's own on loopback addresses: what
// ends a transfer and how, streaming, the limits of a batch, cancelling.
#include "platform/Http.h"
#include "support/Codings.h"
#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using platform::CurlHttp;
using platform::HttpOutcome;
using testing::Coding;
using testing::LoopbackServer;
using testing::Route;

Q_DECLARE_METATYPE(HttpOutcome::End)
Q_DECLARE_METATYPE(HttpOutcome::Failure)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(testing::Route)

namespace {

// Collects what arrives.
class CollectingSink : public platform::HttpSink {
public:
    // Counting the calls lets a test see that one transfer reports one final response. A missing
    // Content-Type is stored as an empty string.
    void OnResponse(long finalStatus, const platform::HttpHeaders& headers) override {
        ++responses;
        status = finalStatus;
        contentType = std::string(headers.Value("content-type").value_or(""));
    }
    // The piece is kept before the answer is given, so a refusing sink still holds the bytes it
    // refused. Returning false is what ends the transfer.
    bool OnData(std::string_view bytes) override {
        body += bytes;
        ++pieces;
        return !refuse;
    }
    int responses = 0;
    long status = 0;
    std::string contentType;
    std::string body;
    int pieces = 0;
    bool refuse = false;
};

// A sink that takes the body as read too, or only so.
class ReadingSink final : public CollectingSink {
public:
    explicit ReadingSink(Body taken) : taken_(taken) {}
    Body Takes() const override { return taken_; }
    bool OnContent(std::string_view bytes) override {
        read += bytes;
        return true;
    }
    void OnContentLost() override { lost = true; }
    std::string read;  // AsSentAndRead: the body as read
    bool lost = false;

private:
    Body taken_;
};

// The longest of these limits, 3000 ms, stays well under the 5000 ms that the time-limit test
// allows, so a slow machine has 2000 ms to spare.
const platform::HttpTimeouts kShort{2000ms, 1000ms, 3000ms};

// One transfer, as the single commands run one: a batch of one.
HttpOutcome GetOne(CurlHttp& http, const std::string& url, platform::HttpSink& sink) {
    return http.GetAll({{url, &sink}}, {1, 1}, [](std::size_t, const HttpOutcome&) {}).front();
}

}  // namespace

class TestHttp : public QObject {
    Q_OBJECT

private slots:
    void a_page_is_fetched_as_sent() {
        LoopbackServer server;
        server.SetRoute("/page",
                        Route{.headers = {{"Content-Type", "text/html"}}, .body = "hello"});
        CurlHttp http("Pagolin/test");
        CollectingSink sink;
        const HttpOutcome outcome = GetOne(http, server.Url("/page"), sink);
        QCOMPARE(outcome.end, HttpOutcome::End::Complete);
        QCOMPARE(outcome.status, 200L);
        QCOMPARE(sink.body, std::string("hello"));
        QCOMPARE(sink.responses, 1);
        QCOMPARE(sink.contentType, std::string("text/html"));

        const std::vector<std::string> sent = server.RequestHeaders("/page");
        const auto has = [&](const char* prefix) {
            return std::any_of(sent.begin(), sent.end(), [&](const std::string& line) {
                return QByteArray::fromStdString(line).toLower().startsWith(prefix);
            });
        };
        QVERIFY(!has("accept-encoding"));  // sizes are those of the body as sent
        QVERIFY(std::find(sent.begin(), sent.end(), "User-Agent: Pagolin/test") != sent.end());
    }

    // A conditional request sends the validators of the last answer back; an
    // unchanged page answers 304 without a body, a changed one in full with new ones.
    void conditional_requests_send_the_validators_back() {
        LoopbackServer server;
        server.SetRoute("/page",
                        Route{.headers = {{"Last-Modified", "Fri, 01 Jan 2027 00:00:00 GMT"}},
                              .body = "hello",
                              .etag = "\"v1\""});
        CurlHttp http("Pagolin/test");
        const auto get = [&](const platform::HttpValidators& validators, CollectingSink& sink) {
            const std::vector<platform::Http::Job> jobs{{server.Url("/page"), &sink, validators}};
            return http.GetAll(jobs, {}, [](std::size_t, const HttpOutcome&) {}).front();
        };
        CollectingSink plain;
        const HttpOutcome first = get({}, plain);
        QCOMPARE(first.validators.etag, std::string("\"v1\""));
        QCOMPARE(first.validators.lastModified, std::string("Fri, 01 Jan 2027 00:00:00 GMT"));
        QVERIFY(!first.NotModified());

        CollectingSink again;
        const HttpOutcome second = get(first.validators, again);
        QVERIFY(second.NotModified());
        QCOMPARE(second.reason, std::string("Not Modified"));
        QVERIFY(again.body.empty());
        QVERIFY(second.validators.Empty());  // only a 200 gives them
        const std::vector<std::string> sent = server.RequestHeaders("/page");
        QVERIFY(std::find(sent.begin(), sent.end(), "If-None-Match: \"v1\"") != sent.end());
        QVERIFY(std::find(sent.begin(), sent.end(),
                          "If-Modified-Since: Fri, 01 Jan 2027 00:00:00 GMT") != sent.end());

        CollectingSink changed;
        const HttpOutcome third = get({"\"v0\"", ""}, changed);
        QCOMPARE(third.status, 200L);
        QCOMPARE(changed.body, std::string("hello"));
    }

    // A validator that would change the request (a line break, bytes beyond
    // ASCII) is neither kept nor sent.
    void validators_that_are_no_plain_header_value_are_not_sent() {
        LoopbackServer server;
        server.SetRoute("/page", Route{.body = "x"});
        CurlHttp http("Pagolin/test");
        CollectingSink sink;
        const std::vector<platform::Http::Job> jobs{
            {server.Url("/page"), &sink, {"\"a\"\r\nX-Injected: 1", "\xE6\x97\xA5"}}};
        QVERIFY(http.GetAll(jobs, {}, [](std::size_t, const HttpOutcome&) {}).front().Complete());
        for (const std::string& line : server.RequestHeaders("/page")) {
            QVERIFY2(!QByteArray::fromStdString(line).toLower().startsWith("if-"), line.c_str());
            QVERIFY2(!QByteArray::fromStdString(line).startsWith("X-Injected"), line.c_str());
        }
    }

    void retry_after_comes_with_the_failure_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("429") << 429;
        QTest::newRow("503") << 503;
    }

    void retry_after_comes_with_the_failure() {
        QFETCH(int, status);
        LoopbackServer server;
        server.SetRoute("/busy", Route{.status = status, .headers = {{"Retry-After", "120"}}});
        CurlHttp http("Pagolin/test");
        CollectingSink sink;
        const HttpOutcome outcome = GetOne(http, server.Url("/busy"), sink);
        QCOMPARE(outcome.end, HttpOutcome::End::ErrorStatus);
        QCOMPARE(outcome.retryAfter, std::string("120"));
        QVERIFY(sink.body.empty());
    }

    // What ended each transfer, and what the user is told of it: the kind of
    // failure, and the final response's status and reason phrase.
    void how_transfers_end_data() {
        using End = HttpOutcome::End;
        using Failure = HttpOutcome::Failure;
        // A value that starts with '/' is a route of the server; another value goes to Get as it
        // stands.
        QTest::addColumn<QString>("path");
        QTest::addColumn<End>("end");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<long>("status");
        QTest::addColumn<std::string>("reason");
        // An error status is an end of its own and not a failure: the exchange worked, so the
        // failure is None and the status and reason tell the rest.
        QTest::newRow("not found") << "/404" << End::ErrorStatus << QByteArray() << Failure::None
                                   << 404L << std::string("Not Found");
        QTest::newRow("server error") << "/500" << End::ErrorStatus << QByteArray() << Failure::None
                                      << 500L << std::string("Internal Server Error");
        // With neither a length nor chunks, the close of the connection is the regular end of an
        // HTTP body, so this counts as complete, unlike a body shorter than its declared length.
        QTest::newRow("no length, ends at close")
            << "/nolength" << End::Complete << QByteArray("until the end") << Failure::None << 200L
            << std::string("OK");
        QTest::newRow("chunked") << "/chunked" << End::Complete << QByteArray("in chunks")
                                 << Failure::None << 200L << std::string("OK");
        QTest::newRow("redirect chain") << "/hop1" << End::Complete << QByteArray("arrived")
                                        << Failure::None << 200L << std::string("OK");
        // The status and reason are those of the last redirect received, since no final page was
        // ever reached.
        QTest::newRow("redirect loop") << "/loop" << End::Failed << QByteArray()
                                       << Failure::TooManyRedirects << 302L << std::string("Found");
        QTest::newRow("redirect to ftp") << "/ftp" << End::Failed << QByteArray()
                                         << Failure::BadRedirect << 302L << std::string("Found");
        // The response's head had arrived before the break, so 200 and OK are kept although the
        // transfer failed. A status of 200 alone thus does not mean that the body is whole.
        QTest::newRow("reset in mid-body") << "/reset" << End::Failed << QByteArray()
                                           << Failure::Broken << 200L << std::string("OK");
        QTest::newRow("shorter than its length") << "/short" << End::Failed << QByteArray()
                                                 << Failure::Broken << 200L << std::string("OK");
        // 2^31 is 2,147,483,648 and the route declares 3,000,000,000 bytes. Only one byte is
        // really in the body, so the declared length alone must end the transfer.
        QTest::newRow("length beyond 2^31") << "/huge" << End::TooLarge << QByteArray()
                                            << Failure::TooLarge << 200L << std::string("OK");
        // Without a valid status line there is no response to report: the status stays 0 and the
        // reason empty.
        QTest::newRow("junk") << "/junk" << End::Failed << QByteArray() << Failure::BadResponse
                              << 0L << std::string();
        // The server's words reach the user: no control bytes, and not at any length.
        QTest::newRow("hostile reason phrase")
            << "/hostile" << End::ErrorStatus << QByteArray() << Failure::None << 404L
            << "Gone?[2J<b>" + std::string(64 - 11, 'r');
        QTest::newRow("not an address") << "no address" << End::Failed << QByteArray()
                                        << Failure::BadAddress << 0L << std::string();
    }

    void how_transfers_end() {
        QFETCH(QString, path);
        QFETCH(HttpOutcome::End, end);
        QFETCH(QByteArray, body);
        QFETCH(HttpOutcome::Failure, failure);
        QFETCH(long, status);
        QFETCH(std::string, reason);
        LoopbackServer server;
        server.SetRoute("/404", Route{.status = 404, .body = "missing"});
        server.SetRoute("/500", Route{.status = 500, .body = "broken"});
        server.SetRoute("/nolength", Route{.body = "until the end", .length = Route::Length::None});
        server.SetRoute("/chunked", Route{.body = "in chunks", .length = Route::Length::Chunked});
        server.SetRoute("/hop1", Route{.redirectTo = server.Url("/hop2")});
        server.SetRoute("/hop2", Route{.status = 301, .redirectTo = "/hop3"});
        server.SetRoute("/hop3", Route{.body = "arrived"});
        server.SetRoute("/loop", Route{.redirectTo = "/loop"});
        server.SetRoute("/reset", Route{.body = std::string(100000, 'r'), .resetAfter = 5000});
        server.SetRoute("/huge", Route{.body = "x", .declaredLength = 3'000'000'000ull});
        server.SetRoute("/junk", Route{.raw = "\x01\x02 this is no HTTP\r\n\r\n"});
        server.SetRoute("/ftp", Route{.redirectTo = "ftp://127.0.0.1/file"});
        server.SetRoute("/short", Route{.body = "short", .declaredLength = 500});
        server.SetRoute("/hostile",
                        Route{.raw = "HTTP/1.1 404 Gone\x1b[2J<b>" + std::string(100, 'r') +
                                     "\r\nContent-Length: 0\r\n\r\n"});

        CurlHttp http("Pagolin/test", kShort);
        CollectingSink sink;
        const std::string url =
            path.startsWith('/') ? server.Url(path.toStdString()) : path.toStdString();
        const HttpOutcome outcome = GetOne(http, url, sink);
        QCOMPARE(outcome.end, end);
        QCOMPARE(outcome.failure, failure);
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.reason, reason);
        if (end == HttpOutcome::End::Complete) QCOMPARE(QByteArray::fromStdString(sink.body), body);
        if (path == "/loop") QCOMPARE(server.Requests("/loop"), std::size_t{11});
    }

    void time_limits_end_slow_and_silent_servers_data() {
        using Failure = HttpOutcome::Failure;
        QTest::addColumn<QString>("path");
        QTest::addColumn<Failure>("failure");
        QTest::newRow("a drip that never ends") << "/drip" << Failure::TimedOut;
        QTest::newRow("accepted, never answered") << "/silent" << Failure::TimedOut;
        QTest::newRow("answers, then goes quiet") << "/stall" << Failure::TimedOut;
        // This row uses no route: the test turns "refused" into port 1 on the loopback address,
        // where no server is expected to listen. The refusal comes at once and must not be
        // reported as a time-out.
        QTest::newRow("nobody listens") << "refused" << Failure::ConnectionRefused;
    }

    void time_limits_end_slow_and_silent_servers() {
        QFETCH(QString, path);
        QFETCH(HttpOutcome::Failure, failure);
        LoopbackServer server;
        server.SetRoute("/drip", Route{.body = "d", .dripInterval = 100ms, .endless = true});
        server.SetRoute("/silent", Route{.neverAnswer = true});
        server.SetRoute("/stall", Route{.body = "x", .delay = 5000ms});
        CurlHttp http("Pagolin/test", kShort);
        CollectingSink sink;
        const std::string url =
            path == "refused" ? "http://127.0.0.1:1/" : server.Url(path.toStdString());
        QElapsedTimer timer;
        timer.start();
        const HttpOutcome outcome = GetOne(http, url, sink);
        QCOMPARE(outcome.end, HttpOutcome::End::Failed);
        QCOMPARE(outcome.failure, failure);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        if (path == "/drip")
            QVERIFY(sink.body.size() >= 5);  // data kept it alive until the deadline
    }

    // Failures before any response: the name, and the TLS handshake against the
    // system's store, which trusts none of the test's certificates.
    void what_ends_a_transfer_before_its_response_data() {
        using Failure = HttpOutcome::Failure;
        // A key into the map of TLS set-ups in the test. "name" has no entry there and so selects
        // the transfer that needs no server.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Failure>("failure");
        // A label longer than 63 characters cannot be asked for: no query leaves the machine.
        QTest::newRow("name not found") << "name" << Failure::NameNotResolved;
        QTest::newRow("expired certificate") << "expired" << Failure::CertificateNotVerified;
        QTest::newRow("self-signed certificate")
            << "self-signed" << Failure::CertificateNotVerified;
        QTest::newRow("certificate of another host")
            << "wrong host" << Failure::CertificateNotVerified;
        // The connection breaks before a certificate can be judged, so this is a handshake failure
        // and must stay distinct from a certificate that was refused.
        QTest::newRow("closed in the handshake") << "closed" << Failure::TlsHandshake;
        QTest::newRow("junk in the handshake") << "junk" << Failure::TlsHandshake;
        QTest::newRow("silent in the handshake") << "stalled" << Failure::TimedOut;
    }

    void what_ends_a_transfer_before_its_response() {
        QFETCH(QString, kind);
        QFETCH(HttpOutcome::Failure, failure);
        using testing::Certificate;
        using Handshake = testing::Tls::Handshake;
        const testing::TestAuthority authority;
        const std::map<QString, testing::Tls> servers{
            {"expired", {Handshake::Complete, authority.Identity(Certificate::Expired)}},
            {"self-signed", {Handshake::Complete, authority.Identity(Certificate::SelfSigned)}},
            {"wrong host", {Handshake::Complete, authority.Identity(Certificate::WrongHost)}},
            {"closed", {Handshake::CloseAfterHello}},
            {"junk", {Handshake::JunkAfterHello}},
            {"stalled", {Handshake::StallAfterHello}},
        };
        std::optional<LoopbackServer> server;
        std::string url = "http://" + std::string(64, 'n') + ".invalid/";
        if (const auto tls = servers.find(kind); tls != servers.end()) {
            server.emplace(tls->second);
            server->SetRoute("/page", Route{.body = "secret"});
            url = server->Url("/page");
        }
        CurlHttp http("Pagolin/test", kShort);
        CollectingSink sink;
        const HttpOutcome outcome = GetOne(http, url, sink);
        QCOMPARE(outcome.end, HttpOutcome::End::Failed);
        QCOMPARE(outcome.failure, failure);
        QCOMPARE(outcome.status, 0L);
        QVERIFY(sink.body.empty());
    }

    void a_refusing_sink_ends_the_transfer() {
        LoopbackServer server;
        server.SetRoute("/big", Route{.generatedBytes = 50'000'000});
        CurlHttp http("Pagolin/test");
        CollectingSink sink;
        sink.refuse = true;
        const HttpOutcome outcome = GetOne(http, server.Url("/big"), sink);
        QCOMPARE(outcome.end, HttpOutcome::End::Failed);
        QCOMPARE(outcome.failure, HttpOutcome::Failure::NotTaken);
        QVERIFY(sink.body.size() < 50'000'000);
    }

    // A transfer coding the server applies unasked is undone, within 64 times the
    // bytes received (and a read's worth of slack while they arrive): beyond it the
    // transfer ends, having passed on no more than that bound.
    void decoded_bodies_grow_at_most_64_fold_data() {
        QTest::addColumn<std::string>("codings");  // the Transfer-Encoding value
        QTest::addColumn<std::string>("body");     // as sent
        QTest::addColumn<HttpOutcome::End>("end");
        QTest::addColumn<std::string>("decoded");  // what a complete transfer passes on
        // 16 MiB of zeros, which each of the four codings packs far tighter than 64 to 1.
        constexpr std::uint64_t kBomb = 16 << 20;
        const auto tooLarge = HttpOutcome::End::TooLarge;
        std::string text;
        // The multiplication makes the numbers jump about, so the lines are not mere repeats and
        // shrink like ordinary text. A line has at least 23 bytes, so the loop ends before 9000
        // rounds and the product stays below 72 million, well within an int.
        for (int i = 0; text.size() < 200'000; ++i)
            text += "page " + std::to_string(i * 7919 % 100'003) + " of the register\n";
        // Each coding gets two rows, a bomb and ordinary text, so a bound that simply refused
        // every coded body would fail as well.
        for (const auto& [name, coding] :
             {std::pair{"gzip", Coding::Gzip}, std::pair{"deflate", Coding::Deflate},
              std::pair{"br", Coding::Brotli}, std::pair{"zstd", Coding::Zstd}}) {
            QTest::addRow("%s bomb", name)
                << std::string(name) << testing::EncodedZeros(coding, kBomb) << tooLarge
                << std::string();
            QTest::addRow("ordinary text in %s", name)
                << std::string(name) << testing::Encoded(coding, text) << HttpOutcome::End::Complete
                << text;
        }
        const std::string gzipBomb = testing::EncodedZeros(Coding::Gzip, kBomb);
        // The codings are listed in the order applied: gzip first, then the chunks around it. The
        // receiver has to undo them from the last to the first.
        QTest::newRow("gzip bomb, chunked")
            << std::string("gzip, chunked") << testing::Chunked(gzipBomb) << tooLarge
            << std::string();
        // The packed zeros are repetitive enough to shrink again, so even fewer bytes are received
        // for the same 16 MiB.
        QTest::newRow("gzip of a gzip bomb")
            << std::string("gzip, gzip") << testing::Encoded(Coding::Gzip, gzipBomb) << tooLarge
            << std::string();
        // 5000 zeros in 40 bytes: within the slack while arriving, beyond the bound at the end.
        QTest::newRow("a small body beyond 64-fold")
            << std::string("gzip") << testing::Encoded(Coding::Gzip, std::string(5000, '\0'))
            << tooLarge << std::string();
        // 1000 zeros in 29 bytes: 34-fold.
        QTest::newRow("a small body within 64-fold")
            << std::string("gzip") << testing::Encoded(Coding::Gzip, std::string(1000, '\0'))
            << HttpOutcome::End::Complete << std::string(1000, '\0');
        QTest::newRow("ordinary text in gzip, chunked")
            << std::string("gzip, chunked")
            << testing::Chunked(testing::Encoded(Coding::Gzip, text)) << HttpOutcome::End::Complete
            << text;
        // A coding that cannot be undone ends the transfer; the bytes are not handed on as if they
        // were the page.
        QTest::newRow("a coding libcurl does not know")
            << std::string("x-unheard-of") << std::string("abc") << HttpOutcome::End::Failed
            << std::string();
    }

    void decoded_bodies_grow_at_most_64_fold() {
        QFETCH(std::string, codings);
        QFETCH(std::string, body);
        QFETCH(HttpOutcome::End, end);
        QFETCH(std::string, decoded);
        LoopbackServer server;
        const bool chunked = codings.ends_with("chunked");
        server.SetRoute("/coded",
                        Route{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: " + codings + "\r\n" +
                                     (chunked ? "" : "Connection: close\r\n") + "\r\n" + body});
        CurlHttp http("Pagolin/test");
        CollectingSink sink;
        const HttpOutcome outcome = GetOne(http, server.Url("/coded"), sink);
        QCOMPARE(outcome.end, end);
        QVERIFY2(sink.body.size() <= 64 * (body.size() + 16 * 1024),
                 qPrintable(QString::number(sink.body.size())));
        if (end == HttpOutcome::End::Complete) QVERIFY(sink.body == decoded);
    }

    // The body's own coding is not asked for, so a coded body is passed on as sent.
    void a_content_coding_is_passed_on_as_sent() {
        const std::string bomb = testing::EncodedZeros(Coding::Gzip, 16 << 20);
        LoopbackServer server;
        server.SetRoute("/coded", Route{.headers = {{"Content-Encoding", "gzip"}}, .body = bomb});
        CurlHttp http("Pagolin/test");
        CollectingSink sink;
        QCOMPARE(GetOne(http, server.Url("/coded"), sink).end, HttpOutcome::End::Complete);
        QVERIFY(sink.body == bomb);
    }

    // A sink that reads the body takes it as a browser does, its content coding
    // undone though none was asked for (the request asks for identity alone);
    // one that takes it also as sent gets the bytes as they came besides.
    void a_content_coding_is_undone_for_a_sink_that_reads_data() {
        QTest::addColumn<std::string>("coding");  // the Content-Encoding value
        QTest::addColumn<std::string>("body");    // as sent
        QTest::addColumn<std::string>("read");
        std::string text;
        for (int i = 0; text.size() < 100'000; ++i)
            text += "町内会 お知らせ " + std::to_string(i * 7919 % 100'003) + "\n";
        const std::string gzip = testing::Encoded(Coding::Gzip, text);
        const std::string zlib = testing::Encoded(Coding::Deflate, text);
        for (const auto& [name, coded] :
             {std::pair{"gzip", gzip}, std::pair{"x-gzip", gzip}, std::pair{"GZip", gzip},
              std::pair{"deflate", zlib}, std::pair{"br", testing::Encoded(Coding::Brotli, text)},
              std::pair{"zstd", testing::Encoded(Coding::Zstd, text)}}) {
            QTest::addRow("%s", name) << std::string(name) << coded << text;
        }
        // zlib's stream without its two-byte header and four-byte trailer: raw deflate.
        QTest::newRow("deflate without the zlib wrapper")
            << std::string("deflate") << zlib.substr(2, zlib.size() - 6) << text;
        QTest::newRow("gzip, then br")
            << std::string("gzip, br") << testing::Encoded(Coding::Brotli, gzip) << text;
        QTest::newRow("identity") << std::string("identity") << text << text;
        // Nothing can be undone of a coding not known: it is read as sent.
        QTest::newRow("a coding not known") << std::string("gzip, x-unheard-of") << gzip << gzip;
    }

    void a_content_coding_is_undone_for_a_sink_that_reads() {
        QFETCH(std::string, coding);
        QFETCH(std::string, body);
        QFETCH(std::string, read);
        LoopbackServer server;
        server.SetRoute("/coded", Route{.headers = {{"Content-Encoding", coding}}, .body = body});
        CurlHttp http("Pagolin/test");
        ReadingSink reader(platform::HttpSink::Body::AsRead);
        QVERIFY(GetOne(http, server.Url("/coded"), reader).Complete());
        QVERIFY(reader.body == read);
        ReadingSink both(platform::HttpSink::Body::AsSentAndRead);
        QVERIFY(GetOne(http, server.Url("/coded"), both).Complete());
        QVERIFY(both.body == body);
        QVERIFY(both.read == read);
        QVERIFY(!both.lost);
        for (const std::string& line : server.RequestHeaders("/coded"))
            QVERIFY2(!QByteArray::fromStdString(line).toLower().startsWith("accept-encoding"),
                     line.c_str());
    }

    // Read, a body grows no more than a transfer coding may: beyond 64 times the
    // bytes received, or in no coding it names, it fails as read; as sent it is
    // still whole, and only its reading is lost.
    void a_body_read_keeps_the_bound_data() {
        QTest::addColumn<std::string>("coding");
        QTest::addColumn<std::string>("body");
        QTest::addColumn<HttpOutcome::Failure>("failure");  // read alone
        constexpr std::uint64_t kBomb = 16 << 20;
        for (const auto& [name, coding] :
             {std::pair{"gzip", Coding::Gzip}, std::pair{"deflate", Coding::Deflate},
              std::pair{"br", Coding::Brotli}, std::pair{"zstd", Coding::Zstd}}) {
            QTest::addRow("%s bomb", name)
                << std::string(name) << testing::EncodedZeros(coding, kBomb)
                << HttpOutcome::Failure::TooLarge;
        }
        QTest::newRow("a small body beyond 64-fold")
            << std::string("gzip") << testing::Encoded(Coding::Gzip, std::string(5000, '\0'))
            << HttpOutcome::Failure::TooLarge;
        QTest::newRow("gzip of a gzip bomb")
            << std::string("gzip, gzip")
            << testing::Encoded(Coding::Gzip, testing::EncodedZeros(Coding::Gzip, kBomb))
            << HttpOutcome::Failure::TooLarge;
        for (const char* name : {"gzip", "deflate", "br", "zstd"}) {
            QTest::addRow("not %s", name)
                << std::string(name) << std::string("<html>plain text, no coding at all</html>")
                << HttpOutcome::Failure::BadResponse;
        }
    }

    void a_body_read_keeps_the_bound() {
        QFETCH(std::string, coding);
        QFETCH(std::string, body);
        QFETCH(HttpOutcome::Failure, failure);
        LoopbackServer server;
        server.SetRoute("/coded", Route{.headers = {{"Content-Encoding", coding}}, .body = body});
        CurlHttp http("Pagolin/test");
        ReadingSink reader(platform::HttpSink::Body::AsRead);
        const HttpOutcome outcome = GetOne(http, server.Url("/coded"), reader);
        QCOMPARE(outcome.failure, failure);
        QCOMPARE(outcome.end, failure == HttpOutcome::Failure::TooLarge ? HttpOutcome::End::TooLarge
                                                                        : HttpOutcome::End::Failed);
        QVERIFY2(reader.body.size() <= 64 * (body.size() + 16 * 1024),
                 qPrintable(QString::number(reader.body.size())));
        ReadingSink both(platform::HttpSink::Body::AsSentAndRead);
        QVERIFY(GetOne(http, server.Url("/coded"), both).Complete());
        QVERIFY(both.body == body);
        QVERIFY(both.lost);
        QVERIFY(both.read.size() <= 64 * (body.size() + 16 * 1024));
    }

    void a_batch_keeps_its_limits_and_its_order() {
        std::vector<std::string> addresses;
        // Ten loopback addresses act as ten hosts, so the limit for each host can be told from the
        // limit for the batch.
        for (int host = 1; host <= 10; ++host)
            addresses.push_back("127.0.0." + std::to_string(host));
        LoopbackServer server(addresses);
        server.SetDefaultRoute(Route{.body = "page", .delay = 100ms});
        // Sized once and not grown afterwards: the jobs hold pointers to its elements, and a
        // reallocation would leave them dangling.
        std::vector<CollectingSink> sinks(100);
        std::vector<platform::Http::Job> jobs;
        // The remainder deals the hosts out in turn: jobs 0, 10, 20 and so on go to the first
        // address, which gives each host ten pages.
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            jobs.push_back(
                {server.Url("/p" + std::to_string(i), addresses[i % addresses.size()]), &sinks[i]});
        }
        CurlHttp http("Pagolin/test");
        std::vector<std::size_t> ended;
        const std::vector<HttpOutcome> outcomes =
            http.GetAll(jobs, {32, 4}, [&](std::size_t job, const HttpOutcome& outcome) {
                // A failed check here leaves only the callback, not the test, and the job is then
                // missing from the list; the outcomes are checked once more after the batch.
                QVERIFY(outcome.Complete());
                ended.push_back(job);
            });
        QCOMPARE(outcomes.size(), jobs.size());
        QVERIFY(std::all_of(outcomes.begin(), outcomes.end(),
                            [](const HttpOutcome& o) { return o.Complete(); }));
        QCOMPARE(ended.size(), jobs.size());
        // Jobs are reported as they end, in no fixed order. Sorting brings equal indices together,
        // so 100 entries without equal neighbours mean that each job was reported exactly once.
        std::sort(ended.begin(), ended.end());
        QVERIFY(std::adjacent_find(ended.begin(), ended.end()) == ended.end());
        // Compared for equality, as the batch must also fill its limit and not merely keep under
        // it.
        QCOMPARE(server.MaxConcurrent(), std::size_t{32});
        for (const std::string& address : addresses) {
            QVERIFY(server.MaxConcurrent(address) <= 4);
        }
        QVERIFY(std::all_of(sinks.begin(), sinks.end(),
                            [](const CollectingSink& s) { return s.body == "page"; }));
    }

    // Four slow pages fill their host; a page elsewhere redirects into it. The
    // redirect is counted under its own host, so it is not held back until the
    // slow ones end (when its own time limits would have run out).
    void a_redirect_into_a_full_host_is_not_held_back() {
        LoopbackServer server({"127.0.0.1", "127.0.0.2"});
        // Ten bytes at 200 ms each take about 2000 ms, long enough to keep the host full and still
        // inside the 3000 ms limit, so the slow pages complete too.
        server.SetRoute("/slow", Route{.body = std::string(10, 's'), .dripInterval = 200ms});
        server.SetRoute("/quick", Route{.body = "quick"});
        server.SetRoute("/hop", Route{.redirectTo = server.Url("/quick", "127.0.0.2")});
        std::vector<CollectingSink> sinks(5);
        std::vector<platform::Http::Job> jobs;
        for (std::size_t i = 0; i < 4; ++i)
            jobs.push_back({server.Url("/slow", "127.0.0.2"), &sinks[i]});
        // This job starts on the other host, which has room, and only its redirect leads to the
        // address where four transfers are already running.
        jobs.push_back({server.Url("/hop", "127.0.0.1"), &sinks[4]});
        CurlHttp http("Pagolin/test", kShort);
        const std::vector<HttpOutcome> outcomes =
            http.GetAll(jobs, {32, 4}, [](std::size_t, const HttpOutcome&) {});
        QCOMPARE(outcomes[4].end, HttpOutcome::End::Complete);
        QCOMPARE(sinks[4].body, std::string("quick"));
        for (std::size_t i = 0; i < 4; ++i)
            QCOMPARE(outcomes[i].end, HttpOutcome::End::Complete);
    }

    // The trust store is the system's unless SSL_CERT_FILE or SSL_CERT_DIR names
    // another, as for OpenSSL's own programs; an empty variable names none, and a
    // store that cannot be read trusts nothing (verification is never dropped).
    void the_trust_store_follows_ssl_cert_file_and_dir_data() {
        QTest::addColumn<QString>("file");  // "ca": the authority's file; "-": unset
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("verified");
        const QString unset = u"-"_s, ca = u"ca"_s, missing = u"/nonexistent/ca.pem"_s;
        QTest::newRow("neither: the system's store") << unset << unset << false;
        QTest::newRow("both empty: the system's store") << QString() << QString() << false;
        QTest::newRow("the authority's file") << ca << unset << true;
        QTest::newRow("the authority's folder") << unset << ca << true;
        QTest::newRow("a file that is not there") << missing << unset << false;
        QTest::newRow("a file that is not there, the folder given") << missing << ca << false;
    }
    void the_trust_store_follows_ssl_cert_file_and_dir() {
        QFETCH(QString, file);
        QFETCH(QString, directory);
        QFETCH(bool, verified);
        const testing::TestAuthority authority;
        const auto set = [](const char* name, const QString& value, const std::string& ca) {
            if (value == "-") {
                qunsetenv(name);
            } else {
                qputenv(name, value == "ca" ? QByteArray::fromStdString(ca) : value.toUtf8());
            }
        };
        const QByteArray savedFile = qgetenv("SSL_CERT_FILE");
        const QByteArray savedDirectory = qgetenv("SSL_CERT_DIR");
        set("SSL_CERT_FILE", file, authority.CaFile());
        set("SSL_CERT_DIR", directory, authority.CaDirectory());
        const platform::TrustStore trust = platform::TrustStore::FromEnvironment();
        set("SSL_CERT_FILE", savedFile.isNull() ? u"-"_s : QString::fromUtf8(savedFile), {});
        set("SSL_CERT_DIR", savedDirectory.isNull() ? u"-"_s : QString::fromUtf8(savedDirectory),
            {});

        LoopbackServer server(
            testing::Tls{.identity = authority.Identity(testing::Certificate::Good)});
        server.SetRoute("/page", Route{.body = "verified"});
        CurlHttp http("Pagolin/test", kShort, trust);
        CollectingSink sink;
        const HttpOutcome outcome = GetOne(http, server.Url("/page"), sink);
        QCOMPARE(outcome.end, verified ? HttpOutcome::End::Complete : HttpOutcome::End::Failed);
        QCOMPARE(sink.body, std::string(verified ? "verified" : ""));
        // Refused by verification, not by a fault of the connection (an unreadable
        // store refuses before connecting).
        if (!file.startsWith(u"/nonexistent")) QCOMPARE(server.Handshakes(), std::size_t{1});
    }

    // A batch keeps a connection for each host: the pages of an https host share
    // one HTTP/2 connection and one handshake, though the jobs take the hosts in
    // turn and more hosts than transfers at once.
    void https_transfers_keep_one_connection_for_each_host() {
        const testing::TestAuthority authority;
        std::vector<std::string> addresses;
        for (int host = 1; host <= 10; ++host)
            addresses.push_back("127.0.0." + std::to_string(host));
        LoopbackServer server(
            testing::Tls{.identity = authority.Identity(testing::Certificate::Good), .http2 = true},
            addresses);
        server.SetDefaultRoute(Route{.body = "page", .delay = 20ms});
        // 80 pages over ten hosts make eight for each host.
        std::vector<CollectingSink> sinks(80);
        std::vector<platform::Http::Job> jobs;
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            jobs.push_back(
                {server.Url("/p" + std::to_string(i), addresses[i % addresses.size()]), &sinks[i]});
        }
        // The authority's file is named directly, so this test does not depend on the environment.
        CurlHttp http("Pagolin/test", kShort, {authority.CaFile(), {}});
        const std::vector<HttpOutcome> outcomes =
            http.GetAll(jobs, {4, 4}, [](std::size_t, const HttpOutcome&) {});
        QVERIFY(std::all_of(outcomes.begin(), outcomes.end(),
                            [](const HttpOutcome& o) { return o.Complete(); }));
        // Ten handshakes for 80 pages: one for each address.
        QCOMPARE(server.Handshakes(), addresses.size());
        QCOMPARE(server.Version("/p0"), std::string("HTTP/2"));
        QVERIFY(server.MaxConcurrent() <= 4);
    }

    // Waiting for a host's first connection costs one connect time at most: a
    // server that stalls every handshake does not hold its pages one behind another.
    void pages_of_a_host_that_stalls_the_handshake_are_not_held_in_a_row() {
        LoopbackServer server(testing::Tls{testing::Tls::Handshake::StallAfterHello});
        std::vector<CollectingSink> sinks(4);
        std::vector<platform::Http::Job> jobs;
        for (std::size_t i = 0; i < sinks.size(); ++i)
            jobs.push_back({server.Url("/p" + std::to_string(i)), &sinks[i]});
        // The overall limit of 10,000 ms is far beyond the 3000 ms allowed below, so the pages
        // must be ended by the connect limit of 1000 ms and not by the total.
        CurlHttp http("Pagolin/test", {1000ms, 1000ms, 10'000ms}, {});
        QElapsedTimer timer;
        timer.start();
        const std::vector<HttpOutcome> outcomes =
            http.GetAll(jobs, {32, 4}, [](std::size_t, const HttpOutcome&) {});
        QVERIFY(std::all_of(outcomes.begin(), outcomes.end(), [](const HttpOutcome& o) {
            return o.end == HttpOutcome::End::Failed;
        }));
        // Each page makes an attempt of its own, so the failure of the first is not simply copied
        // to the others. One after another, the four attempts would take about 4000 ms.
        QCOMPARE(server.Handshakes(), std::size_t{4});
        // One connect time for the first, one for the other three together.
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }

    // Requests an HTTP/2 server refused or closed unprocessed are sent again on a
    // new connection, each page once complete. Its first SETTINGS allowing no
    // stream for longer than the silence limit: the requests are not ended
    // (libcurl's own five retries are over within milliseconds) but wait for a
    // stream. GOAWAY with last_stream_id 0 on a host's first connection: no
    // request on it was processed (RFC 9113 section 6.8).
    void requests_refused_unprocessed_are_sent_again_data() {
        QTest::addColumn<bool>("noStreamsAtFirst");
        QTest::addColumn<bool>("goAwayFirst");
        QTest::newRow("no stream allowed for 2.5 s") << true << false;
        QTest::newRow("GOAWAY before any stream") << false << true;
    }

    void requests_refused_unprocessed_are_sent_again() {
        QFETCH(bool, noStreamsAtFirst);
        QFETCH(bool, goAwayFirst);
        const testing::TestAuthority authority;
        testing::Tls tls{.identity = authority.Identity(testing::Certificate::Good),
                         .http2 = true,
                         .goAwayFirst = goAwayFirst};
        if (noStreamsAtFirst) {
            tls.firstMaxStreams = 0;
            tls.moreStreamsAfter = 2500ms;
        }
        LoopbackServer server(tls);
        server.SetDefaultRoute(Route{.body = "page"});
        std::vector<CollectingSink> sinks(4);
        std::vector<platform::Http::Job> jobs;
        for (std::size_t i = 0; i < sinks.size(); ++i)
            jobs.push_back({server.Url("/p" + std::to_string(i)), &sinks[i]});
        CurlHttp http("Pagolin/test", {10'000ms, 1000ms, 20'000ms}, {authority.CaFile(), {}});
        const std::vector<HttpOutcome> outcomes =
            http.GetAll(jobs, {32, 4}, [](std::size_t, const HttpOutcome&) {});
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            QVERIFY2(outcomes[i].Complete(), outcomes[i].detail.c_str());
            QCOMPARE(sinks[i].body, std::string("page"));
            QCOMPARE(server.Requests("/p" + std::to_string(i)), std::size_t{1});
        }
        QVERIFY(server.Handshakes() >= 2);
    }

    // A request held back unsent is not failed as silence: a connection that allows
    // no stream (from its first SETTINGS, or from right after its first answer) keeps
    // for ever what was handed to it, and only later connections allow streams. Every
    // page must come once, though the silence limit runs out while it waits: pages
    // that start after the first answer, and pages whose redirect leads back to the
    // held connection.
    void a_request_held_back_unsent_is_not_failed_as_silence_data() {
        QTest::addColumn<std::size_t>("held");
        QTest::addColumn<bool>("afterFirstAnswer");
        QTest::addColumn<std::size_t>("pages");
        QTest::addColumn<bool>("redirected");
        QTest::newRow("no stream on the first connection")
            << std::size_t{1} << false << std::size_t{8} << false;
        QTest::newRow("no stream after the first answer")
            << std::size_t{1} << true << std::size_t{8} << false;
        QTest::newRow("no stream after the first answer, twice")
            << std::size_t{2} << true << std::size_t{8} << false;
        QTest::newRow("no stream after the first answer, a redirect")
            << std::size_t{1} << true << std::size_t{1} << true;
        QTest::newRow("no stream after the first answer, three redirects")
            << std::size_t{1} << true << std::size_t{3} << true;
    }

    void a_request_held_back_unsent_is_not_failed_as_silence() {
        QFETCH(std::size_t, held);
        QFETCH(bool, afterFirstAnswer);
        QFETCH(std::size_t, pages);
        QFETCH(bool, redirected);
        const testing::TestAuthority authority;
        LoopbackServer server(
            testing::Tls{.identity = authority.Identity(testing::Certificate::Good),
                         .http2 = true,
                         .heldConnections = held,
                         .holdAfterFirstAnswer = afterFirstAnswer});
        server.SetDefaultRoute(Route{.body = "page", .delay = 50ms});
        std::vector<CollectingSink> sinks(pages);
        std::vector<platform::Http::Job> jobs;
        const auto target = [](std::size_t i) { return "/p" + std::to_string(i); };
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            std::string path = target(i);
            if (redirected) {
                path = "/to" + std::to_string(i);
                server.SetRoute(path, Route{.redirectTo = target(i)});
            }
            jobs.push_back({server.Url(path), &sinks[i]});
        }
        CurlHttp http("Pagolin/test", {10'000ms, 2000ms, 20'000ms}, {authority.CaFile(), {}});
        const std::vector<HttpOutcome> outcomes =
            http.GetAll(jobs, {32, 4}, [](std::size_t, const HttpOutcome&) {});
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            QVERIFY2(outcomes[i].Complete(), qPrintable(u"page %1: %2, asked %3 times"_s.arg(i)
                                                            .arg(outcomes[i].detail.c_str())
                                                            .arg(server.Requests(target(i)))));
            QCOMPARE(sinks[i].body, std::string("page"));
            QCOMPARE(server.Requests(target(i)), std::size_t{1});
        }
    }

    // A silent server is not taken for a held request but once: over HTTP/2 a request
    // silent before any of its answer is sent again on a new connection, and a server
    // silent there too fails it as silent. Over HTTP/1.1, or once an answer began,
    // the request surely left: the silence fails it at once.
    void a_silent_server_is_asked_again_only_over_http2_before_any_answer_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Route>("route");
        QTest::addColumn<std::size_t>("asked");
        const Route silent{.neverAnswer = true};
        const Route quietAfterHeaders{.body = "slow", .dripInterval = 5000ms};
        QTest::newRow("silent, HTTP/1.1") << "http" << silent << std::size_t{1};
        QTest::newRow("silent, HTTP/1.1 over TLS") << "tls" << silent << std::size_t{1};
        QTest::newRow("silent, HTTP/2") << "h2" << silent << std::size_t{2};
        QTest::newRow("headers, then silent, HTTP/2")
            << "h2" << quietAfterHeaders << std::size_t{1};
    }

    void a_silent_server_is_asked_again_only_over_http2_before_any_answer() {
        QFETCH(QString, kind);
        QFETCH(Route, route);
        QFETCH(std::size_t, asked);
        const testing::TestAuthority authority;
        std::optional<LoopbackServer> server;
        if (kind == u"http") {
            server.emplace();
        } else {
            server.emplace(testing::Tls{.identity = authority.Identity(testing::Certificate::Good),
                                        .http2 = kind == u"h2"});
        }
        server->SetRoute("/quiet", route);
        CurlHttp http("Pagolin/test", {10'000ms, 1000ms, 20'000ms}, {authority.CaFile(), {}});
        CollectingSink sink;
        const HttpOutcome outcome = GetOne(http, server->Url("/quiet"), sink);
        QCOMPARE(outcome.end, HttpOutcome::End::Failed);
        QCOMPARE(outcome.failure, HttpOutcome::Failure::TimedOut);
        QCOMPARE(server->Requests("/quiet"), asked);
        if (kind == u"h2") QCOMPARE(server->Version("/quiet"), std::string("HTTP/2"));
    }

    // A silent page's connection is kept while it carries another page's answer: that
    // answer comes whole, and the silent page is asked once more and fails as silent.
    void a_silent_page_leaves_its_neighbour_on_the_connection_whole() {
        const testing::TestAuthority authority;
        LoopbackServer server(testing::Tls{
            .identity = authority.Identity(testing::Certificate::Good), .http2 = true});
        server.SetRoute("/quiet", Route{.neverAnswer = true});
        server.SetRoute("/drip", Route{.body = std::string(25, 'd'), .dripInterval = 100ms});
        CollectingSink quiet;
        CollectingSink drip;
        CurlHttp http("Pagolin/test", {10'000ms, 1000ms, 20'000ms}, {authority.CaFile(), {}});
        const std::vector<HttpOutcome> outcomes =
            http.GetAll({{server.Url("/quiet"), &quiet}, {server.Url("/drip"), &drip}}, {32, 4},
                        [](std::size_t, const HttpOutcome&) {});
        QCOMPARE(outcomes[0].failure, HttpOutcome::Failure::TimedOut);
        QCOMPARE(server.Requests("/quiet"), std::size_t{2});
        QVERIFY2(outcomes[1].Complete(), outcomes[1].detail.c_str());
        QCOMPARE(drip.body, std::string(25, 'd'));
        QCOMPARE(server.Handshakes(), std::size_t{2});  // one more, for the silent page
    }

    // A server that closes every connection unanswered is asked a few times, not for ever.
    void a_request_closed_unanswered_is_sent_again_a_few_times_only() {
        const testing::TestAuthority authority;
        LoopbackServer server(testing::Tls{
            .identity = authority.Identity(testing::Certificate::Good), .http2 = true});
        server.SetRoute("/junk", Route{.raw = "\x01\x02 this is no HTTP/2\r\n\r\n"});
        CurlHttp http("Pagolin/test", {10'000ms, 1000ms, 20'000ms}, {authority.CaFile(), {}});
        CollectingSink sink;
        const HttpOutcome outcome = GetOne(http, server.Url("/junk"), sink);
        QCOMPARE(outcome.end, HttpOutcome::End::Failed);
        QCOMPARE(outcome.failure, HttpOutcome::Failure::Broken);
        // Once, and three times more.
        QCOMPARE(server.Handshakes(), std::size_t{4});
    }

    void the_event_loop_runs_and_cancel_ends_a_batch_at_once() {
        LoopbackServer server;
        server.SetRoute("/silent", Route{.neverAnswer = true});
        server.SetRoute("/quick", Route{.body = "q"});
        std::vector<CollectingSink> sinks(6);
        std::vector<platform::Http::Job> jobs;
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            // Only job 0 can finish by itself; the other five would stay open, so cancelling is
            // what ends them.
            jobs.push_back({server.Url(i == 0 ? "/quick" : "/silent"), &sinks[i]});
        }
        CurlHttp http("Pagolin/test");
        int ticks = 0;
        QTimer ticker;
        // The timer can only fire if GetAll serves the event loop while it waits. In the 300 ms
        // before the cancel about 15 ticks are due, and 5 are enough for the check.
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(20);
        QElapsedTimer timer;
        // Also delivered by the event loop inside GetAll, so Cancel is called while the batch is
        // running. The clock starts right before it and measures only the time from the cancel to
        // the return.
        QTimer::singleShot(300, this, [&] {
            timer.start();
            http.Cancel();
        });
        int endings = 0;
        const std::vector<HttpOutcome> outcomes =
            http.GetAll(jobs, {3, 3}, [&](std::size_t, const HttpOutcome&) { ++endings; });
        QVERIFY2(timer.elapsed() < 1000, "cancelling took a second or more");
        QVERIFY(ticks >= 5);  // the program's windows go on being served
        // Cancelled jobs are reported like finished ones, including those that had not been
        // started: six jobs give six endings.
        QCOMPARE(endings, 6);
        QCOMPARE(outcomes[0].end, HttpOutcome::End::Complete);
        for (std::size_t i = 1; i < outcomes.size(); ++i) {
            QCOMPARE(outcomes[i].end, HttpOutcome::End::Cancelled);
        }
        // The quick page and two silent ones fill the three places. When the quick one ends, a
        // third silent request takes its place, and the last two are never sent.
        QCOMPARE(server.Requests("/silent"), std::size_t{3});  // the limit held the others back
    }
};

// Runs the tests under a QCoreApplication: no display is needed, and there is still an event loop
// for the timers.
QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"

// The loopback server the network tests stand on: each way of answering as a raw client sees
// it, keep-alive, the concurrency figures, and a stop that never waits on a client.
#include "support/LoopbackServer.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Route;

namespace {

using SteadyClock = std::chrono::steady_clock;

// How a connection ended as the client saw it: Closed is an orderly end (recv gave 0), Reset is a
// poll or recv error other than EINTR, TimedOut is the client's own deadline. The order must match
// the names in toString, which indexes by value.
enum class End { Closed, Reset, TimedOut };

// QCOMPARE picks this overload up to print the names on a mismatch. It frees the returned text
// with delete[], so the name has to be copied by qstrdup and not returned directly.
char* toString(End end) {
    static const char* const names[] = {"Closed", "Reset", "TimedOut"};
    return qstrdup(names[static_cast<int>(end)]);
}

// Which route the test sets before the request. With NoRoute nothing is set, and the row's route
// column goes unused.
enum class Where { OwnRoute, DefaultRoute, NoRoute };

// What a client must see for one route.
struct Expect {
    int status = 200;                     // 0: not HTTP at all; `body` is then every byte received
    QByteArrayList present{};             // header lines that must be there, exactly
    QByteArray absent{};                  // a header name that must not be there
    QByteArray body{};                    // de-chunked when the answer is chunked
    End end = End::Closed;                // how the connection ended (the client asks for a close)
    std::chrono::milliseconds wait = 3s;  // the longest the client reads
    std::chrono::milliseconds firstAfter = 0ms;  // least time from request to first byte
    std::chrono::milliseconds spread = 0ms;      // least time from first to last byte
    Where where = Where::OwnRoute;
};

// A blocking client on a plain socket, so the test sees the bytes exactly as they were sent.
class Client {
public:
    // Failure does not throw: it is kept in connected_, which the tests check through Connected().
    Client(const char* address, std::uint16_t port)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &where.sin_addr);
        // connect is tried only on a valid descriptor.
        connected_ = fd_ >= 0 &&
                     ::connect(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The destructor closes the descriptor, so a copy would close the same number twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }

    bool Send(const QByteArray& bytes) {
        // Stamped before the first byte leaves, so the server's whole delay falls between sentAt
        // and firstAt.
        sentAt = SteadyClock::now();
        // send may take only part of the bytes, so the loop goes on from where the last call
        // stopped. MSG_NOSIGNAL makes a connection the server has already closed a plain false
        // here; otherwise SIGPIPE would end the test program.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t sent =
                ::send(fd_, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done),
                       MSG_NOSIGNAL);
            if (sent <= 0) return false;
            done += sent;
        }
        return true;
    }

    // Reads until the server closes or resets the connection, or `wait` passes.
    End ReadToEnd(std::chrono::milliseconds wait) {
        // One deadline for the whole read: a server that keeps dripping bytes cannot extend it.
        const auto deadline = SteadyClock::now() + wait;
        for (;;) {
            if (const std::optional<End> end = ReadSome(deadline)) return *end;
        }
    }

    // Reads until what arrived holds `needle`; false when the connection ended first.
    bool ReadUntil(const QByteArray& needle, std::chrono::milliseconds wait = 3s) {
        const auto deadline = SteadyClock::now() + wait;
        // The buffer is searched before any read, so bytes that came earlier count too. Nothing is
        // removed from it, and a timeout gives false just as a close does.
        while (!received.contains(needle)) {
            if (ReadSome(deadline)) return false;
        }
        return true;
    }

    // One read; how the connection ended when it did.
    std::optional<End> ReadSome(SteadyClock::time_point deadline) {
        // Rounded up, because poll takes whole milliseconds: with 0.4 ms left, rounding down would
        // give 0 and report a timeout too early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return End::TimedOut;
        pollfd in{fd_, POLLIN, 0};
        const int ready = ::poll(&in, 1, static_cast<int>(left.count()));
        if (ready == 0) return End::TimedOut;
        // An interrupted call yields no end, so the caller's loop tries again against the same
        // deadline.
        if (ready < 0) return errno == EINTR ? std::nullopt : std::optional(End::Reset);
        char chunk[64 * 1024];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got == 0) return End::Closed;
        if (got < 0) return errno == EINTR ? std::nullopt : std::optional(End::Reset);
        const auto now = SteadyClock::now();
        // An empty buffer marks the first byte. After NextAnswer has emptied the buffer, the next
        // bytes therefore set firstAt anew.
        if (received.isEmpty()) firstAt = now;
        lastAt = now;
        received.append(chunk, got);
        return std::nullopt;
    }

    // Everything read and not yet taken. ReadSome appends to it, NextAnswer removes whole answers
    // from its front, and the other readers leave it alone.
    QByteArray received;
    SteadyClock::time_point sentAt, firstAt, lastAt;

private:
    int fd_;
    bool connected_ = false;
};

// An answer cut at the blank line. The status line is not among the header lines, and headSize
// includes the blank line, so headSize plus the body's length is what the answer takes up in the
// buffer.
struct Answer {
    int status = 0;
    QByteArrayList lines;  // header lines
    qsizetype headSize = 0;
    QByteArray rest;  // everything after the head

    // The first header of that name, whatever its case, without the spaces around its value. A
    // missing header gives a null array, which the tests tell apart with isNull().
    QByteArray Value(const QByteArray& name) const {
        for (const QByteArray& line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0) {
                return line.mid(colon + 1).trimmed();
            }
        }
        return {};
    }
};

// Gives nothing while the blank line has not arrived, and also when the first line is not an
// HTTP/1.1 status line. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" the blank line is found at 21,
// headSize is 25 and rest is "hi".
std::optional<Answer> SplitHead(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) return std::nullopt;
    Answer answer;
    answer.lines = bytes.left(end).split('\n');
    for (QByteArray& line : answer.lines) {
        // The last line has lost its "\r" already, since the cut at end falls before it; the
        // others still carry theirs after the split at "\n".
        line.chop(line.endsWith('\r') ? 1 : 0);
    }
    const QByteArrayList statusLine = answer.lines.takeFirst().split(' ');
    if (statusLine.size() < 2 || statusLine[0] != "HTTP/1.1") return std::nullopt;
    answer.status = statusLine[1].toInt();
    answer.headSize = end + 4;
    answer.rest = bytes.mid(answer.headSize);
    return answer;
}

// The payload of a chunked body, if it is well formed and complete.
std::optional<QByteArray> Dechunk(const QByteArray& framed) {
    // For "5\r\nhello\r\n0\r\n\r\n": the size line ends at 1, the data starts at 3, its closing
    // "\r\n" is at 8, and the next size line starts at 10. There the size is 0, at becomes 13, and
    // 13 + 2 equals the 15 bytes received, so the body is complete.
    QByteArray body;
    for (qsizetype at = 0;;) {
        const qsizetype lineEnd = framed.indexOf("\r\n", at);
        if (lineEnd < 0) return std::nullopt;
        bool ok = false;
        // Sizes are hexadecimal. The whole line must be a number, so a chunk extension after the
        // size makes the body count as malformed.
        const qsizetype size = framed.mid(at, lineEnd - at).toLongLong(&ok, 16);
        if (!ok) return std::nullopt;
        at = lineEnd + 2;
        // This also catches a body that breaks off: with data missing, mid returns fewer than two
        // bytes and the comparison fails.
        if (framed.mid(at + size, 2) != "\r\n") return std::nullopt;
        // The zero chunk must be the very end: trailers or stray bytes after it are refused.
        if (size == 0) return at + 2 == framed.size() ? std::optional(body) : std::nullopt;
        body += framed.mid(at, size);
        at += size + 2;
    }
}

// The next answer on a kept-alive connection, framed by its Content-Length.
std::optional<Answer> NextAnswer(Client& client) {
    const auto deadline = SteadyClock::now() + 3s;
    for (;;) {
        // The buffer is tried before reading, because pipelined answers may arrive in one read and
        // the second would then already be here.
        if (std::optional<Answer> answer = SplitHead(client.received)) {
            // Without a Content-Length this is 0: the answer comes back with an empty rest, and
            // its body stays in the buffer.
            const qsizetype length = answer->Value("Content-Length").toLongLong();
            if (answer->rest.size() >= length) {
                answer->rest.truncate(length);
                // Takes out just this answer, so the buffer starts with the next one.
                client.received.remove(0, answer->headSize + length);
                return answer;
            }
        }
        if (client.ReadSome(deadline)) return std::nullopt;
    }
}

// The text a generated body must consist of: the alphabet over and over, so byte 25 is 'z' and
// byte 26 is 'a' again. A lost or repeated piece shifts the letters unless its length is a
// multiple of 26.
QByteArray Pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

long long Ms(SteadyClock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

// Needed for the two types to be columns of test data. The macro specializes a Qt template and so
// must stand outside any namespace.
Q_DECLARE_METATYPE(testing::Route)
Q_DECLARE_METATYPE(Expect)

class TestLoopbackServer : public QObject {
    Q_OBJECT

private slots:
    void answers_data() {
        QTest::addColumn<Route>("route");
        QTest::addColumn<Expect>("expect");
        using Length = Route::Length;
        const std::string page = "<html>hi</html>";
        // The length is given because the text begins with a zero byte, at which a plain C string
        // would end.
        const std::string junk("\0\x01 not HTTP\r\n\r\n", 15);
        const std::size_t huge = 200'000;

        QTest::newRow("body with its length and extra headers")
            << Route{.headers = {{"Content-Type", "text/html; charset=Shift_JIS"}}, .body = page}
            << Expect{
                   .present = {"Content-Length: 15", "Content-Type: text/html; charset=Shift_JIS"},
                   .body = QByteArray::fromStdString(page)};
        QTest::newRow("generated body in many pieces")
            << Route{.generatedBytes = 300'000}
            << Expect{.present = {"Content-Length: 300000"}, .body = Pattern(300'000)};
        QTest::newRow("chunked") << Route{.body = "hello, chunks", .length = Length::Chunked}
                                 << Expect{.present = {"Transfer-Encoding: chunked"},
                                           .absent = "Content-Length",
                                           .body = "hello, chunks"};
        QTest::newRow("chunked generated")
            << Route{.generatedBytes = 200'000, .length = Length::Chunked}
            << Expect{.present = {"Transfer-Encoding: chunked"}, .body = Pattern(200'000)};
        QTest::newRow("no length, ends at the close")
            << Route{.body = "until the close", .length = Length::None}
            << Expect{.absent = "Content-Length", .body = "until the close"};
        // 5,000,000,000 cut to 32 bits would be stated as 705,032,704, so the header line shows
        // whether the length stays whole.
        QTest::newRow("stated length beyond 2^32, connection closed after the short body")
            << Route{.body = "abc", .declaredLength = 5'000'000'000}
            << Expect{.present = {"Content-Length: 5000000000"}, .body = "abc"};
        // The client reads to the close and ignores the stated length, so it sees all six bytes.
        QTest::newRow("stated length shorter than the body")
            << Route{.body = "abcdef", .declaredLength = 2}
            << Expect{.present = {"Content-Length: 2"}, .body = "abcdef"};
        QTest::newRow("delay") << Route{.body = "late", .delay = 200ms}
                               << Expect{.body = "late", .firstAfter = 190ms};
        // The spread counts from the first byte of the head. Four gaps of 40 ms between five
        // letters make only 160 ms, so 180 ms also asks for a pause before the first letter.
        QTest::newRow("drip") << Route{.body = "drips", .dripInterval = 40ms}
                              << Expect{.body = "drips", .spread = 180ms};
        // More than the socket buffers hold, so the last bytes are still queued at the reset.
        QTest::newRow("reset after K bytes")
            << Route{.generatedBytes = 40'000'000, .resetAfter = 12'000'000}
            << Expect{.present = {"Content-Length: 40000000"},
                      .body = Pattern(12'000'000),
                      .end = End::Reset};
        QTest::newRow("redirect") << Route{.redirectTo = "/elsewhere"}
                                  << Expect{.status = 302, .present = {"Location: /elsewhere"}};
        QTest::newRow("redirect with its own 3xx")
            << Route{.status = 301, .redirectTo = "http://127.0.0.1:1/x"}
            << Expect{.status = 301, .present = {"Location: http://127.0.0.1:1/x"}};
        // This row always runs until its wait is over, hence a wait well below the default of 3 s.
        QTest::newRow("never answers") << Route{.neverAnswer = true}
                                       << Expect{.status = 0, .end = End::TimedOut, .wait = 300ms};
        QTest::newRow("raw junk") << Route{.raw = junk}
                                  << Expect{.status = 0, .body = QByteArray::fromStdString(junk)};
        // The size covers the header's name as well: "X-Padding: " is 11 characters, which leaves
        // 199,989 of padding.
        QTest::newRow("huge header")
            << Route{.body = "ok", .hugeHeaderBytes = huge}
            << Expect{.present = {"X-Padding: " + QByteArray(huge - 11, 'x')}, .body = "ok"};
        QTest::newRow("unknown path")
            << Route{} << Expect{.status = 404, .body = "not found\n", .where = Where::NoRoute};
        QTest::newRow("default route") << Route{.body = "any page"}
                                       << Expect{.body = "any page", .where = Where::DefaultRoute};
    }

    void answers() {
        QFETCH(Route, route);
        QFETCH(Expect, expect);
        // A new server for each row, so the request count starts at zero.
        LoopbackServer server;
        if (expect.where == Where::OwnRoute) server.SetRoute("/page", route);
        if (expect.where == Where::DefaultRoute) server.SetDefaultRoute(route);

        Client client("127.0.0.1", server.Port());
        QVERIFY(client.Connected());
        // The query must not matter: the route and the count below are both for plain "/page".
        // "Connection: close" makes the server end the connection, which ReadToEnd waits for.
        QVERIFY(
            client.Send("GET /page?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        QCOMPARE(client.ReadToEnd(expect.wait), expect.end);
        // The request counts even when no route matched or no answer was sent.
        QCOMPARE(server.Requests("/page"), std::size_t{1});
        if (expect.firstAfter > 0ms) {
            QVERIFY2(client.firstAt - client.sentAt >= expect.firstAfter,
                     QByteArray::number(Ms(client.firstAt - client.sentAt)));
        }
        if (expect.spread > 0ms) {
            QVERIFY2(client.lastAt - client.firstAt >= expect.spread,
                     QByteArray::number(Ms(client.lastAt - client.firstAt)));
        }
        // Junk or silence has no head to split, so the raw bytes are compared and the test ends
        // here.
        if (expect.status == 0) {
            QCOMPARE(client.received, expect.body);
            return;
        }

        const std::optional<Answer> answer = SplitHead(client.received);
        QVERIFY(answer);
        QCOMPARE(answer->status, expect.status);
        for (const QByteArray& line : expect.present) {
            // The line is cut in the message because the padding header is 200,000 characters
            // long.
            QVERIFY2(answer->lines.contains(line), line.left(80));
        }
        if (!expect.absent.isEmpty()) QVERIFY(answer->Value(expect.absent).isNull());
        if (answer->Value("Transfer-Encoding") == "chunked") {
            const std::optional<QByteArray> body = Dechunk(answer->rest);
            QVERIFY(body);
            // Sizes first: a wrong length then fails with two numbers instead of two long bodies.
            QCOMPARE(body->size(), expect.body.size());
            QCOMPARE(*body, expect.body);
        } else {
            QCOMPARE(answer->rest.size(), expect.body.size());
            QCOMPARE(answer->rest, expect.body);
        }
    }

    void keep_alive_serves_several_requests_on_one_connection() {
        LoopbackServer server;
        server.SetRoute("/a", Route{.body = "first"});
        server.SetDefaultRoute(Route{.body = "any"});
        Client client("127.0.0.1", server.Port());
        QVERIFY(client.Connected());

        // No Connection header: in HTTP/1.1 the connection then stays open.
        QVERIFY(client.Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
        std::optional<Answer> answer = NextAnswer(client);
        QVERIFY(answer);
        QCOMPARE(answer->rest, "first");
        QVERIFY(answer->Value("Connection").isNull());

        // Pipelined in one write: a request with a body to be skipped, then one asking to close.
        QVERIFY(
            client.Send("GET /a?x=1 HTTP/1.1\r\nHost: h\r\nUser-Agent: probe/2\r\n"
                        "Content-Length: 5\r\n\r\nhello"
                        "GET /other HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
        // If the five bytes of "hello" were not skipped, the next request would start with
        // "helloGET" and the answers below would not come.
        answer = NextAnswer(client);
        QVERIFY(answer);
        QCOMPARE(answer->rest, "first");
        answer = NextAnswer(client);
        QVERIFY(answer);
        QCOMPARE(answer->rest, "any");
        QCOMPARE(answer->Value("Connection"), "close");
        QCOMPARE(client.ReadToEnd(2s), End::Closed);
        // Both answers were taken out by their stated lengths, so anything left would be bytes the
        // server sent beyond them.
        QVERIFY(client.received.isEmpty());

        QCOMPARE(server.Requests("/a"), std::size_t{2});
        QCOMPARE(server.Requests("/other"), std::size_t{1});
        QCOMPARE(server.TotalRequests(), std::size_t{3});
        // Only the second request for /a carried this header.
        const std::vector<std::string> headers = server.RequestHeaders("/a");
        QVERIFY(std::find(headers.begin(), headers.end(), "User-Agent: probe/2") != headers.end());
    }

    void max_concurrent_is_counted_per_address() {
        LoopbackServer server({"127.0.0.1", "127.0.0.2"});
        // The delay keeps each request open long enough for all four to overlap.
        server.SetDefaultRoute(Route{.body = "slow", .delay = 300ms});
        const QByteArray request = "GET /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";

        std::vector<std::unique_ptr<Client>> clients;
        for (const char* address : {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2"}) {
            clients.push_back(std::make_unique<Client>(address, server.Port()));
            QVERIFY(clients.back()->Connected());
            QVERIFY(clients.back()->Send(request));
        }
        for (const auto& client : clients) {
            QCOMPARE(client->ReadToEnd(3s), End::Closed);
        }
        QCOMPARE(server.MaxConcurrent("127.0.0.1"), std::size_t{3});
        QCOMPARE(server.MaxConcurrent("127.0.0.2"), std::size_t{1});
        QCOMPARE(server.MaxConcurrent(), std::size_t{4});

        // One after the other never overlaps, and the other address saw nothing since.
        server.ResetFigures();
        // ReadToEnd returns at the close, before the next client connects.
        for (int i = 0; i < 2; ++i) {
            Client client("127.0.0.2", server.Port());
            QVERIFY(client.Send(request));
            QCOMPARE(client.ReadToEnd(3s), End::Closed);
        }
        QCOMPARE(server.MaxConcurrent("127.0.0.2"), std::size_t{1});
        QCOMPARE(server.MaxConcurrent("127.0.0.1"), std::size_t{0});
        QCOMPARE(server.TotalRequests(), std::size_t{2});
    }

    void stopping_does_not_wait_for_answers_in_flight() {
        auto server = std::make_unique<LoopbackServer>();
        server->SetRoute("/drip", Route{.dripInterval = 20ms, .endless = true});
        server->SetRoute("/never", Route{.neverAnswer = true});
        server->SetRoute("/endless", Route{.endless = true});

        Client drip("127.0.0.1", server->Port());
        Client never("127.0.0.1", server->Port());
        Client endless("127.0.0.1", server->Port());
        QVERIFY(drip.Send("GET /drip HTTP/1.1\r\nHost: h\r\n\r\n"));
        QVERIFY(never.Send("GET /never HTTP/1.1\r\nHost: h\r\n\r\n"));
        QVERIFY(endless.Send("GET /endless HTTP/1.1\r\nHost: h\r\n\r\n"));
        // The blank line and the first two letters show that the dripping answer is under way.
        QVERIFY(drip.ReadUntil("\r\n\r\nab"));
        QVERIFY(endless.ReadUntil("\r\n\r\n" + Pattern(100)));
        // This client gets no bytes to wait for, so the server's own count is the only sign that
        // the request has arrived.
        QTRY_COMPARE(server->Requests("/never"), std::size_t{1});
        // The endless client reads no more, so the server ends up blocked in a send.
        QTest::qWait(100);

        const auto start = SteadyClock::now();
        // The destructor does the stopping, so it is what the time limit measures.
        server.reset();
        QVERIFY2(SteadyClock::now() - start < 300ms,
                 QByteArray::number(Ms(SteadyClock::now() - start)));
        for (Client* client : {&drip, &never, &endless}) {
            // Closed and Reset are both fine; what matters is that no client is left with an open
            // connection.
            QVERIFY(client->ReadToEnd(2s) != End::TimedOut);
        }
    }

    void only_loopback_addresses_are_taken_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("any address") << QStringList{"0.0.0.0"};
        QTest::newRow("a private network") << QStringList{"192.168.1.10"};
        // Refused although it usually resolves to a loopback address: addresses must be given as
        // numbers.
        QTest::newRow("a name") << QStringList{"localhost"};
        QTest::newRow("one bad among good") << QStringList{"127.0.0.1", "10.0.0.1"};
        QTest::newRow("the same twice") << QStringList{"127.0.0.3", "127.0.0.3"};
        QTest::newRow("none") << QStringList{};
    }

    void only_loopback_addresses_are_taken() {
        QFETCH(QStringList, addresses);
        std::vector<std::string> texts;
        for (const QString& address : addresses) {
            texts.push_back(address.toStdString());
        }
        // One bad address is enough for the constructor to throw, as are a repeated address and an
        // empty list.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, LoopbackServer{texts});
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestLoopbackServer)
#include "tst_loopback_server.moc"

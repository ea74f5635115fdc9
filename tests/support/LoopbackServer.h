#pragma once

// A small HTTP/1.1 server inside the test process, on loopback addresses only,
// that answers each path the way a test tells it to, including badly: slowly,
// with lying lengths, with resets, with junk or not at all. It also counts
// what it was asked, so tests and benchmarks can check how a client behaved.
// Over TLS it serves the same routes, by HTTP/1.1 or HTTP/2, and can also fail
// the handshake itself.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing {

// What the server answers on one path. Every member has an initializer, so designated
// initializers (Route{.body = "x", .delay = 50ms}) stay quiet under -Wextra.
struct Route {
    int status = 200;
    // Extra header lines, sent as they are, e.g. {"Content-Type", "text/html; charset=Shift_JIS"}.
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    // When > 0: the body is this many bytes of 'a'..'z' over and over, made while sending, so
    // a body of gigabytes costs no memory. `body` is then not used.
    std::uint64_t generatedBytes = 0;
    // Content-Length; chunked; or neither, the body then ending where the server closes.
    enum class Length { Declared, Chunked, None } length = Length::Declared;
    // A Content-Length to state instead of the true one (short, long, beyond 2^31 or 2^32).
    // Stated whatever `length` is, so it can also contradict chunked framing. The
    // connection is closed after such an answer, since its framing cannot be trusted.
    std::optional<std::uint64_t> declaredLength{};
    // Wait before sending anything.
    std::chrono::milliseconds delay{0};
    // When > 0: the header goes out at once, then the body one byte per interval.
    std::chrono::milliseconds dripInterval{0};
    // A body that never ends: `body` repeated, or the generated pattern when `body` is empty.
    // Without `declaredLength` it has no Content-Length even when `length` is Declared.
    bool endless = false;
    // Reset the connection (TCP RST) after this many body bytes, or after the whole body when
    // it is shorter. The bytes before the reset reach the client first (unless it stops reading
    // for two seconds).
    std::optional<std::uint64_t> resetAfter{};
    // When set: answer 302 (or `status`, if that is 3xx) with this Location.
    std::string redirectTo{};
    // Read the request, then send nothing; hold the connection until the client closes it or
    // the server stops.
    bool neverAnswer = false;
    // When set: send these bytes as they are instead of any HTTP answer (after `delay`), then
    // close.
    std::string raw{};
    // When > 0: one extra header line ("X-Padding: xxx...") of this many bytes, CRLF not counted.
    std::size_t hugeHeaderBytes = 0;
    // When set (over HTTP/1.1): sent as the ETag, and a request whose If-None-Match is
    // exactly this gets "304 Not Modified" without a body.
    std::string etag{};
};

// Over HTTP/2 a route is answered as it is over HTTP/1.1, apart from what the protocol
// itself frames: header names go out in lower case, there is no chunked framing (Chunked and
// None both send no content-length) and no connection to close after a lying length (the
// client finds the lie by itself), `resetAfter` resets the stream (RST_STREAM) rather than
// the connection, and `raw` bytes go out in place of frames, after which the connection is
// closed.

// The PEM files a TLS server presents: its certificate (then any intermediates) and its key.
struct TlsIdentity {
    std::string certificateFile{};
    std::string keyFile{};
};

struct Tls {
    // How the server meets a client's handshake. The faults take the ClientHello (the first
    // TLS record) and then send nothing and hold the connection, close it, or send bytes
    // that are not TLS and close it. (First, so a list of addresses never reads as a Tls.)
    enum class Handshake { Complete, StallAfterHello, CloseAfterHello, JunkAfterHello };
    Handshake handshake = Handshake::Complete;
    // Needed only for a complete handshake.
    TlsIdentity identity{};
    // Offer HTTP/2 by ALPN ("h2"); a client that does not ask for it gets HTTP/1.1.
    bool http2 = false;
    // HTTP/2 only: a server that allows few streams (or none) for a while. Until
    // `moreStreamsAfter` has passed since its first HTTP/2 connection began (for ever when
    // 0), each connection's first SETTINGS say SETTINGS_MAX_CONCURRENT_STREAMS =
    // `firstMaxStreams`; then a second SETTINGS raises it to 256, as every SETTINGS do
    // afterwards (and always when it is not set). The library refuses a stream beyond the
    // limit (RST_STREAM with REFUSED_STREAM before the client acknowledged the SETTINGS,
    // GOAWAY with PROTOCOL_ERROR after).
    std::optional<std::uint32_t> firstMaxStreams{};
    std::chrono::milliseconds moreStreamsAfter{0};
    // HTTP/2 only: the server's first connection says GOAWAY (last_stream_id 0, NO_ERROR)
    // right after its SETTINGS, processes no request and closes; later ones serve.
    bool goAwayFirst = false;
    // HTTP/2 only: the server's first `heldConnections` connections end up allowing no
    // stream, for ever: at once (their first SETTINGS say SETTINGS_MAX_CONCURRENT_STREAMS = 0)
    // or, with `holdAfterFirstAnswer`, by a second SETTINGS right after their first answer
    // went out. Later connections allow 256.
    std::size_t heldConnections = 0;
    bool holdAfterFirstAnswer = false;
};

// Serves GET over HTTP/1.1 with keep-alive, a thread per connection; over TLS, by HTTP/2 when
// the server offers it and the client asks for it, all streams of a connection on its thread.
// Other methods get 405.
// Every wait in it (delays, drips, idle keep-alive connections, sends to a client that stopped
// reading) ends at once when the server stops, so the destructor never hangs.
class LoopbackServer {
public:
    // Listens on each of the given addresses, all on one port (0: one the system finds free on
    // every address). Throws std::invalid_argument for an address outside 127.0.0.0/8 or given
    // twice, std::system_error when it cannot listen.
    explicit LoopbackServer(std::vector<std::string> addresses = {"127.0.0.1"},
                            std::uint16_t port = 0);
    // The same over TLS. Also throws std::invalid_argument when a complete handshake is asked
    // for without an identity, std::runtime_error when OpenSSL cannot load it.
    explicit LoopbackServer(Tls tls, std::vector<std::string> addresses = {"127.0.0.1"},
                            std::uint16_t port = 0);
    // Closes the listeners and every connection and joins all threads.
    ~LoopbackServer();

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const;
    // "http://127.0.0.1:PORT/path" ("https://" over TLS); a missing leading '/' is added. The
    // address need not be one listened on (a refused connection is a case too), but must be in
    // 127.0.0.0/8 or be "localhost", else std::invalid_argument.
    std::string Url(const std::string& path, const std::string& address = "127.0.0.1") const;

    // Paths are matched without the query. Unknown paths answer 404 unless a default route is
    // set. Both may be changed while clients are being served; a request uses the route that
    // was set when it arrived.
    void SetRoute(const std::string& path, Route route);
    void SetDefaultRoute(Route route);

    // Requests received for a path (query left out), whatever was answered.
    std::size_t Requests(const std::string& path) const;
    std::size_t TotalRequests() const;
    // The bytes of bodies sent over HTTP/1.1, framing left out.
    std::uint64_t BodyBytesSent() const;
    // The most requests being answered at one moment (from the request's arrival until its
    // answer is fully sent or the connection broke), over all addresses or on one (0 for an
    // address not listened on).
    std::size_t MaxConcurrent() const;
    std::size_t MaxConcurrent(const std::string& address) const;
    // The header lines, without the request line, of the last request for that path. Over
    // HTTP/2 they are "name: value" as the client sent them (lower case), without the
    // pseudo-headers.
    std::vector<std::string> RequestHeaders(const std::string& path) const;
    // "HTTP/1.0", "HTTP/1.1" or "HTTP/2": how the last request for that path came; empty when
    // none came.
    std::string Version(const std::string& path) const;
    // ClientHellos received (TLS only): handshakes begun, whether or not they completed.
    std::size_t Handshakes() const;
    // Forgets counts, header lines and versions; the maxima restart from the requests in
    // progress.
    void ResetFigures();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace testing

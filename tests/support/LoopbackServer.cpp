#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

namespace testing {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Request heads beyond this are refused rather than buffered without end.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// Small answers go out in one send; larger bodies are written piece by piece.
constexpr std::size_t kPiece = 64 * 1024;
// A reset waits this long at most for the client to take what was already sent.
constexpr auto kResetDrainLimit = std::chrono::seconds(2);
// After a close the client gets this long to finish sending before its socket is dropped.
constexpr auto kLingerLimit = std::chrono::seconds(1);

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

bool ParseLoopback(const std::string& text, in_addr& address) {
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

in_addr LoopbackOrThrow(const std::string& text) {
    in_addr address{};
    if (!ParseLoopback(text, address)) {
        throw std::invalid_argument("not a loopback address: " + text);
    }
    return address;
}

std::string NormalPath(const std::string& path) {
    return (!path.empty() && path.front() == '/') ? path : "/" + path;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether a comma-separated header value such as "keep-alive, Upgrade" holds the token.
bool HasToken(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (EqualNoCase(Trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

const char* Reason(int status) {
    static constexpr std::pair<int, const char*> kReasons[] = {
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {410, "Gone"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    for (const auto& [code, text] : kReasons) {
        if (code == status) return text;
    }
    return "Status";
}

// 'a'..'z' over and over; a piece starting at any offset is a view into this.
const std::string& Pattern() {
    static const std::string pattern = [] {
        std::string text(kPiece + 26, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            text[i] = static_cast<char>('a' + i % 26);
        }
        return text;
    }();
    return pattern;
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { Close(); }
    int Get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// One accepted socket, plain or under TLS. Every wait on it also watches the stop pipe, and no
// loop over it goes on once the server stops, even with a client that never pauses.
class Link {
public:
    Link(int fd, int stopFd, const std::atomic<bool>& stopping)
        : fd_(fd), stopFd_(stopFd), stopping_(stopping) {}

    enum class Wait { Ready, Stopped, TimedOut };

    bool Stopping() const { return stopping_; }

    // Waits for `events` on the socket until the deadline (none: forever) or the stop.
    Wait WaitFor(short events, std::optional<SteadyClock::time_point> deadline) {
        for (;;) {
            int timeout = -1;
            if (deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
                timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            }
            pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd_.Get(), events, 0}};
            const int ready = ::poll(fds, events != 0 ? 2 : 1, timeout);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || fds[0].revents != 0) return Wait::Stopped;
            if (ready > 0) return Wait::Ready;
            if (deadline && SteadyClock::now() >= *deadline) return Wait::TimedOut;
        }
    }

    // False when the server stops first.
    bool Sleep(std::chrono::milliseconds duration) {
        return WaitFor(0, SteadyClock::now() + duration) == Wait::TimedOut;
    }

    // Completes the server's side of a TLS handshake; from then on every byte goes through it.
    // False when the client gave up or failed it, or the server stops.
    bool AcceptTls(SSL_CTX* context) {
        ssl_.reset(SSL_new(context));
        if (!ssl_ || SSL_set_fd(ssl_.get(), fd_.Get()) != 1) return false;
        for (;;) {
            ERR_clear_error();
            const int result = SSL_accept(ssl_.get());
            if (result == 1) return true;
            const short events = WantedEvents(result);
            if (events == 0 || WaitFor(events, std::nullopt) != Wait::Ready) return false;
        }
    }

    // The protocol agreed by ALPN; empty without TLS or without agreement.
    std::string_view Alpn() const {
        const unsigned char* name = nullptr;
        unsigned int size = 0;
        if (ssl_) SSL_get0_alpn_selected(ssl_.get(), &name, &size);
        return {reinterpret_cast<const char*>(name), size};
    }

    // One try at moving bytes out: how many left. When none could, `wait` holds the events to
    // wait for first (0: try again at once); std::nullopt when the connection is gone.
    std::optional<std::size_t> TrySend(std::string_view data, short& wait) {
        wait = 0;
        if (ssl_) {
            std::size_t sent = 0;
            ERR_clear_error();
            const int result = SSL_write_ex(ssl_.get(), data.data(), data.size(), &sent);
            if (result == 1) return sent;
            wait = WantedEvents(result);
            return wait != 0 ? std::optional<std::size_t>(0) : std::nullopt;
        }
        const ssize_t sent = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<std::size_t>(sent);
        if (errno == EINTR) return 0;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait = POLLOUT;
            return 0;
        }
        return std::nullopt;
    }

    // One try at taking bytes in, as TrySend; std::nullopt also when the client closed.
    std::optional<std::size_t> TryRecv(char* into, std::size_t size, short& wait) {
        wait = 0;
        if (ssl_) {
            std::size_t got = 0;
            ERR_clear_error();
            const int result = SSL_read_ex(ssl_.get(), into, size, &got);
            if (result == 1) return got;
            wait = WantedEvents(result);
            return wait != 0 ? std::optional<std::size_t>(0) : std::nullopt;
        }
        return TryRecvPlain(into, size, wait);
    }

    // False when the client went away or the server stops.
    bool SendAll(std::string_view data) {
        while (!data.empty()) {
            if (stopping_) return false;
            short wait = 0;
            const std::optional<std::size_t> sent = TrySend(data, wait);
            if (!sent) return false;
            data.remove_prefix(*sent);
            if (wait != 0 && WaitFor(wait, std::nullopt) != Wait::Ready) return false;
        }
        return true;
    }

    // Appends what the client sent next; false when it closed, broke or the server stops.
    bool ReadMore(std::string& buffer, std::optional<SteadyClock::time_point> deadline = {}) {
        return ReadMore(buffer, deadline, false);
    }

    // Holds the connection, discarding whatever arrives, until the client closes it or the
    // server stops.
    void Hold() {
        std::string discarded;
        while (ReadMore(discarded))
            discarded.clear();
    }

    // Reads the client's first TLS record (its ClientHello) off the socket without answering
    // it; false when the connection ended first.
    bool TakeClientHello() {
        std::string record;
        for (;;) {
            if (record.size() >= 5) {
                const std::size_t length = static_cast<unsigned char>(record[3]) * 256u +
                                           static_cast<unsigned char>(record[4]);
                if (record.size() >= 5 + length) return true;
            }
            if (!ReadMore(record)) return false;
        }
    }

    // A reset throws away whatever is still queued for sending, so first let the client take
    // what was written (bounded, in case it stopped reading).
    void Reset() {
        const auto deadline = SteadyClock::now() + kResetDrainLimit;
        int queued = 0;
        while (::ioctl(fd_.Get(), SIOCOUTQ, &queued) == 0 && queued > 0 &&
               SteadyClock::now() < deadline) {
            if (!Sleep(std::chrono::milliseconds(1))) break;
        }
        const linger hard{1, 0};
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        fd_.Close();
    }

    // Closing a socket with unread input makes the kernel send a reset, which can cost the
    // client the end of an answer framed by the close. So end our side first (over TLS with
    // its close_notify, without which a client may not trust that end) and read out what the
    // client still sends, briefly.
    void CloseGently() {
        const auto deadline = SteadyClock::now() + kLingerLimit;
        while (ssl_) {
            ERR_clear_error();
            const int result = SSL_shutdown(ssl_.get());
            const short events = result < 0 ? WantedEvents(result) : 0;
            if (events == 0 || WaitFor(events, deadline) != Wait::Ready) break;
        }
        ::shutdown(fd_.Get(), SHUT_WR);
        std::string discarded;
        while (ReadMore(discarded, deadline, true))
            discarded.clear();
        fd_.Close();
    }

private:
    // The socket events a TLS call that returned `result` waits for; 0 when it failed.
    short WantedEvents(int result) const {
        switch (SSL_get_error(ssl_.get(), result)) {
            case SSL_ERROR_WANT_READ:
                return POLLIN;
            case SSL_ERROR_WANT_WRITE:
                return POLLOUT;
            default:
                return 0;
        }
    }

    std::optional<std::size_t> TryRecvPlain(char* into, std::size_t size, short& wait) {
        const ssize_t got = ::recv(fd_.Get(), into, size, 0);
        if (got > 0) return static_cast<std::size_t>(got);
        if (got < 0 && errno == EINTR) return 0;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait = POLLIN;
            return 0;
        }
        return std::nullopt;
    }

    // `plain`: past TLS, straight off the socket (after the close_notify went).
    bool ReadMore(std::string& buffer, std::optional<SteadyClock::time_point> deadline,
                  bool plain) {
        char chunk[16 * 1024];
        for (;;) {
            if (stopping_) return false;
            short wait = 0;
            const std::optional<std::size_t> got = plain ? TryRecvPlain(chunk, sizeof chunk, wait)
                                                         : TryRecv(chunk, sizeof chunk, wait);
            if (!got) return false;
            if (*got > 0) {
                buffer.append(chunk, *got);
                return true;
            }
            if (wait != 0 && WaitFor(wait, deadline) != Wait::Ready) return false;
        }
    }

    Fd fd_;
    std::unique_ptr<SSL, SslFree> ssl_;
    int stopFd_;
    const std::atomic<bool>& stopping_;
};

struct Request {
    std::string method;
    std::string path;
    std::string version;
    std::vector<std::string> headerLines;
    bool keepAlive = true;
    // Bytes of request body still to skip, and whether its framing was beyond us.
    std::uint64_t bodyBytes = 0;
    bool unknownBody = false;
};

// The value of the request's first header line of that name (any case), blanks trimmed.
std::optional<std::string> HeaderValue(const Request& request, std::string_view name) {
    for (const std::string& line : request.headerLines) {
        const std::size_t colon = line.find(':');
        if (colon != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < colon && same; ++i)
            same = std::tolower(static_cast<unsigned char>(line[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (!same) continue;
        const std::size_t start = line.find_first_not_of(" \t", colon + 1);
        const std::size_t end = line.find_last_not_of(" \t\r");
        return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
    }
    return std::nullopt;
}

// Takes one request head off the front of the buffer, if it has arrived in full.
// Blank lines before a request line are tolerated, as clients may send them.
std::optional<std::string> TakeHead(std::string& buffer) {
    const std::size_t start = buffer.find_first_not_of("\r\n");
    if (start == std::string::npos) return std::nullopt;
    for (std::size_t newline = buffer.find('\n', start); newline != std::string::npos;
         newline = buffer.find('\n', newline + 1)) {
        std::size_t next = newline + 1;
        if (next < buffer.size() && buffer[next] == '\r') ++next;
        if (next < buffer.size() && buffer[next] == '\n') {
            std::string head = buffer.substr(start, newline - start);
            buffer.erase(0, next + 1);
            return head;
        }
    }
    return std::nullopt;
}

std::optional<Request> ParseHead(const std::string& head) {
    std::vector<std::string_view> lines;
    std::string_view rest(head);
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    if (lines.empty()) return std::nullopt;

    const std::string_view requestLine = lines.front();
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return std::nullopt;
    const std::string_view version = requestLine.substr(lastSpace + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;

    Request request;
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.version = std::string(version);
    std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    if (target.empty() || target.find(' ') != std::string_view::npos) return std::nullopt;
    if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos) {
        const std::size_t slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    request.path = std::string(target.substr(0, target.find_first_of("?#")));

    bool close = false;
    bool keepAlive = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        request.headerLines.emplace_back(line);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trim(line.substr(colon + 1));
        if (EqualNoCase(name, "Connection")) {
            close = close || HasToken(value, "close");
            keepAlive = keepAlive || HasToken(value, "keep-alive");
        } else if (EqualNoCase(name, "Content-Length")) {
            std::uint64_t length = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
            request.bodyBytes = length;
        } else if (EqualNoCase(name, "Transfer-Encoding")) {
            request.unknownBody = true;
        }
    }
    request.keepAlive = version == "HTTP/1.1" ? !close : keepAlive && !close;
    return request;
}

Route NotFound() {
    Route route;
    route.status = 404;
    route.headers = {{"Content-Type", "text/plain"}};
    route.body = "not found\n";
    return route;
}

// What an answer is made of, worked out from its route alike for both protocols.

// A redirect without a 3xx status of its own is a 302.
int AnswerStatus(const Route& route) {
    const bool redirect = !route.redirectTo.empty();
    return redirect && (route.status < 300 || route.status > 399) ? 302 : route.status;
}

std::uint64_t BodySize(const Route& route) {
    return route.generatedBytes > 0 ? route.generatedBytes : route.body.size();
}

std::optional<std::uint64_t> StatedLength(const Route& route) {
    if (route.declaredLength) return route.declaredLength;
    if (route.length == Route::Length::Declared && !route.endless) return BodySize(route);
    return std::nullopt;
}

// Where sending stops: the body's end, or the reset if that comes first.
std::uint64_t BodyEnd(const Route& route) {
    return std::min(route.endless ? UINT64_MAX : BodySize(route),
                    route.resetAfter.value_or(UINT64_MAX));
}

// Up to `most` bytes of the body from `offset` on. Pieces of a body given as text wrap around,
// so an endless one repeats it.
std::string_view BodyPiece(const Route& route, std::uint64_t offset, std::uint64_t most) {
    if (route.generatedBytes > 0 || route.body.empty()) {
        return std::string_view(Pattern()).substr(offset % 26,
                                                  std::min<std::uint64_t>(most, kPiece));
    }
    const std::size_t at = static_cast<std::size_t>(offset % route.body.size());
    return std::string_view(route.body)
        .substr(at, std::min<std::uint64_t>(most, route.body.size() - at));
}

// The route's own header lines, and the padding when it asks for some.
std::vector<std::pair<std::string, std::string>> ExtraHeaders(const Route& route) {
    std::vector<std::pair<std::string, std::string>> headers = route.headers;
    if (route.hugeHeaderBytes > 0) {
        // The line "X-Padding: xxx" is hugeHeaderBytes long, with one x at least.
        const std::size_t prefix = std::string_view("X-Padding: ").size();
        headers.emplace_back(
            "X-Padding", std::string(std::max(route.hugeHeaderBytes, prefix + 1) - prefix, 'x'));
    }
    return headers;
}

// Writes a body through its framing and counts its bytes, so a reset can fall exactly after
// the K-th one.
class BodyWriter {
public:
    BodyWriter(Link& link, bool chunked, std::string head)
        : link_(link), chunked_(chunked), pending_(std::move(head)) {}

    bool Write(std::string_view payload) {
        if (chunked_) {
            char size[20];
            const auto end = std::to_chars(size, size + sizeof size, payload.size(), 16).ptr;
            pending_.append(size, end).append("\r\n");
        }
        if (pending_.size() + payload.size() <= kPiece) {
            pending_.append(payload);
        } else if (!Flush() || !link_.SendAll(payload)) {
            return false;
        }
        if (chunked_) pending_.append("\r\n");
        written_ += payload.size();
        return true;
    }

    bool Finish() {
        if (chunked_) pending_.append("0\r\n\r\n");
        return Flush();
    }

    bool Flush() {
        const bool sent = link_.SendAll(pending_);
        pending_.clear();
        return sent;
    }

    std::uint64_t Written() const { return written_; }

private:
    Link& link_;
    bool chunked_;
    std::string pending_;
    std::uint64_t written_ = 0;
};

// One HTTP/2 connection. A single loop answers every stream on it, waking for whichever is due
// next, so the delays and drips of multiplexed streams run side by side as they would on
// connections of their own.
class Http2Connection {
public:
    // Counts a complete request in and gives the route that answers it.
    using Begin = std::function<std::shared_ptr<const Route>(const Request&)>;
    // Counts it out again, once its answer is sent or the stream or connection ended.
    using Finished = std::function<void()>;
    // How the connection opens: the streams its first SETTINGS allow, when it allows more,
    // and whether it says GOAWAY at once.
    struct Opening {
        std::uint32_t maxStreams = kMostStreams;
        std::optional<SteadyClock::time_point> moreStreamsAt{};
        bool goAway = false;
        // A second SETTINGS allowing no stream, once the first answer has gone out.
        bool noStreamsAfterFirstAnswer = false;
    };
    static constexpr std::uint32_t kMostStreams = 256;

    Http2Connection(Link& link, Begin begin, Finished finished, Opening opening)
        : link_(link), begin_(std::move(begin)), finished_(std::move(finished)), opening_(opening) {
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) return;
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeaders);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrame);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
        if (nghttp2_session_server_new(&session_, callbacks, this) != 0) session_ = nullptr;
        nghttp2_session_callbacks_del(callbacks);
    }

    ~Http2Connection() {
        nghttp2_session_del(session_);
        for (const auto& [id, stream] : streams_) {
            if (stream.route) finished_();
        }
    }

    Http2Connection(const Http2Connection&) = delete;
    Http2Connection& operator=(const Http2Connection&) = delete;

    // Serves until the client leaves, the connection breaks or the server stops.
    void Run() {
        if (!session_ || !SubmitMaxStreams(opening_.maxStreams)) return;
        // Nothing is processed: every stream the client opens is beyond the last one taken.
        if (opening_.goAway && nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, 0,
                                                     NGHTTP2_NO_ERROR, nullptr, 0) != 0) {
            return;
        }
        std::string out;
        std::size_t sent = 0;  // of `out`
        for (;;) {
            if (link_.Stopping()) return;
            const auto now = SteadyClock::now();
            if (opening_.moreStreamsAt && now >= *opening_.moreStreamsAt) {
                opening_.moreStreamsAt.reset();
                if (!SubmitMaxStreams(kMostStreams)) return;
            }
            for (auto& [id, stream] : streams_) {
                if (stream.phase == Phase::Waiting && now >= stream.due) {
                    Respond(id, stream, now);
                } else if (stream.deferred && now >= stream.due) {
                    stream.deferred = false;
                    nghttp2_session_resume_data(session_, id);
                }
            }

            // A piece of frames at a time, so an endless body cannot keep the loop from reading.
            if (sent == out.size()) {
                out.clear();
                sent = 0;
                while (out.size() < kPiece) {
                    const std::uint8_t* data = nullptr;
                    const ssize_t size = nghttp2_session_mem_send(session_, &data);
                    if (size < 0) return;
                    if (size == 0) break;
                    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
                }
                if (out.empty() && !raw_.empty()) {
                    out = std::exchange(raw_, {});
                    closeAfterSending_ = true;
                }
            }
            short wait = 0;
            while (sent < out.size()) {
                const std::optional<std::size_t> moved =
                    link_.TrySend(std::string_view(out).substr(sent), wait);
                if (!moved) return;
                sent += *moved;
                if (*moved == 0 && wait != 0) break;
            }
            const bool flushed = sent == out.size();
            const bool more = flushed && (nghttp2_session_want_write(session_) || !raw_.empty());
            if (flushed &&
                (closeAfterSending_ || (!more && !nghttp2_session_want_read(session_)))) {
                link_.CloseGently();
                return;
            }

            // With more frames to make, only a look at what came in before making them.
            const auto deadline = more ? std::optional(now) : NextDue();
            const short events = POLLIN | (sent < out.size() ? wait : 0);
            const Link::Wait woke = link_.WaitFor(events, deadline);
            if (woke == Link::Wait::Stopped) return;
            if (woke == Link::Wait::Ready && !ReadAll()) return;
        }
    }

private:
    enum class Phase { Receiving, Waiting, Sending, Held };

    struct Stream {
        Request request;
        // Set once the request is complete and counted.
        std::shared_ptr<const Route> route;
        Phase phase = Phase::Receiving;
        // Waiting: when the answer goes; deferred: when the next drip does.
        SteadyClock::time_point due{};
        bool deferred = false;
        std::uint64_t written = 0;
    };

    static Http2Connection& Of(void* self) { return *static_cast<Http2Connection*>(self); }

    bool SubmitMaxStreams(std::uint32_t streams) {
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, streams}};
        return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1) == 0;
    }

    Stream* Find(std::int32_t id) {
        const auto found = streams_.find(id);
        return found == streams_.end() ? nullptr : &found->second;
    }

    static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            Of(self).streams_[frame->hd.stream_id].request.version = "HTTP/2";
        }
        return 0;
    }

    static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* self) {
        Stream* stream = Of(self).Find(frame->hd.stream_id);
        if (!stream) return 0;
        const std::string_view key(reinterpret_cast<const char*>(name), nameLength);
        const std::string_view text(reinterpret_cast<const char*>(value), valueLength);
        if (key == ":method") {
            stream->request.method = text;
        } else if (key == ":path") {
            stream->request.path = text.substr(0, text.find_first_of("?#"));
        } else if (!key.starts_with(':')) {
            stream->request.headerLines.push_back(std::string(key) + ": " + std::string(text));
        }
        return 0;
    }

    static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        const bool ended = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                           (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        Stream* stream = Of(self).Find(frame->hd.stream_id);
        if (!ended || !stream || stream->phase != Phase::Receiving) return 0;
        stream->route = Of(self).begin_(stream->request);
        stream->phase = Phase::Waiting;
        // As over HTTP/1.1, only a GET waits for its route.
        stream->due =
            SteadyClock::now() + (stream->request.method == "GET" ? stream->route->delay : 0ms);
        return 0;
    }

    static int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* self) {
        Http2Connection& connection = Of(self);
        const auto found = connection.streams_.find(id);
        if (found == connection.streams_.end()) return 0;
        if (found->second.route) connection.finished_();
        connection.streams_.erase(found);
        if (std::exchange(connection.opening_.noStreamsAfterFirstAnswer, false) &&
            !connection.SubmitMaxStreams(0)) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    static ssize_t ReadBody(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                            std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                            void* self) {
        Stream* stream = Of(self).Find(id);
        if (!stream) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        const Route& route = *stream->route;
        const std::uint64_t end = BodyEnd(route);
        // The library answers this failure with RST_STREAM.
        if (stream->written >= end && route.resetAfter)
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        if (route.dripInterval.count() > 0 && stream->written < end) {
            const auto now = SteadyClock::now();
            if (now < stream->due) {
                stream->deferred = true;
                return NGHTTP2_ERR_DEFERRED;
            }
            stream->due = now + route.dripInterval;
            length = 1;
        }
        const std::string_view piece = BodyPiece(
            route, stream->written, std::min<std::uint64_t>(length, end - stream->written));
        std::copy(piece.begin(), piece.end(), buffer);
        stream->written += piece.size();
        if (stream->written >= end && !route.resetAfter) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(piece.size());
    }

    void Respond(std::int32_t id, Stream& stream, SteadyClock::time_point now) {
        const Route& route = *stream.route;
        stream.phase = Phase::Sending;
        std::vector<std::pair<std::string, std::string>> headers;
        bool body = false;
        if (stream.request.method != "GET") {
            headers = {{":status", "405"}, {"allow", "GET"}, {"content-length", "0"}};
        } else if (route.neverAnswer) {
            stream.phase = Phase::Held;
            return;
        } else if (!route.raw.empty()) {
            raw_ = route.raw;
            stream.phase = Phase::Held;
            return;
        } else {
            headers.emplace_back(":status", std::to_string(AnswerStatus(route)));
            if (!route.redirectTo.empty()) headers.emplace_back("location", route.redirectTo);
            if (const auto stated = StatedLength(route)) {
                headers.emplace_back("content-length", std::to_string(*stated));
            }
            for (auto [name, value] : ExtraHeaders(route)) {
                std::transform(name.begin(), name.end(), name.begin(), Lower);
                headers.emplace_back(std::move(name), std::move(value));
            }
            body = BodyEnd(route) > 0 || route.resetAfter.has_value();
            stream.due = now + route.dripInterval;
        }
        std::vector<nghttp2_nv> fields;
        for (const auto& [name, value] : headers) {
            fields.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                              name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
        }
        nghttp2_data_provider provider{};
        provider.read_callback = ReadBody;
        nghttp2_submit_response(session_, id, fields.data(), fields.size(),
                                body ? &provider : nullptr);
    }

    // The earliest moment a stream, or the raise of the limit, waits for.
    std::optional<SteadyClock::time_point> NextDue() const {
        std::optional<SteadyClock::time_point> next = opening_.moreStreamsAt;
        for (const auto& [id, stream] : streams_) {
            if (stream.phase == Phase::Waiting || stream.deferred) {
                next = next ? std::min(*next, stream.due) : stream.due;
            }
        }
        return next;
    }

    // Hands the library everything that has arrived; false when the connection is over.
    bool ReadAll() {
        char chunk[16 * 1024];
        for (;;) {
            short wait = 0;
            const std::optional<std::size_t> got = link_.TryRecv(chunk, sizeof chunk, wait);
            if (!got) return false;
            if (*got == 0) {
                if (wait != 0) return true;
                continue;
            }
            if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(chunk),
                                         *got) < 0) {
                return false;
            }
        }
    }

    Link& link_;
    Begin begin_;
    Finished finished_;
    Opening opening_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, Stream> streams_;
    // Bytes to send in place of frames, after which the connection closes.
    std::string raw_;
    bool closeAfterSending_ = false;
};

}  // namespace

struct LoopbackServer::State {
    enum class Next { KeepOpen, Close, Drop };

    struct Connection {
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    struct Listener {
        std::string address;
        Fd fd;
        std::size_t current = 0;
        std::size_t max = 0;
    };

    std::vector<Listener> listeners;
    std::uint16_t port = 0;
    std::optional<Tls> tls;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, SSL_CTX_free};
    Fd stopRead;
    Fd stopWrite;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;  // routes, figures and the listeners' counts
    std::map<std::string, std::shared_ptr<const Route>> routes;
    std::shared_ptr<const Route> defaultRoute;
    const std::shared_ptr<const Route> notFound = std::make_shared<const Route>(NotFound());
    std::map<std::string, std::size_t> requests;
    std::map<std::string, std::vector<std::string>> lastHeaders;
    std::map<std::string, std::string> versions;
    std::size_t total = 0;
    std::atomic<std::uint64_t> bodyBytes{0};
    std::size_t handshakes = 0;
    std::atomic<bool> http2Served{false};     // a connection by HTTP/2 was taken
    SteadyClock::time_point moreStreamsAt{};  // when the few streams allowed become many
    std::atomic<std::size_t> heldServed{0};   // HTTP/2 connections held at no stream
    std::size_t current = 0;
    std::size_t max = 0;

    std::mutex connectionsMutex;
    std::list<Connection> connections;
    std::thread acceptor;

    void Open(const std::vector<std::string>& addresses, std::uint16_t wanted);
    void Listen(const std::vector<std::string>& addresses, std::uint16_t wanted);
    void MakeTlsContext();
    void Accept();
    void Start(int fd, std::size_t listener);
    void Serve(int fd, std::size_t listener);
    void FailHandshake(Link& link);
    void ServeHttp1(Link& link, std::size_t listener);
    Next Answer(Link& link, const Request& request, const Route& route);
    void Stop();
    void CountHandshake();
    static int CountHello(SSL* ssl, int*, void* state);

    std::shared_ptr<const Route> Begin(std::size_t listener, const Request& request);
    void End(std::size_t listener);
};

void LoopbackServer::State::Listen(const std::vector<std::string>& addresses,
                                   std::uint16_t wanted) {
    if (addresses.empty()) throw std::invalid_argument("no address to listen on");
    std::vector<in_addr> parsed;
    for (const std::string& text : addresses) {
        const in_addr address = LoopbackOrThrow(text);
        for (const in_addr& earlier : parsed) {
            if (earlier.s_addr == address.s_addr) {
                throw std::invalid_argument("address given twice: " + text);
            }
        }
        parsed.push_back(address);
    }

    // With port 0 the first address picks a free port, which may be taken on another address;
    // then try again with a fresh one.
    const int attempts = wanted == 0 ? 20 : 1;
    for (int attempt = 1;; ++attempt) {
        listeners.clear();
        std::uint16_t chosen = wanted;
        int failure = 0;
        for (const in_addr& address : parsed) {
            Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (fd.Get() < 0) ThrowErrno("socket");
            const int on = 1;
            ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_addr = address;
            where.sin_port = htons(chosen);
            if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
                ::listen(fd.Get(), SOMAXCONN) != 0) {
                failure = errno;
                break;
            }
            socklen_t size = sizeof where;
            if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&where), &size) != 0) {
                ThrowErrno("getsockname");
            }
            chosen = ntohs(where.sin_port);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &address, text, sizeof text);
            listeners.push_back(Listener{text, std::move(fd)});
        }
        if (failure == 0) {
            port = chosen;
            return;
        }
        if (failure != EADDRINUSE || attempt >= attempts) {
            listeners.clear();
            throw std::system_error(failure, std::generic_category(), "cannot listen");
        }
    }
}

void LoopbackServer::State::Accept() {
    std::vector<pollfd> fds;
    fds.push_back({stopRead.Get(), POLLIN, 0});
    for (const Listener& listener : listeners) {
        fds.push_back({listener.fd.Get(), POLLIN, 0});
    }
    while (!stopping) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        bool outOfFiles = false;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            // Clients that keep connecting must not keep this loop from seeing the stop.
            for (int taken = 0; taken < 64 && !stopping; ++taken) {
                const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    outOfFiles =
                        errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
                    break;
                }
                Start(fd, i - 1);
            }
        }
        // The listener stays readable while the backlog waits, so pause instead of spinning.
        if (outOfFiles) {
            pollfd stop{stopRead.Get(), POLLIN, 0};
            ::poll(&stop, 1, 50);
        }
    }
}

void LoopbackServer::State::Start(int fd, std::size_t listener) {
    // Drips and small answers are written in small pieces; Nagle would hold them back.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::lock_guard lock(connectionsMutex);
    // Benchmarks open thousands of connections over a run; join the finished ones as we go.
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->finished) {
            it->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
    Connection& connection = connections.emplace_back();
    try {
        connection.thread = std::thread([this, fd, listener, &connection] {
            // OpenSSL writes to the socket without MSG_NOSIGNAL; a client gone must not end the
            // process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            Serve(fd, listener);
            connection.finished = true;
        });
    } catch (const std::system_error&) {
        ::close(fd);
        connections.pop_back();
    }
}

std::shared_ptr<const Route> LoopbackServer::State::Begin(std::size_t listener,
                                                          const Request& request) {
    std::lock_guard lock(mutex);
    ++requests[request.path];
    ++total;
    lastHeaders[request.path] = request.headerLines;
    versions[request.path] = request.version;
    max = std::max(max, ++current);
    Listener& at = listeners[listener];
    at.max = std::max(at.max, ++at.current);
    if (const auto own = routes.find(request.path); own != routes.end()) return own->second;
    return defaultRoute ? defaultRoute : notFound;
}

void LoopbackServer::State::End(std::size_t listener) {
    std::lock_guard lock(mutex);
    --current;
    --listeners[listener].current;
}

void LoopbackServer::State::Serve(int fd, std::size_t listener) {
    Link link(fd, stopRead.Get(), stopping);
    if (tls) {
        if (tls->handshake != Tls::Handshake::Complete) return FailHandshake(link);
        if (!link.AcceptTls(context.get())) return;
        if (link.Alpn() == "h2") {
            Http2Connection::Opening opening;
            const bool first = !http2Served.exchange(true);
            if (tls->firstMaxStreams) {
                const auto now = SteadyClock::now();
                std::lock_guard lock(mutex);
                if (first) moreStreamsAt = now + tls->moreStreamsAfter;
                if (tls->moreStreamsAfter.count() == 0 || now < moreStreamsAt) {
                    opening.maxStreams = *tls->firstMaxStreams;
                    if (tls->moreStreamsAfter.count() > 0) opening.moreStreamsAt = moreStreamsAt;
                }
            }
            opening.goAway = tls->goAwayFirst && first;
            if (heldServed.fetch_add(1) < tls->heldConnections) {
                if (tls->holdAfterFirstAnswer) {
                    opening.noStreamsAfterFirstAnswer = true;
                } else {
                    opening.maxStreams = 0;
                }
            }
            Http2Connection connection(
                link, [this, listener](const Request& request) { return Begin(listener, request); },
                [this, listener] { End(listener); }, opening);
            return connection.Run();
        }
    }
    ServeHttp1(link, listener);
}

void LoopbackServer::State::FailHandshake(Link& link) {
    if (!link.TakeClientHello()) return;
    CountHandshake();
    switch (tls->handshake) {
        case Tls::Handshake::StallAfterHello:
            return link.Hold();
        case Tls::Handshake::CloseAfterHello:
            return link.CloseGently();
        case Tls::Handshake::JunkAfterHello: {
            // No TLS record starts with these bytes.
            static constexpr char kJunk[] = "\0\xff\xfe this is not a handshake \r\n\r\n";
            if (link.SendAll(std::string_view(kJunk, sizeof kJunk - 1))) link.CloseGently();
            return;
        }
        case Tls::Handshake::Complete:
            return;
    }
}

void LoopbackServer::State::CountHandshake() {
    std::lock_guard lock(mutex);
    ++handshakes;
}

void LoopbackServer::State::ServeHttp1(Link& link, std::size_t listener) {
    std::string buffer;
    std::uint64_t skip = 0;
    for (;;) {
        // The body of the previous request, which a GET server has no use for.
        while (skip > 0) {
            if (buffer.empty() && !link.ReadMore(buffer)) return;
            const std::size_t dropped =
                static_cast<std::size_t>(std::min<std::uint64_t>(skip, buffer.size()));
            buffer.erase(0, dropped);
            skip -= dropped;
        }
        std::optional<std::string> head = TakeHead(buffer);
        if (!head) {
            if (buffer.size() > kMaxRequestHead) {
                link.SendAll(
                    "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
                break;
            }
            if (!link.ReadMore(buffer)) return;
            continue;
        }
        const std::optional<Request> request = ParseHead(*head);
        if (!request) {
            link.SendAll(
                "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        }

        const std::shared_ptr<const Route> route = Begin(listener, *request);
        Next next = Next::Drop;
        if (request->method != "GET") {
            next = link.SendAll(
                       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\n"
                       "Content-Length: 0\r\nConnection: close\r\n\r\n")
                       ? Next::Close
                       : Next::Drop;
        } else {
            next = Answer(link, *request, *route);
        }
        End(listener);

        if (next == Next::Drop) return;
        if (next == Next::Close || request->unknownBody) break;
        skip = request->bodyBytes;
    }
    if (!stopping) link.CloseGently();
}

LoopbackServer::State::Next LoopbackServer::State::Answer(Link& link, const Request& request,
                                                          const Route& route) {
    if (route.delay.count() > 0 && !link.Sleep(route.delay)) return Next::Drop;
    if (route.neverAnswer) {
        link.Hold();
        return Next::Drop;
    }
    if (!route.raw.empty()) return link.SendAll(route.raw) ? Next::Close : Next::Drop;
    if (!route.etag.empty() && HeaderValue(request, "If-None-Match") == route.etag) {
        const std::string head = "HTTP/1.1 304 Not Modified\r\nETag: " + route.etag + "\r\n" +
                                 (request.keepAlive ? "" : "Connection: close\r\n") + "\r\n";
        if (!link.SendAll(head)) return Next::Drop;
        return request.keepAlive ? Next::KeepOpen : Next::Close;
    }

    const std::uint64_t size = BodySize(route);
    const bool chunked = route.length == Route::Length::Chunked;
    const std::optional<std::uint64_t> stated = StatedLength(route);
    // A client cannot find the next answer after a lying length, a body ended by the close, or
    // a reset; none of these connections is kept.
    const bool framed = route.endless ? false : chunked ? !route.declaredLength : stated == size;
    const bool close = !request.keepAlive || !framed || route.resetAfter.has_value();

    const int status = AnswerStatus(route);
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    if (!route.redirectTo.empty()) head += "Location: " + route.redirectTo + "\r\n";
    if (stated) head += "Content-Length: " + std::to_string(*stated) + "\r\n";
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    if (close) head += "Connection: close\r\n";
    for (const auto& [name, value] : ExtraHeaders(route)) {
        head += name + ": " + value + "\r\n";
    }
    if (!route.etag.empty()) head += "ETag: " + route.etag + "\r\n";
    head += "\r\n";

    const std::uint64_t end = BodyEnd(route);
    BodyWriter writer(link, chunked, std::move(head));
    if (route.dripInterval.count() > 0) {
        if (!writer.Flush()) return Next::Drop;
        while (writer.Written() < end) {
            if (!link.Sleep(route.dripInterval)) return Next::Drop;
            if (!writer.Write(BodyPiece(route, writer.Written(), 1)) || !writer.Flush()) {
                return Next::Drop;
            }
        }
    } else {
        while (writer.Written() < end) {
            if (stopping) return Next::Drop;
            if (!writer.Write(BodyPiece(route, writer.Written(), end - writer.Written()))) {
                return Next::Drop;
            }
        }
    }
    bodyBytes += writer.Written();
    if (route.resetAfter) {
        if (writer.Flush()) link.Reset();
        return Next::Drop;
    }
    if (!writer.Finish()) return Next::Drop;
    return close ? Next::Close : Next::KeepOpen;
}

void LoopbackServer::State::Stop() {
    stopping = true;
    // The pipe stays readable from now on, which wakes every wait at once.
    const char byte = 0;
    while (::write(stopWrite.Get(), &byte, 1) < 0 && errno == EINTR) {
    }
    if (acceptor.joinable()) acceptor.join();
    // Refuses newcomers while the connections wind down; the entries stay for their counts.
    for (Listener& listener : listeners) {
        listener.fd.Close();
    }
    std::list<Connection> left;
    {
        std::lock_guard lock(connectionsMutex);
        left.swap(connections);
    }
    for (Connection& connection : left) {
        connection.thread.join();
    }
}

void LoopbackServer::State::Open(const std::vector<std::string>& addresses, std::uint16_t wanted) {
    Listen(addresses, wanted);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) ThrowErrno("pipe2");
    stopRead = Fd(pipe[0]);
    stopWrite = Fd(pipe[1]);
    acceptor = std::thread([this] { Accept(); });
}

namespace {

// ALPN: the server's own order of preference, among what the client offers.
int SelectProtocol(SSL*, const unsigned char** chosen, unsigned char* chosenSize,
                   const unsigned char* offered, unsigned int offeredSize, void* http2) {
    static constexpr unsigned char kBoth[] = "\x02h2\x08http/1.1";
    const bool both = *static_cast<const bool*>(http2);
    const unsigned char* own = both ? kBoth : kBoth + 3;
    const unsigned int ownSize = both ? sizeof kBoth - 1 : sizeof kBoth - 4;
    unsigned char* out = nullptr;
    if (SSL_select_next_proto(&out, chosenSize, own, ownSize, offered, offeredSize) !=
        OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    *chosen = out;
    return SSL_TLSEXT_ERR_OK;
}

[[noreturn]] void ThrowTls(const std::string& what) {
    char reason[256] = {};
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error(what + ": " + reason);
}

}  // namespace

// Counts a connection's ClientHello once, even when the handshake takes a second one.
int LoopbackServer::State::CountHello(SSL* ssl, int*, void* state) {
    static char counted;
    if (SSL_get_app_data(ssl) == nullptr) {
        SSL_set_app_data(ssl, &counted);
        static_cast<State*>(state)->CountHandshake();
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

void LoopbackServer::State::MakeTlsContext() {
    if (tls->handshake != Tls::Handshake::Complete) return;
    if (tls->identity.certificateFile.empty() || tls->identity.keyFile.empty()) {
        throw std::invalid_argument("a TLS server needs a certificate and its key");
    }
    context.reset(SSL_CTX_new(TLS_server_method()));
    if (!context) ThrowTls("SSL_CTX_new");
    SSL_CTX* own = context.get();
    SSL_CTX_set_min_proto_version(own, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(own, tls->identity.certificateFile.c_str()) != 1) {
        ThrowTls("cannot load " + tls->identity.certificateFile);
    }
    if (SSL_CTX_use_PrivateKey_file(own, tls->identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(own) != 1) {
        ThrowTls("cannot load " + tls->identity.keyFile);
    }
    SSL_CTX_set_mode(own, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Every connection makes a full handshake: no session cache, no tickets to write.
    SSL_CTX_set_session_cache_mode(own, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(own, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(own, 0);
    SSL_CTX_set_alpn_select_cb(own, SelectProtocol, &tls->http2);
    SSL_CTX_set_client_hello_cb(own, CountHello, this);
}

LoopbackServer::LoopbackServer(std::vector<std::string> addresses, std::uint16_t port)
    : state_(std::make_unique<State>()) {
    state_->Open(addresses, port);
}

LoopbackServer::LoopbackServer(Tls tls, std::vector<std::string> addresses, std::uint16_t port)
    : state_(std::make_unique<State>()) {
    state_->tls = std::move(tls);
    state_->MakeTlsContext();
    state_->Open(addresses, port);
}

LoopbackServer::~LoopbackServer() {
    state_->Stop();
}

std::uint16_t LoopbackServer::Port() const {
    return state_->port;
}

std::string LoopbackServer::Url(const std::string& path, const std::string& address) const {
    if (address != "localhost") LoopbackOrThrow(address);
    return (state_->tls ? "https://" : "http://") + address + ":" + std::to_string(state_->port) +
           NormalPath(path);
}

void LoopbackServer::SetRoute(const std::string& path, Route route) {
    auto shared = std::make_shared<const Route>(std::move(route));
    std::lock_guard lock(state_->mutex);
    state_->routes[NormalPath(path)] = std::move(shared);
}

void LoopbackServer::SetDefaultRoute(Route route) {
    auto shared = std::make_shared<const Route>(std::move(route));
    std::lock_guard lock(state_->mutex);
    state_->defaultRoute = std::move(shared);
}

std::size_t LoopbackServer::Requests(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->requests.find(NormalPath(path));
    return found == state_->requests.end() ? 0 : found->second;
}

std::size_t LoopbackServer::TotalRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->total;
}

std::uint64_t LoopbackServer::BodyBytesSent() const {
    return state_->bodyBytes.load();
}

std::size_t LoopbackServer::MaxConcurrent() const {
    std::lock_guard lock(state_->mutex);
    return state_->max;
}

std::size_t LoopbackServer::MaxConcurrent(const std::string& address) const {
    const in_addr wanted = LoopbackOrThrow(address);
    std::lock_guard lock(state_->mutex);
    for (const State::Listener& listener : state_->listeners) {
        in_addr own{};
        if (ParseLoopback(listener.address, own) && own.s_addr == wanted.s_addr)
            return listener.max;
    }
    return 0;
}

std::vector<std::string> LoopbackServer::RequestHeaders(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->lastHeaders.find(NormalPath(path));
    return found == state_->lastHeaders.end() ? std::vector<std::string>{} : found->second;
}

std::string LoopbackServer::Version(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->versions.find(NormalPath(path));
    return found == state_->versions.end() ? std::string() : found->second;
}

std::size_t LoopbackServer::Handshakes() const {
    std::lock_guard lock(state_->mutex);
    return state_->handshakes;
}

void LoopbackServer::ResetFigures() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
    state_->lastHeaders.clear();
    state_->versions.clear();
    state_->handshakes = 0;
    state_->total = 0;
    state_->bodyBytes = 0;
    state_->max = state_->current;
    for (State::Listener& listener : state_->listeners) {
        listener.max = listener.current;
    }
}

}  // namespace testing

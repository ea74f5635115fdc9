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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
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

// One accepted socket. Every wait on it also watches the stop pipe, and no loop over it goes on
// once the server stops, even with a client that never pauses.
class Link {
public:
    Link(int fd, int stopFd, const std::atomic<bool>& stopping)
        : fd_(fd), stopFd_(stopFd), stopping_(stopping) {}

    enum class Wait { Ready, Stopped, TimedOut };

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

    // False when the client went away or the server stops.
    bool SendAll(std::string_view data) {
        while (!data.empty()) {
            if (stopping_) return false;
            const ssize_t sent = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                data.remove_prefix(static_cast<std::size_t>(sent));
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (WaitFor(POLLOUT, std::nullopt) != Wait::Ready) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // Appends what the client sent next; false when it closed, broke or the server stops.
    bool ReadMore(std::string& buffer, std::optional<SteadyClock::time_point> deadline = {}) {
        char chunk[16 * 1024];
        for (;;) {
            if (stopping_) return false;
            const ssize_t got = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
            if (got > 0) {
                buffer.append(chunk, static_cast<std::size_t>(got));
                return true;
            }
            if (got == 0) return false;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (WaitFor(POLLIN, deadline) != Wait::Ready) return false;
        }
    }

    // Holds the connection, discarding whatever arrives, until the client closes it or the
    // server stops.
    void Hold() {
        std::string discarded;
        while (ReadMore(discarded))
            discarded.clear();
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
    // client the end of an answer framed by the close. So end our side first and read out
    // what the client still sends, briefly.
    void CloseGently() {
        ::shutdown(fd_.Get(), SHUT_WR);
        const auto deadline = SteadyClock::now() + kLingerLimit;
        std::string discarded;
        while (ReadMore(discarded, deadline))
            discarded.clear();
        fd_.Close();
    }

private:
    Fd fd_;
    int stopFd_;
    const std::atomic<bool>& stopping_;
};

struct Request {
    std::string method;
    std::string path;
    std::vector<std::string> headerLines;
    bool keepAlive = true;
    // Bytes of request body still to skip, and whether its framing was beyond us.
    std::uint64_t bodyBytes = 0;
    bool unknownBody = false;
};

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
    Fd stopRead;
    Fd stopWrite;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;  // routes, figures and the listeners' counts
    std::map<std::string, std::shared_ptr<const Route>> routes;
    std::shared_ptr<const Route> defaultRoute;
    const std::shared_ptr<const Route> notFound = std::make_shared<const Route>(NotFound());
    std::map<std::string, std::size_t> requests;
    std::map<std::string, std::vector<std::string>> lastHeaders;
    std::size_t total = 0;
    std::size_t current = 0;
    std::size_t max = 0;

    std::mutex connectionsMutex;
    std::list<Connection> connections;
    std::thread acceptor;

    void Listen(const std::vector<std::string>& addresses, std::uint16_t wanted);
    void Accept();
    void Start(int fd, std::size_t listener);
    void Serve(int fd, std::size_t listener);
    Next Answer(Link& link, const Request& request, const Route& route);
    void Stop();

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

    const bool generated = route.generatedBytes > 0 || route.body.empty();
    const std::uint64_t size = route.generatedBytes > 0 ? route.generatedBytes : route.body.size();
    const bool chunked = route.length == Route::Length::Chunked;
    std::optional<std::uint64_t> stated = route.declaredLength;
    if (!stated && route.length == Route::Length::Declared && !route.endless) stated = size;
    // A client cannot find the next answer after a lying length, a body ended by the close, or
    // a reset; none of these connections is kept.
    const bool framed = route.endless ? false : chunked ? !route.declaredLength : stated == size;
    const bool close = !request.keepAlive || !framed || route.resetAfter.has_value();

    const bool redirect = !route.redirectTo.empty();
    const int status = redirect && (route.status < 300 || route.status > 399) ? 302 : route.status;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    if (redirect) head += "Location: " + route.redirectTo + "\r\n";
    if (stated) head += "Content-Length: " + std::to_string(*stated) + "\r\n";
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    if (close) head += "Connection: close\r\n";
    for (const auto& [name, value] : route.headers) {
        head += name + ": " + value + "\r\n";
    }
    if (route.hugeHeaderBytes > 0) {
        const std::string name = "X-Padding: ";
        const std::size_t line = std::max(route.hugeHeaderBytes, name.size() + 1);
        head += name + std::string(line - name.size(), 'x') + "\r\n";
    }
    head += "\r\n";

    // Where sending stops: the body's end, or the reset if that comes first. Pieces of a body
    // given as text wrap around, so an endless one repeats it.
    const std::uint64_t limit = route.resetAfter.value_or(UINT64_MAX);
    const std::uint64_t end = std::min(route.endless ? UINT64_MAX : size, limit);
    auto piece = [&](std::uint64_t offset, std::uint64_t most) -> std::string_view {
        if (generated) {
            return std::string_view(Pattern()).substr(offset % 26,
                                                      std::min<std::uint64_t>(most, kPiece));
        }
        const std::size_t at = static_cast<std::size_t>(offset % route.body.size());
        return std::string_view(route.body)
            .substr(at, std::min<std::uint64_t>(most, route.body.size() - at));
    };

    BodyWriter writer(link, chunked, std::move(head));
    if (route.dripInterval.count() > 0) {
        if (!writer.Flush()) return Next::Drop;
        while (writer.Written() < end) {
            if (!link.Sleep(route.dripInterval)) return Next::Drop;
            if (!writer.Write(piece(writer.Written(), 1)) || !writer.Flush()) return Next::Drop;
        }
    } else {
        while (writer.Written() < end) {
            if (stopping) return Next::Drop;
            if (!writer.Write(piece(writer.Written(), end - writer.Written()))) return Next::Drop;
        }
    }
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

LoopbackServer::LoopbackServer(std::vector<std::string> addresses, std::uint16_t port)
    : state_(std::make_unique<State>()) {
    state_->Listen(addresses, port);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) ThrowErrno("pipe2");
    state_->stopRead = Fd(pipe[0]);
    state_->stopWrite = Fd(pipe[1]);
    state_->acceptor = std::thread([state = state_.get()] { state->Accept(); });
}

LoopbackServer::~LoopbackServer() {
    state_->Stop();
}

std::uint16_t LoopbackServer::Port() const {
    return state_->port;
}

std::string LoopbackServer::Url(const std::string& path, const std::string& address) const {
    LoopbackOrThrow(address);
    return "http://" + address + ":" + std::to_string(state_->port) + NormalPath(path);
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

void LoopbackServer::ResetFigures() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
    state_->lastHeaders.clear();
    state_->total = 0;
    state_->max = state_->current;
    for (State::Listener& listener : state_->listeners) {
        listener.max = listener.current;
    }
}

}  // namespace testing

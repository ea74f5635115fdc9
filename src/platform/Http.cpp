#include "Http.h"

#include "platform/ContentCoding.h"
#include "platform/QueuedBatch.h"
#include "text/AsciiText.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Sizes are signed 32-bit: a longer body cannot be measured.
constexpr std::uint64_t kLargestBody = std::numeric_limits<std::int32_t>::max();

// libcurl undoes a transfer coding the server chose (gzip, deflate, br, zstd)
// though none was asked for, so a few kilobytes on the wire could fill the
// disk. The body may grow at most this many times over the bytes received,
// and so may a body read with its content coding undone.
constexpr std::uint64_t kMostGrowth = 64;
// libcurl reads this much at a time; with chunked framing it counts a read's
// bytes only after passing on what they decode to.
constexpr long kReadBuffer = 16 * 1024;
// Connections kept open between the transfers of a batch, at most; the
// transfers at once stay within their own limit.
constexpr long kMostKeptConnections = 256;
// A request the server closed or refused before any of its answer came is
// sent again on a new connection this many times at most, the first at once
// and then after pauses that double from kFirstRetryPause, while the time to
// connect has not run out since the page's first attempt began.
constexpr int kMostRetries = 3;
constexpr std::chrono::milliseconds kFirstRetryPause{1000};

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, MultiDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The host a URL names, for the per-host limit; empty when it names none.
std::string HostOf(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    char* host = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return {};
    }
    std::string result(host);
    curl_free(host);
    std::transform(result.begin(), result.end(), result.begin(), text::ascii::ToLower);
    return result;
}

// The reason phrase of a status line ("HTTP/1.1 404 Not Found"). The server's
// words are shown to the user: only printable ASCII, and not at any length.
std::string ReasonPhrase(std::string_view statusLine) {
    constexpr std::size_t kLongest = 64;
    const std::size_t version = statusLine.find(' ');
    if (version == std::string_view::npos) return {};
    const std::size_t code = statusLine.find(' ', version + 1);
    if (code == std::string_view::npos) return {};
    std::string reason;
    for (const char c : text::ascii::TrimHeaderBlanks(statusLine.substr(code + 1))) {
        if (reason.size() == kLongest) break;
        reason += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return reason;
}

// The trust store of one batch of transfers, loaded at its first TLS
// connection and then shared by every connection of the batch: libcurl alone
// loads the whole bundle again for each connection (its own cache is off
// while a CA folder is set, as Debian's libcurl sets one by default). The
// bundle and the folder are libcurl's defaults unless the trust store names
// others, and a bundle that cannot be loaded fails every TLS transfer, as
// libcurl does: verification is never dropped.
class SharedTrust {
public:
    explicit SharedTrust(const TrustStore& trust) : trust_(trust) {}
    ~SharedTrust() {
        if (store_ != nullptr) X509_STORE_free(store_);
    }
    SharedTrust(const SharedTrust&) = delete;
    SharedTrust& operator=(const SharedTrust&) = delete;

    // Called by libcurl with each connection's TLS context, on the batch's thread.
    static CURLcode OnSslContext(CURL*, void* context, void* user) {
        auto* self = static_cast<SharedTrust*>(user);
        X509_STORE* store = self->Store();
        if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
        // Takes a reference; the context's own (empty) store goes.
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), store);
        return CURLE_OK;
    }

private:
    X509_STORE* Store() {
        if (std::exchange(loaded_, true)) return store_;
        std::string file = trust_.caFile;
        std::string folder = trust_.caDirectory;
        if (file.empty() || folder.empty()) {
            // What libcurl would take: the defaults it was built with.
            const CurlEasy probe(curl_easy_init());
            char* path = nullptr;
            if (file.empty() && probe &&
                curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK &&
                path != nullptr)
                file = path;
            path = nullptr;
            if (folder.empty() && probe &&
                curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &path) == CURLE_OK &&
                path != nullptr)
                folder = path;
        }
        X509_STORE* store = X509_STORE_new();
        if (store == nullptr) return nullptr;
        bool ok = !file.empty() || !folder.empty();
        if (!file.empty()) ok = ok && X509_STORE_load_file(store, file.c_str()) == 1;
        // The folder's certificates are looked up by hash as a chain needs them.
        if (!folder.empty()) ok = ok && X509_STORE_load_path(store, folder.c_str()) == 1;
        // As libcurl sets its own store.
        X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        if (!ok) {
            X509_STORE_free(store);
            return nullptr;
        }
        store_ = store;
        return store_;
    }

    const TrustStore& trust_;
    X509_STORE* store_ = nullptr;
    bool loaded_ = false;
};

// One transfer in flight, and what its callbacks need.
struct Transfer {
    std::size_t job = 0;
    HttpSink* sink = nullptr;
    std::string host;
    CurlEasy easy;
    std::unique_ptr<curl_slist, ListDeleter> requestHeaders;
    HttpHeaders headers;
    std::string reason;  // of the last status line
    bool responded = false;
    // Any of the answer to its latest request came: a header line, a body byte (the
    // request after a redirect starts afresh).
    bool heard = false;
    std::uint64_t bytes = 0;  // of the body as passed on, decoded
    bool tooLarge = false;
    bool overgrown = false;  // decoded to more than kMostGrowth times what arrived
    bool sinkRefused = false;
    // The body as read: its content coding undone, for a sink that takes it.
    HttpSink::Body body = HttpSink::Body::AsSent;
    std::unique_ptr<ContentDecoder> decoder;  // none: read as sent
    std::uint64_t readBytes = 0;              // of it, passed on
    bool readBeyond = false;                  // it outgrew the bounds
    bool readEnded = false;                   // AsSentAndRead: no more of it goes on
    bool readBroken = false;                  // AsRead: its coding could not be undone
    bool connected = false;
    bool idleTooLong = false;
    // The silence ran out before any of the answer came, over HTTP/2: its request may
    // never have left, held back while the connection allowed no stream.
    bool maybeUnsent = false;
    Clock::time_point lastActivity = Clock::now();
    std::chrono::milliseconds idle{0};
    const std::atomic<bool>* cancel = nullptr;
    char error[CURL_ERROR_SIZE] = {};

    void Respond() {
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        sink->OnResponse(status, headers);
        body = sink->Takes();
        if (body != HttpSink::Body::AsSent)
            decoder = ContentDecoder::For(headers.Value("Content-Encoding").value_or(""));
        responded = true;
    }

    // Whether that much of a body passed on outgrows the bytes of it received;
    // `lag`: received bytes that libcurl may not have counted yet.
    bool Overgrown(std::uint64_t passed, std::uint64_t lag) const {
        curl_off_t received = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
        return passed >
               kMostGrowth * (static_cast<std::uint64_t>(std::max<curl_off_t>(received, 0)) + lag);
    }

    // The next piece of the body as sent, read; false when that ends the transfer.
    bool Read(std::string_view piece) {
        using Fed = ContentDecoder::Fed;
        if (readEnded) return true;
        Fed fed = Fed::Going;
        if (decoder) {
            fed = decoder->Feed(piece, [this](std::string_view read) { return TakeRead(read); });
        } else if (!TakeRead(piece)) {
            fed = Fed::Stopped;
        }
        if (fed == Fed::Going) return true;
        if (body == HttpSink::Body::AsRead) {
            readBroken = fed == Fed::Broken;
            if (readBeyond) (readBytes > kLargestBody ? tooLarge : overgrown) = true;
            return false;
        }
        readEnded = true;
        if (fed == Fed::Broken || readBeyond) sink->OnContentLost();
        return true;
    }

    // A piece of the body as read goes to the sink, within the bounds.
    bool TakeRead(std::string_view read) {
        readBytes += read.size();
        if (readBytes > kLargestBody || Overgrown(readBytes, kReadBuffer)) {
            readBeyond = true;
            return false;
        }
        if (body == HttpSink::Body::AsSentAndRead) return sink->OnContent(read);
        sinkRefused = !sink->OnData(read);
        return !sinkRefused;
    }
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer->lastActivity = Clock::now();
    transfer->heard = true;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer->headers.Clear();  // a new response: a redirect, or an interim one
        transfer->reason = ReasonPhrase(line);
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        transfer->headers.Add(std::string(text::ascii::TrimHeaderBlanks(line.substr(0, colon))),
                              std::string(text::ascii::TrimHeaderBlanks(line.substr(colon + 1))));
    }
    return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer->lastActivity = Clock::now();
    transfer->heard = true;
    if (!transfer->responded) transfer->Respond();
    transfer->bytes += length;
    if (transfer->bytes > kLargestBody) {
        transfer->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Checked before the piece goes on, so a sink never takes more than the bound.
    if (transfer->Overgrown(transfer->bytes, kReadBuffer)) {
        transfer->overgrown = true;
        return CURL_WRITEFUNC_ERROR;
    }
    const std::string_view piece(data, length);
    if (transfer->body == HttpSink::Body::AsRead) {
        return transfer->Read(piece) ? length : CURL_WRITEFUNC_ERROR;
    }
    if (!transfer->sink->OnData(piece)) {
        transfer->sinkRefused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (transfer->body == HttpSink::Body::AsSentAndRead) transfer->Read(piece);
    return length;
}

// Whether the transfer's connection speaks HTTP/2, as its TLS handshake agreed.
bool OverHttp2(CURL* easy) {
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr ||
        session->backend != CURLSSLBACKEND_OPENSSL || session->internals == nullptr) {
        return false;
    }
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(static_cast<const SSL*>(session->internals), &protocol, &length);
    return protocol != nullptr &&
           std::string_view(reinterpret_cast<const char*>(protocol), length) == "h2";
}

int OnConnected(void* user, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->connected = true;
    transfer->heard = false;  // called before each request, a redirect's too
    transfer->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Called about once a second even while nothing arrives: ends a cancelled
// transfer, and one that has received nothing for the idle time.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->cancel->load()) return 1;
    if (transfer->connected && Clock::now() - transfer->lastActivity > transfer->idle) {
        transfer->idleTooLong = true;
        transfer->maybeUnsent = !transfer->heard && OverHttp2(transfer->easy.get());
        return 1;
    }
    return 0;
}

// What kind of failure ended a transfer that failed, from libcurl's result
// and what the callbacks saw.
HttpOutcome::Failure FailureOf(const Transfer& transfer, CURLcode result,
                               const HttpOutcome& outcome) {
    using Failure = HttpOutcome::Failure;
    switch (outcome.end) {
        case HttpOutcome::End::Complete:
        case HttpOutcome::End::ErrorStatus:
            return Failure::None;
        case HttpOutcome::End::TooLarge:
            return Failure::TooLarge;
        case HttpOutcome::End::Cancelled:
            return Failure::Cancelled;
        case HttpOutcome::End::Failed:
            break;
    }
    // The program's own limits end a transfer through libcurl as callback errors.
    if (transfer.idleTooLong) return Failure::TimedOut;
    if (transfer.sinkRefused) return Failure::NotTaken;
    if (transfer.readBroken) return Failure::BadResponse;
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Failure::NameNotResolved;
        case CURLE_COULDNT_CONNECT: {
            long error = 0;
            if (transfer.easy) curl_easy_getinfo(transfer.easy.get(), CURLINFO_OS_ERRNO, &error);
            return error == ECONNREFUSED ? Failure::ConnectionRefused : Failure::ConnectFailed;
        }
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return Failure::CertificateNotVerified;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return Failure::TlsHandshake;
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::TimedOut;
        case CURLE_TOO_MANY_REDIRECTS:
            return Failure::TooManyRedirects;
        case CURLE_URL_MALFORMAT:
            return outcome.status >= 300 && outcome.status < 400 ? Failure::BadRedirect
                                                                 : Failure::BadAddress;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // After a redirect: where it leads; otherwise an answer of no HTTP version taken.
            return outcome.status >= 300 && outcome.status < 400 ? Failure::BadRedirect
                                                                 : Failure::BadResponse;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2_STREAM:
            return Failure::Broken;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_RANGE_ERROR:
            return Failure::BadResponse;
        default:
            return Failure::Other;
    }
}

// The conditional request's header lines; none for a validator that cannot be sent.
std::unique_ptr<curl_slist, ListDeleter> ConditionalHeaders(const HttpValidators& validators) {
    std::unique_ptr<curl_slist, ListDeleter> list;
    const auto add = [&list](const char* name, const std::string& value) {
        if (value.empty() || !SendableHeaderValue(value)) return;
        const std::string line = std::string(name) + ": " + value;
        curl_slist* longer = curl_slist_append(list.get(), line.c_str());
        if (longer == nullptr) return;
        (void)list.release();
        list.reset(longer);
    };
    add("If-None-Match", validators.etag);
    add("If-Modified-Since", validators.lastModified);
    return list;
}

// A header value as the outcome keeps it: none that could not be sent back.
std::string KeptValue(const HttpHeaders& headers, std::string_view name) {
    const std::optional<std::string_view> value = headers.Value(name);
    if (!value || !SendableHeaderValue(*value)) return {};
    return std::string(*value);
}

}  // namespace

bool SendableHeaderValue(std::string_view value) {
    constexpr std::size_t kLongest = 1024;
    return value.size() <= kLongest && std::all_of(value.begin(), value.end(), [](char c) {
               return (c >= 0x20 && c < 0x7F) || c == '\t';
           });
}

void HttpHeaders::Add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> HttpHeaders::Value(std::string_view name) const {
    for (const auto& [field, value] : fields_) {
        if (text::ascii::EqualsIgnoringCase(field, name)) return value;
    }
    return std::nullopt;
}

// Runs a set of jobs on one curl multi handle, within the limits, on the
// thread that calls Run.
class CurlHttp::Engine {
public:
    using EndedHere = std::function<void(std::size_t, HttpOutcome)>;

    Engine(const std::vector<Job>& jobs, const Limits& limits, const std::string& userAgent,
           const HttpTimeouts& timeouts, const TrustStore& trust, EndedHere ended)
        : jobs_(jobs),
          limits_{std::max(1, limits.total), std::max(1, limits.perHost)},
          userAgent_(userAgent),
          timeouts_(timeouts),
          trust_(trust),
          ended_(std::move(ended)),
          multi_(curl_multi_init()),
          attempts_(jobs_.size()) {
        for (std::size_t job = 0; job < jobs_.size(); ++job) {
            hosts_[HostOf(jobs_[job].url)].pending.push_back(job);
        }
        // The jobs run in their order, which takes the hosts in turn: a connection
        // is kept for each host (up to a bound), or every page would make a new one,
        // and over https a new handshake.
        const long kept = std::max<long>(
            limits_.total, std::min<long>(static_cast<long>(hosts_.size()), kMostKeptConnections));
        curl_multi_setopt(multi_.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, kept);
        // The per-host limit is kept here, by the host of each job's address, and not
        // again in libcurl: a redirect into a host that libcurl counts as full would
        // wait in its queue with its time limits running, and fail though its server
        // answers at once.
        curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, kept);
        for (const auto& [host, queue] : hosts_)
            ready_.emplace(queue.pending.front(), host);
    }

    void Run() {
        StartReady();
        while ((!active_.empty() || !retries_.empty()) && !cancel_.load()) {
            int running = 0;
            curl_multi_perform(multi_.get(), &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto node = active_.extract(message->easy_handle);
                curl_multi_remove_handle(multi_.get(), message->easy_handle);
                if (!RetryLater(*node.mapped(), message->data.result))
                    Finish(*node.mapped(), message->data.result);
            }
            StartDueRetries();
            AdmitConnectedHosts();
            StartReady();
            if (!active_.empty() || !retries_.empty()) {
                curl_multi_poll(multi_.get(), nullptr, 0, PollMilliseconds(), nullptr);
            }
        }
        if (cancel_.load()) CancelTheRest();
    }

    // From any thread.
    void Cancel() {
        cancel_.store(true);
        curl_multi_wakeup(multi_.get());
    }

private:
    // A page's attempts: when the first began, how many were sent again after the
    // server closed or refused them, and whether one was sent again after a silence.
    struct Attempts {
        Clock::time_point first{};
        int retries = 0;
        bool resentAfterSilence = false;
    };
    struct Retry {
        Clock::time_point due;
        std::size_t job;
        std::string host;
    };

    // Whether the server closed or refused the transfer's request before any of
    // its answer came: GOAWAY past its stream, REFUSED_STREAM beyond what libcurl
    // retries itself, a connection that died unanswered. Such a GET was not
    // processed (RFC 9113 section 8.7), or may be asked again (RFC 9110 section
    // 9.2.2), and is, on a new connection, counting as not yet connected. True
    // when it was put in the queue of those to send again; it keeps its place
    // under its host's limit meanwhile.
    // Or whether its HTTP/2 request went silent before any of its answer came, and may
    // never have left: libcurl hands a request to a connection that stands idle
    // without asking how many streams its server allows (it asks of connections in
    // use), or whose SETTINGS it has not read yet, and on one that allows none the
    // request waits unsent for ever. It is sent again once, at once, on a new
    // connection, its silence counted afresh; a server silent there too fails it as
    // silent. A request that was sent and not answered is asked twice so: GETs only.
    bool RetryLater(const Transfer& transfer, CURLcode result) {
        Attempts& attempts = attempts_[transfer.job];
        // Nothing of it reached the sink: it may start again from the job's address.
        if (transfer.heard || transfer.responded) return false;
        Clock::time_point due = Clock::now();
        if (transfer.idleTooLong) {
            if (!transfer.maybeUnsent || attempts.resentAfterSilence) return false;
        } else {
            switch (result) {
                case CURLE_HTTP2:
                case CURLE_HTTP2_STREAM:
                case CURLE_SEND_ERROR:
                case CURLE_RECV_ERROR:
                case CURLE_GOT_NOTHING:
                    break;
                default:
                    return false;
            }
            if (attempts.retries >= kMostRetries) return false;
            if (attempts.retries > 0) due += kFirstRetryPause * (1 << (attempts.retries - 1));
        }
        if (due - attempts.first >= timeouts_.connect) return false;
        if (transfer.idleTooLong) {
            attempts.resentAfterSilence = true;
        } else {
            ++attempts.retries;
        }
        retries_.push_back({due, transfer.job, transfer.host});
        return true;
    }

    void StartDueRetries() {
        const Clock::time_point now = Clock::now();
        for (auto retry = retries_.begin(); retry != retries_.end();) {
            if (retry->due > now) {
                ++retry;
                continue;
            }
            const std::size_t job = retry->job;
            const std::string host = retry->host;
            retry = retries_.erase(retry);
            Start(job, host);
        }
    }

    // Until the next retry is due, and a second at most (cancelling wakes it).
    int PollMilliseconds() const {
        auto wait = std::chrono::milliseconds(1000);
        const Clock::time_point now = Clock::now();
        for (const Retry& retry : retries_) {
            wait = std::min(
                wait,
                std::max(std::chrono::milliseconds(0),
                         std::chrono::duration_cast<std::chrono::milliseconds>(retry.due - now)));
        }
        return static_cast<int>(wait.count());
    }

    struct HostQueue {
        std::deque<std::size_t> pending;
        int active = 0;
        bool started = false;
        // The first https transfer to a host runs alone until its connection is
        // made: the others then share it by HTTP/2 where the server offers that,
        // rather than making a connection and a handshake each.
        bool firstConnecting = false;
    };

    // A host may take its next job: it is under its limit and not waiting for
    // its first connection.
    void Admit(HostQueue& queue, const std::string& host) {
        if (!queue.pending.empty() && queue.active < limits_.perHost && !queue.firstConnecting) {
            ready_.emplace(queue.pending.front(), host);
        }
    }

    void AdmitConnectedHosts() {
        for (const auto& [easy, transfer] : active_) {
            HostQueue& queue = hosts_[transfer->host];
            if (transfer->connected && queue.firstConnecting) {
                queue.firstConnecting = false;
                Admit(queue, transfer->host);
            }
        }
    }

    // Starts jobs while the limits allow, earliest job first.
    void StartReady() {
        while (!cancel_.load() && static_cast<int>(active_.size()) < limits_.total &&
               !ready_.empty()) {
            const auto [job, host] = *ready_.begin();
            ready_.erase(ready_.begin());
            HostQueue& queue = hosts_[host];
            queue.pending.pop_front();
            ++queue.active;
            if (!std::exchange(queue.started, true) && jobs_[job].url.starts_with("https:")) {
                queue.firstConnecting = true;
            }
            Admit(queue, host);
            Start(job, host);
        }
    }

    void Start(std::size_t job, const std::string& host) {
        Attempts& attempts = attempts_[job];
        const bool again = attempts.retries > 0 || attempts.resentAfterSilence;
        if (!again) attempts.first = Clock::now();
        auto transfer = std::make_unique<Transfer>();
        transfer->job = job;
        transfer->sink = jobs_[job].sink;
        transfer->host = host;
        transfer->idle = timeouts_.idle;
        transfer->cancel = &cancel_;
        transfer->easy.reset(curl_easy_init());
        CURL* easy = transfer->easy.get();
        if (easy == nullptr) {
            Finish(*transfer, CURLE_OUT_OF_MEMORY);
            return;
        }
        curl_easy_setopt(easy, CURLOPT_URL, jobs_[job].url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent_.c_str());
        curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(timeouts_.connect.count()));
        // Sent again: within what is left of the whole transfer's time, and not on
        // the connection that closed or refused it.
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - attempts.first);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(
                             1, (timeouts_.total - (again ? spent : spent.zero())).count())));
        if (again) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        // Sent again after a silence: by no connection as old as that silence, as the
        // one it waited on is, neither for its first request nor after a redirect
        // (where libcurl would reuse one). libcurl closes such a connection where it
        // finds it idle, so later pages of the host do not wait on it either. The age
        // is counted in whole seconds, and too old beyond the bound.
        const auto silenceSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(timeouts_.idle).count();
        if (attempts.resentAfterSilence && silenceSeconds >= 2)
            curl_easy_setopt(easy, CURLOPT_MAXLIFETIME_CONN, static_cast<long>(silenceSeconds - 1));
        // Verification stays on whatever the trust store holds: a certificate that
        // cannot be verified fails the transfer.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
        // The batch's store, loaded once; libcurl then loads none of its own.
        if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, SharedTrust::OnSslContext) ==
            CURLE_OK) {
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &sharedTrust_);
            curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        } else {
            if (!trust_.caFile.empty())
                curl_easy_setopt(easy, CURLOPT_CAINFO, trust_.caFile.c_str());
            if (!trust_.caDirectory.empty())
                curl_easy_setopt(easy, CURLOPT_CAPATH, trust_.caDirectory.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kLargestBody));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReadBuffer);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnConnected);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
        transfer->requestHeaders = ConditionalHeaders(jobs_[job].validators);
        if (transfer->requestHeaders)
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->requestHeaders.get());
        if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
            Finish(*transfer, CURLE_FAILED_INIT);
            return;
        }
        active_.emplace(easy, std::move(transfer));
    }

    void Finish(Transfer& transfer, CURLcode result) {
        HostQueue& queue = hosts_[transfer.host];
        --queue.active;
        queue.firstConnecting = false;  // it failed to connect, or it is over
        Admit(queue, transfer.host);

        HttpOutcome outcome;
        if (transfer.easy) {
            curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &outcome.status);
        }
        // At the end every byte received is counted: the bound holds exactly.
        if (result == CURLE_OK && transfer.easy) {
            if (transfer.Overgrown(transfer.bytes, 0)) transfer.overgrown = true;
            if (transfer.body != HttpSink::Body::AsSent && !transfer.readEnded &&
                transfer.Overgrown(transfer.readBytes, 0)) {
                transfer.readBeyond = true;
                if (transfer.body == HttpSink::Body::AsRead) {
                    transfer.overgrown = true;
                } else {
                    transfer.readEnded = true;
                    transfer.sink->OnContentLost();
                }
            }
        }
        if (transfer.tooLarge || transfer.overgrown || result == CURLE_FILESIZE_EXCEEDED) {
            outcome.end = HttpOutcome::End::TooLarge;
        } else if (result == CURLE_OK) {
            if (!transfer.responded) transfer.Respond();  // a response without a body
            outcome.end =
                outcome.status >= 400 ? HttpOutcome::End::ErrorStatus : HttpOutcome::End::Complete;
        } else if (result == CURLE_HTTP_RETURNED_ERROR) {
            outcome.end = HttpOutcome::End::ErrorStatus;
        } else if (result == CURLE_ABORTED_BY_CALLBACK && !transfer.idleTooLong) {
            outcome.end = HttpOutcome::End::Cancelled;
        } else {
            outcome.end = HttpOutcome::End::Failed;
        }
        outcome.failure = FailureOf(transfer, result, outcome);
        if (outcome.status != 0) {
            outcome.reason = transfer.reason;
            outcome.retryAfter = KeptValue(transfer.headers, "Retry-After");
        }
        if (outcome.end == HttpOutcome::End::Complete && outcome.status == 200) {
            outcome.validators = {KeptValue(transfer.headers, "ETag"),
                                  KeptValue(transfer.headers, "Last-Modified")};
        }
        if (transfer.idleTooLong) {
            outcome.detail =
                "nothing received for " + std::to_string(timeouts_.idle.count()) + " ms";
        } else if (transfer.overgrown) {
            outcome.detail = "the body decodes to more than " + std::to_string(kMostGrowth) +
                             " times the bytes received";
        } else if (transfer.sinkRefused) {
            outcome.detail = "the body could not be taken";
        } else if (transfer.readBroken) {
            outcome.detail = "the body is not in the content coding it names";
        } else if (result != CURLE_OK) {
            outcome.detail =
                transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(result);
        }
        ended_(transfer.job, std::move(outcome));
    }

    void CancelTheRest() {
        for (auto& [easy, transfer] : active_)
            curl_multi_remove_handle(multi_.get(), easy);
        std::vector<std::size_t> notStarted;
        for (const Retry& retry : retries_)
            notStarted.push_back(retry.job);
        retries_.clear();
        for (auto& [host, queue] : hosts_) {
            notStarted.insert(notStarted.end(), queue.pending.begin(), queue.pending.end());
            queue.pending.clear();
        }
        std::vector<std::size_t> ended;
        for (auto& [easy, transfer] : active_)
            ended.push_back(transfer->job);
        ended.insert(ended.end(), notStarted.begin(), notStarted.end());
        std::sort(ended.begin(), ended.end());
        active_.clear();
        for (const std::size_t job : ended) {
            HttpOutcome outcome;
            outcome.end = HttpOutcome::End::Cancelled;
            outcome.failure = HttpOutcome::Failure::Cancelled;
            outcome.detail = "cancelled";
            ended_(job, std::move(outcome));
        }
    }

    const std::vector<Job>& jobs_;
    const Limits limits_;
    const std::string& userAgent_;
    const HttpTimeouts timeouts_;
    const TrustStore& trust_;
    SharedTrust sharedTrust_{trust_};
    const EndedHere ended_;
    std::atomic<bool> cancel_{false};
    CurlMulti multi_;
    std::unordered_map<std::string, HostQueue> hosts_;
    std::set<std::pair<std::size_t, std::string>>
        ready_;  // hosts that may start a job, by their next job
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
    std::vector<Attempts> attempts_;  // by job
    std::vector<Retry> retries_;      // jobs to send again, in the order they came
};

TrustStore TrustStore::FromEnvironment() {
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    return {variable("SSL_CERT_FILE"), variable("SSL_CERT_DIR")};
}

CurlHttp::CurlHttp(std::string userAgent, HttpTimeouts timeouts, TrustStore trust)
    : userAgent_(std::move(userAgent)), timeouts_(timeouts), trust_(std::move(trust)) {
    InitCurlOnce();
}

CurlHttp::~CurlHttp() = default;

std::vector<HttpOutcome> CurlHttp::GetAll(const std::vector<Job>& jobs, const Limits& limits,
                                          const Ended& ended) {
    std::vector<HttpOutcome> outcomes(jobs.size());
    if (jobs.empty()) return outcomes;

    // Endings cross from the transfer thread to this one as queued calls; transfers
    // end in bursts, and one call takes every ending that came meanwhile.
    QObject relay;
    QEventLoop loop;
    std::size_t endedCount = 0;
    const QueuedBatch<std::pair<std::size_t, HttpOutcome>> endings(
        relay, [&](std::vector<std::pair<std::size_t, HttpOutcome>> taken) {
            for (auto& [job, outcome] : taken) {
                outcomes[job] = std::move(outcome);
                ended(job, outcomes[job]);
                if (++endedCount == jobs.size()) loop.quit();
            }
        });
    Engine engine(jobs, limits, userAgent_, timeouts_, trust_,
                  [&endings](std::size_t job, HttpOutcome outcome) {
                      endings.Add({job, std::move(outcome)});
                  });
    running_ = &engine;
    std::thread worker([&engine] { engine.Run(); });
    loop.exec();
    // The loop ends early only when the application quits: end the transfers too.
    if (endedCount < jobs.size()) engine.Cancel();
    worker.join();
    QCoreApplication::sendPostedEvents(&relay);
    running_ = nullptr;
    return outcomes;
}

void CurlHttp::Cancel() {
    if (running_ != nullptr) running_->Cancel();
}

}  // namespace platform

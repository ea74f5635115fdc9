#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The header fields of one response, in the order received.
class HttpHeaders {
public:
    void Add(std::string name, std::string value);
    void Clear() { fields_.clear(); }
    // The first field of that name, compared without regard to ASCII case.
    std::optional<std::string_view> Value(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// Where a transfer's response goes, as it arrives. A sink is called on the
// thread that runs the transfer; it must not touch windows.
class HttpSink {
public:
    virtual ~HttpSink() = default;
    // The final response's status and header fields, once, before its body
    // (redirects followed on the way are not shown).
    virtual void OnResponse(long status, const HttpHeaders& headers) {
        (void)status;
        (void)headers;
    }
    // Which body OnData takes: as sent (transfer codings undone, a
    // Content-Encoding kept: the bytes as they came), or as a browser reads it,
    // its Content-Encoding (gzip, deflate, br, zstd; sent unasked) undone too.
    // AsSentAndRead: OnData takes it as sent, and OnContent as read.
    enum class Body { AsSent, AsRead, AsSentAndRead };
    // Asked once, after OnResponse.
    virtual Body Takes() const { return Body::AsSent; }
    // A piece of the body. Returning false ends the transfer as failed.
    virtual bool OnData(std::string_view bytes) = 0;
    // AsSentAndRead: a piece of the body as read. Returning false: no more of it
    // is wanted (the transfer goes on).
    virtual bool OnContent(std::string_view bytes) {
        (void)bytes;
        return true;
    }
    // AsSentAndRead: the body as read could not be had whole (its coding is
    // broken, or it grows beyond the bound); no more of it comes.
    virtual void OnContentLost() {}
};

// What a server said identifies the version of a page it sent (its ETag and
// Last-Modified), and what a conditional request sends back (If-None-Match,
// If-Modified-Since). Only printable ASCII is kept or sent.
struct HttpValidators {
    std::string etag;
    std::string lastModified;
    bool Empty() const { return etag.empty() && lastModified.empty(); }
    bool operator==(const HttpValidators&) const = default;
};

// Whether a header value may go into a request as it is: printable ASCII and
// blanks, no line break, at most 1 KiB.
bool SendableHeaderValue(std::string_view value);

// How a transfer ended. Only a complete one has a measurable body.
struct HttpOutcome {
    enum class End {
        Complete,     // the whole body arrived, with a status below 400
        ErrorStatus,  // the final status was 400 or above
        TooLarge,     // the body is longer than a signed 32-bit size can count, or
                      // decodes to more than 64 times the bytes of it received
        Failed,       // no connection, a time-out, a broken transfer, a refusing sink
        Cancelled,
    };
    // What kind of failure ended it, for the user; None when a response ended
    // it (complete, or an error status).
    enum class Failure {
        None,
        NameNotResolved,         // the host's (or the proxy's) name was not found
        ConnectionRefused,       // the host refused the connection
        ConnectFailed,           // no connection otherwise: unreachable, no route
        CertificateNotVerified,  // the server's certificate failed verification
        TlsHandshake,            // the TLS handshake failed
        TimedOut,                // a time limit ran out, the idle limit too
        TooLarge,                // as End::TooLarge
        NotTaken,                // the sink refused the body (no file, a full disk)
        TooManyRedirects,
        BadRedirect,  // a redirect to an address that is not http or https
        BadAddress,   // the address is not one a transfer can take
        Broken,       // the connection broke off before the response was whole
        BadResponse,  // the server's answer was not readable HTTP
        Cancelled,
        Other,
    };
    End end = End::Failed;
    Failure failure = Failure::Other;
    long status = 0;
    // The final response's reason phrase ("Not Found"), as the server sent it
    // but for bytes outside printable ASCII; empty over HTTP/2.
    std::string reason;
    std::string detail;
    // Of a complete 200 answer: its validators.
    HttpValidators validators{};
    // The final response's Retry-After, as sent; empty when it had none.
    std::string retryAfter{};
    bool Complete() const { return end == End::Complete; }
    // The answer to a conditional request: the page is as it was.
    bool NotModified() const { return end == End::Complete && status == 304; }
};

// GET over HTTP, bodies streamed to sinks.
class Http {
public:
    struct Job {
        std::string url;
        HttpSink* sink;
        // Not empty: a conditional request, which a page unchanged answers with 304.
        HttpValidators validators{};
    };
    // Limits{}: the patrol's, 32 at once and 4 to a host.
    struct Limits {
        int total = 32;  // transfers at once
        // Transfers at once to one host: the host of the job's address, which its
        // redirects count under wherever they lead.
        int perHost = 4;
    };
    using Ended = std::function<void(std::size_t job, const HttpOutcome& outcome)>;

    virtual ~Http() = default;

    // Many transfers at once within the limits. While they run, the calling
    // thread's event loop keeps running, so windows repaint and buttons work;
    // ended(job, outcome) is called on that thread as each job ends. Returns
    // when every job has ended, with the outcomes in the jobs' order.
    virtual std::vector<HttpOutcome> GetAll(const std::vector<Job>& jobs, const Limits& limits,
                                            const Ended& ended) = 0;

    // Called from inside GetAll's wait: ends the transfers in flight at once
    // and starts no more; their outcomes and those of jobs not started are
    // Cancelled.
    virtual void Cancel() = 0;
};

struct HttpTimeouts {
    std::chrono::milliseconds connect{60'000};  // to make a connection
    std::chrono::milliseconds idle{30'000};     // receiving nothing, once connected
    std::chrono::milliseconds total{300'000};   // the whole transfer, redirects included
};

// The certificate authorities an https server's certificate must lead to.
struct TrustStore {
    std::string caFile;       // a PEM bundle; empty: the system's (ca-certificates)
    std::string caDirectory;  // a folder of hashed PEM files; empty: the system's
    // As OpenSSL programs take them: SSL_CERT_FILE replaces the system's bundle
    // and SSL_CERT_DIR its folder, each when set and not empty.
    static TrustStore FromEnvironment();
};

// The real transfers, on libcurl: GET with identity encoding, redirects
// followed (at most 10, to http or https), a User-Agent naming the program.
// A transfer coding the server applies unasked is undone, but a body that
// decodes to more than 64 times its bytes received ends as TooLarge, having
// passed its sink at most 64 times those bytes and 1 MiB. A content coding is
// undone for a sink that reads the body (Body::AsRead), within the same bound;
// a body whose coding is broken then ends as BadResponse.
// https is always verified, the certificate chain against the trust store and
// the host name against the certificate; one that fails ends Failed, and
// nothing switches that off. HTTP/2 is used where the server offers it, and a
// batch keeps a connection open for each of its hosts (up to 256).
class CurlHttp final : public Http {
public:
    explicit CurlHttp(std::string userAgent, HttpTimeouts timeouts = {},
                      TrustStore trust = TrustStore::FromEnvironment());
    ~CurlHttp() override;

    std::vector<HttpOutcome> GetAll(const std::vector<Job>& jobs, const Limits& limits,
                                    const Ended& ended) override;
    void Cancel() override;

private:
    class Engine;
    std::string userAgent_;
    HttpTimeouts timeouts_;
    TrustStore trust_;
    Engine* running_ = nullptr;  // the engine of the GetAll under way
};

}  // namespace platform

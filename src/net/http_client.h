#pragma once

// The program's one HTTP client, on libcurl's multi interface. A transfer runs on the calling
// thread and blocks it, but calls `onIdle` at least every `idleInterval` while it waits, so a
// window can keep processing its events; a TransferSet runs several at once on that thread. Every
// transfer uses a fresh connection handle: cookies set by a response live only as long as that
// transfer (its redirects). The transfers of the process share TLS sessions and the trusted roots,
// which are read once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace net {

enum class HttpVersion
{
    Http10,
    Http11
};
enum class TlsVersion
{
    Tls10,
    Tls11,
    Tls12,
    Tls13
};

using Header = std::pair<std::string, std::string>;

struct Request
{
    std::string url;
    // GET unless postBody is set (then POST with that body).
    std::string postBody;
    bool post = false;

    // HTTP/1.0 is kept for the whole exchange, redirects included.
    HttpVersion version = HttpVersion::Http11;
    // Redirects followed in a row; one more fails the transfer. 0 = do not follow.
    int maxRedirects = 15;
    // The transfer fails when no data arrives for this long (connecting included).
    std::chrono::milliseconds readTimeout{100000};
    std::chrono::milliseconds connectTimeout{30000};
    // The whole exchange fails when it has not ended this long after it began, however
    // steadily data arrives (0 = no limit). Service requests set it; media downloads do not.
    std::chrono::milliseconds totalTimeout{0};
    // The final body may not exceed this many bytes (0 = no limit): a larger announced length,
    // or the first chunk beyond the limit, fails the transfer with Failure::TooLarge, so no
    // more than the limit is ever held.
    std::int64_t maxBodyBytes = 0;

    std::vector<Header> headers; // sent on every request of the exchange
    std::string referer;         // empty = none
    // A proxy address the caller has read through its checks, "http://host:port" or
    // "socks5://host:port" (host names resolved by the proxy); empty: no proxy of the
    // program's own (libcurl's environment variables still apply).
    std::string proxy;
    std::string userAgent; // empty = none

    // TLS: peer and host name are always verified against the system's roots plus the PEM
    // bundle named by VIDHARBOR_CA_FILE (when set) plus `extraCaFile` (when not empty).
    std::string extraCaFile;
    TlsVersion minTls = TlsVersion::Tls12;
    TlsVersion maxTls = TlsVersion::Tls13;

    // Body destination: when set, each chunk goes here (return false to fail the transfer,
    // e.g. on a write error); otherwise the body is collected in Response::body.
    std::function<bool(const char* data, std::size_t size)> bodySink;

    // Progress of the final response's body: begin with the announced size (0 when none),
    // then the count received so far, then end. Redirect bodies are not reported.
    // `onEnd` runs only when `onBegin` ran.
    std::function<void(std::int64_t announced)> onBegin;
    std::function<void(std::int64_t soFar)> onProgress;
    std::function<void()> onEnd;
    // Told the final response's status and headers once, before the first chunk of its body
    // reaches bodySink (for an empty body: when it has ended). Returning false ends the
    // transfer as a Sink failure, before any of that body is delivered.
    std::function<bool(long status, const std::vector<Header>& headers)> onResponse;

    // Called while the transfer waits, at least every idleInterval (at most 100 ms apart).
    std::function<void()> onIdle;
    std::chrono::milliseconds idleInterval{50};
    // Polled with onIdle; returning true aborts the transfer ("cancelled").
    std::function<bool()> cancelRequested;
};

// The bounds of a small request to the maker's service (version answer, file list): the whole
// exchange within 10 s, an answer of at most 1 MiB.
inline constexpr std::chrono::milliseconds kServiceRequestDeadline{10000};
inline constexpr std::int64_t kServiceAnswerLimit = 1 << 20;

// Why a transfer failed, in the terms a user is told.
enum class Failure
{
    None,
    Status,     // the final status is not 2xx
    Connect,    // host unknown, connection refused or broken, TLS failure
    Timeout,    // no data within the read or connect time-out, or the whole time-out passed
    BadAddress, // the address cannot be requested (malformed, unsupported scheme)
    Sink,       // the body sink refused the data
    Cancelled,  // cancelRequested answered true
    TooLarge,   // the body is larger than Request::maxBodyBytes
    Other,
};

struct Response
{
    // True only when the transfer completed and the final status is 2xx.
    bool ok = false;
    long status = 0;   // final HTTP status, 0 when none arrived
    std::string error; // readable reason when !ok
    Failure failure = Failure::None;
    bool tlsFailure = false; // the Connect failure was the TLS handshake or the certificate
    // The Connect failure was a connection that broke or was reset during the exchange, or an
    // answer that ended before its announced length.
    bool cut = false;
    std::string body;            // when no bodySink was given
    std::string effectiveUrl;    // address of the final response
    std::vector<Header> headers; // headers of the final response
    long redirects = 0;
    std::int64_t bytesReceived = 0;
};

// Runs one transfer to its end. Never throws for network or server failures: they come back
// as ok == false with `error`.
Response perform(const Request& request);

// Transfers that run at once on the calling thread, on one multi handle. Each keeps its own
// request's settings, time-outs and cancel poll; `onIdle` and `idleInterval` of the requests
// are not used (the caller serves its window between steps).
class TransferSet
{
public:
    TransferSet();
    // Transfers still running are ended without their `done` being called.
    ~TransferSet();
    TransferSet(const TransferSet&) = delete;
    TransferSet& operator=(const TransferSet&) = delete;

    using Done = std::function<void(Response&&)>;
    // Begins a transfer; `done` is called from a later step() once it has ended.
    void start(Request request, Done done);
    std::size_t running() const;
    // Moves the transfers on, waiting at most `wait` for the network, and calls `done` for
    // each that ended (a read time-out or a cancel included). A `done` may start others.
    void step(std::chrono::milliseconds wait);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// The desktop browser identity the program presents to media servers.
inline constexpr const char* kDesktopUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

} // namespace net

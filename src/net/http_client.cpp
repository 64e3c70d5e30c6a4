#include "net/http_client.h"

#include "platform/utf8_path.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter
{
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter
{
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared with libcurl's callbacks during one transfer.
struct Transfer
{
    const Request& request;
    Response& response;
    CURL* easy = nullptr;
    Clock::time_point started = Clock::now();
    Clock::time_point lastData = started;
    bool begun = false;
    bool sinkFailed = false;
    bool tooLarge = false;
    bool refused = false; // onResponse answered false

    // False when the caller refuses the response.
    bool begin()
    {
        if (begun)
            return !refused;
        begun = true;
        if (request.onResponse) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            refused = !request.onResponse(status, response.headers);
        }
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (request.onBegin)
            request.onBegin(length > 0 ? static_cast<std::int64_t>(length) : 0);
        return !refused;
    }
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->lastData = Clock::now();
    if (!t->begin()) {
        t->sinkFailed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    const std::int64_t limit = t->request.maxBodyBytes;
    if (limit > 0 && t->response.bytesReceived + static_cast<std::int64_t>(n) > limit) {
        t->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t->request.bodySink) {
        if (!t->request.bodySink(data, n)) {
            t->sinkFailed = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        t->response.body.append(data, n);
    }
    t->response.bytesReceived += static_cast<std::int64_t>(n);
    if (t->request.onProgress)
        t->request.onProgress(t->response.bytesReceived);
    return n;
}

std::string trimmed(std::string s)
{
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->lastData = Clock::now();
    const std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headers.clear(); // a new response (after a redirect or a 100)
    } else {
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            t->response.headers.emplace_back(trimmed(line.substr(0, colon)),
                                             trimmed(line.substr(colon + 1)));
    }
    return n;
}

long sslVersionOption(TlsVersion min, TlsVersion max)
{
    long lo = CURL_SSLVERSION_TLSv1_2;
    switch (min) {
    case TlsVersion::Tls10:
        lo = CURL_SSLVERSION_TLSv1_0;
        break;
    case TlsVersion::Tls11:
        lo = CURL_SSLVERSION_TLSv1_1;
        break;
    case TlsVersion::Tls12:
        lo = CURL_SSLVERSION_TLSv1_2;
        break;
    case TlsVersion::Tls13:
        lo = CURL_SSLVERSION_TLSv1_3;
        break;
    }
    long hi = CURL_SSLVERSION_MAX_TLSv1_3;
    switch (max) {
    case TlsVersion::Tls10:
        hi = CURL_SSLVERSION_MAX_TLSv1_0;
        break;
    case TlsVersion::Tls11:
        hi = CURL_SSLVERSION_MAX_TLSv1_1;
        break;
    case TlsVersion::Tls12:
        hi = CURL_SSLVERSION_MAX_TLSv1_2;
        break;
    case TlsVersion::Tls13:
        hi = CURL_SSLVERSION_MAX_TLSv1_3;
        break;
    }
    return lo | hi;
}

// Extra trusted roots: the test rig's or deployment's bundle on top of the system's store.
std::string extraCaPem(const Request& request)
{
    std::string pem;
    auto append = [&pem](const std::string& path) {
        std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
        if (in)
            pem.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        pem += '\n';
    };
    if (const char* env = std::getenv("VIDHARBOR_CA_FILE"); env && *env)
        append(env);
    if (!request.extraCaFile.empty())
        append(request.extraCaFile);
    return pem;
}

// Adds the certificates of a PEM text to the TLS context's store, which libcurl has already
// filled with the system's roots. (A CA blob option would replace those instead.)
CURLcode addExtraRoots(CURL*, void* sslContext, void* pemText);

// What the transfers of the process share: TLS sessions (a handshake with a host seen before
// is resumed) and the trusted roots, read and parsed once instead of for every connection.
// Both are kept per set of trusted roots: a session resumed skips the certificate check, so it
// is never handed to a transfer that trusts other roots. Cookies stay with each transfer.
class TlsShare
{
public:
    struct Trust
    {
        std::string extraPem;
        CURLSH* share = nullptr;
        // Whether libcurl names a default bundle or folder of its own; when not, the TLS
        // library's store serves, loaded per connection.
        bool sharedRoots = false;
        // libcurl's default bundle and folder plus the extra roots, read at the first secure
        // connection: a process that fetches only plain addresses never parses them.
        X509_STORE* roots() const
        {
            std::call_once(m_loaded, [this] { m_roots = TlsShare::instance().newRoots(extraPem); });
            return m_roots;
        }

    private:
        mutable std::once_flag m_loaded;
        mutable X509_STORE* m_roots = nullptr;
    };

    static TlsShare& instance()
    {
        // Never destroyed: the shares serve until the process ends, transfers that run while
        // other statics go away included, and stay reachable (no leak to report at exit).
        static TlsShare* share = new TlsShare;
        return *share;
    }

    // The shared state for transfers that trust `extraPem` on top of the defaults; null when
    // too many different sets have been seen (test rigs), and the transfer shares nothing.
    const Trust* trustFor(const std::string& extraPem)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& trust : m_trusts)
            if (trust->extraPem == extraPem)
                return trust.get();
        if (m_trusts.size() >= kMostTrusts)
            return nullptr;
        if (!m_defaultsKnown) {
            m_defaultsKnown = true;
            readDefaults();
        }
        auto trust = std::make_unique<Trust>();
        trust->extraPem = extraPem;
        trust->share = newShare();
        trust->sharedRoots = !m_caFile.empty() || !m_caPath.empty();
        m_trusts.push_back(std::move(trust));
        return m_trusts.back().get();
    }

    static void addPemRoots(X509_STORE* store, const std::string& pem)
    {
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        if (!bio)
            return;
        STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
        for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (info->x509)
                X509_STORE_add_cert(store, info->x509);
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
        BIO_free(bio);
    }

private:
    // Kept for the life of the process (a transfer may still use one); real use has one.
    static constexpr std::size_t kMostTrusts = 8;

    CURLSH* newShare()
    {
        CURLSH* share = curl_share_init();
        if (!share)
            return nullptr;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        return share;
    }

    X509_STORE* newRoots(const std::string& extraPem) const
    {
        if (m_caFile.empty() && m_caPath.empty())
            return nullptr;
        X509_STORE* store = X509_STORE_new();
        if (!store)
            return nullptr;
        X509_STORE_load_locations(store, m_caFile.empty() ? nullptr : m_caFile.c_str(),
                                  m_caPath.empty() ? nullptr : m_caPath.c_str());
        addPemRoots(store, extraPem);
        // As libcurl sets them on the store it builds itself.
        X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
        return store;
    }

    // Where libcurl itself would look for trusted roots.
    void readDefaults()
    {
        CURL* probe = curl_easy_init();
        if (!probe)
            return;
        char* file = nullptr;
        char* path = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file)
            m_caFile = file;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path)
            m_caPath = path;
        curl_easy_cleanup(probe);
    }

    // One lock for all shares: the sessions of one are never touched with another's held.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<TlsShare*>(user)->m_locks[data % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<TlsShare*>(user)->m_locks[data % kLocks].unlock();
    }

    static constexpr int kLocks = CURL_LOCK_DATA_LAST;
    std::mutex m_locks[kLocks];
    std::mutex m_mutex;
    bool m_defaultsKnown = false;
    std::string m_caFile;
    std::string m_caPath;
    std::vector<std::unique_ptr<Trust>> m_trusts;
};

// Puts the shared roots in place of those libcurl would have loaded (it was told to load none).
CURLcode useSharedRoots(CURL*, void* sslContext, void* trust)
{
    X509_STORE* store = static_cast<const TlsShare::Trust*>(trust)->roots();
    if (!store)
        return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store);
    return CURLE_OK;
}

CURLcode addExtraRoots(CURL*, void* sslContext, void* pemText)
{
    TlsShare::addPemRoots(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext)),
                          *static_cast<const std::string*>(pemText));
    return CURLE_OK;
}

// libcurl's scheme for a SOCKS5 proxy that resolves host names itself, as the browser's does.
std::string curlProxy(const std::string& proxy)
{
    constexpr std::string_view socks = "socks5://";
    if (proxy.compare(0, socks.size(), socks) == 0)
        return "socks5h://" + proxy.substr(socks.size());
    return proxy;
}

void configure(CURL* easy, const Request& r, Transfer& t, curl_slist* headers,
               const std::string& caPem, char* errorBuffer)
{
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     r.version == HttpVersion::Http10 ? CURL_HTTP_VERSION_1_0
                                                      : CURL_HTTP_VERSION_1_1);
    // HTTP/1.0 has no persistent connections: every hop of the exchange connects afresh.
    if (r.version == HttpVersion::Http10)
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    if (r.post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.postBody.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(r.postBody.size()));
    }
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(std::max(r.maxRedirects, 0)));
    // The cookie engine on, with no file: cookies live in this handle, i.e. this transfer.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeout.count()));
    // Statuses of 400 and above end the transfer before any of their body is delivered.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    if (!r.proxy.empty())
        curl_easy_setopt(easy, CURLOPT_PROXY, curlProxy(r.proxy).c_str());
    if (!r.referer.empty())
        curl_easy_setopt(easy, CURLOPT_REFERER, r.referer.c_str());
    if (!r.userAgent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, r.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    // A length announced beyond the limit ends the transfer before any of the body arrives.
    if (r.maxBodyBytes > 0)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBodyBytes));

    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, sslVersionOption(r.minTls, r.maxTls));
    const TlsShare::Trust* trust = TlsShare::instance().trustFor(caPem);
    if (trust && trust->share)
        curl_easy_setopt(easy, CURLOPT_SHARE, trust->share);
    if (trust && trust->sharedRoots) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, useSharedRoots);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<TlsShare::Trust*>(trust));
    } else if (!caPem.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addExtraRoots);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &caPem);
    }

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
}

Failure failureOf(CURLcode rc, const Transfer& t, long status)
{
    if (t.sinkFailed)
        return Failure::Sink;
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return Failure::TooLarge;
    switch (rc) {
    case CURLE_OK:
        return status / 100 == 2 ? Failure::None : Failure::Status;
    case CURLE_HTTP_RETURNED_ERROR: // a status of 400 or more ends the transfer
        return Failure::Status;
    case CURLE_OPERATION_TIMEDOUT:
        return Failure::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return Failure::Cancelled;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Failure::BadAddress;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return Failure::Connect;
    default:
        return Failure::Other;
    }
}

// One transfer of a set: what libcurl's callbacks and the end of the transfer need, kept in
// one place so that its address stays fixed while it runs.
struct Active
{
    explicit Active(Request r) : request(std::move(r)) {}

    Request request;
    Response response;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::string caPem;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<Transfer> state;
    TransferSet::Done done;
};

// The reason of a transfer that the set itself ends (a time-out, a cancel), or none.
CURLcode ownEnd(const Active& a, std::string& ownError)
{
    const Request& r = a.request;
    const Transfer& t = *a.state;
    if (Clock::now() - t.lastData > r.readTimeout) {
        ownError = "Read timed out: no data for " + std::to_string(r.readTimeout.count()) + " ms";
        return CURLE_OPERATION_TIMEDOUT;
    }
    if (r.totalTimeout.count() > 0 && Clock::now() - t.started > r.totalTimeout) {
        ownError = "Timed out: the transfer took longer than " +
                   std::to_string(r.totalTimeout.count()) + " ms";
        return CURLE_OPERATION_TIMEDOUT;
    }
    if (r.cancelRequested && r.cancelRequested()) {
        ownError = "Transfer cancelled";
        return CURLE_ABORTED_BY_CALLBACK;
    }
    return CURLE_OK;
}

// The response of a transfer that has ended with `rc` (`ownError` when the set ended it).
void finish(Active& a, CURLcode rc, const std::string& ownError)
{
    const Request& request = a.request;
    Response& response = a.response;
    Transfer& t = *a.state;
    CURL* easy = a.easy.get();
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &response.redirects);
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.effectiveUrl = effective;

    response.failure = failureOf(rc, t, response.status);
    response.tlsFailure = rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION ||
                          rc == CURLE_SSL_CACERT_BADFILE;
    response.cut = rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING ||
                   rc == CURLE_PARTIAL_FILE;
    // An empty body delivers no chunk, but the transfer still begins and ends.
    if (rc == CURLE_OK && response.status / 100 == 2 && t.begin()) {
        response.ok = true;
    } else if (t.refused) {
        response.failure = Failure::Sink;
        response.error = "The answer was refused";
    } else if (!ownError.empty()) {
        response.error = ownError;
    } else if (t.sinkFailed) {
        response.error = "Could not write the received data";
    } else if (response.failure == Failure::TooLarge) {
        response.error =
            "The answer is larger than " + std::to_string(request.maxBodyBytes) + " bytes";
    } else if (rc != CURLE_OK) {
        response.error = a.errorBuffer[0] ? a.errorBuffer : curl_easy_strerror(rc);
    } else {
        response.error = "HTTP status " + std::to_string(response.status);
    }
    if (!response.ok && !request.bodySink)
        response.body.clear();
    if (t.begun && request.onEnd)
        request.onEnd();
}

} // namespace

struct TransferSet::Impl
{
    std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
    std::vector<std::unique_ptr<Active>> active;

    // Takes the transfer out of the set and tells its caller how it ended.
    void end(std::size_t i, CURLcode rc, const std::string& ownError)
    {
        std::unique_ptr<Active> a = std::move(active[i]);
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
        curl_multi_remove_handle(multi.get(), a->easy.get());
        finish(*a, rc, ownError);
        if (a->done)
            a->done(std::move(a->response));
    }

    std::size_t indexOf(CURL* easy) const
    {
        for (std::size_t i = 0; i < active.size(); ++i)
            if (active[i]->easy.get() == easy)
                return i;
        return active.size();
    }
};

TransferSet::TransferSet() : m(std::make_unique<Impl>())
{
    initCurlOnce();
}

TransferSet::~TransferSet()
{
    for (const auto& a : m->active)
        curl_multi_remove_handle(m->multi.get(), a->easy.get());
}

void TransferSet::start(Request request, Done done)
{
    initCurlOnce();
    auto a = std::make_unique<Active>(std::move(request));
    a->done = std::move(done);
    a->easy.reset(curl_easy_init());
    if (!a->easy || !m->multi) {
        a->response.error = "Could not create an HTTP client";
        if (a->done)
            a->done(std::move(a->response));
        return;
    }
    curl_slist* list = nullptr;
    for (const auto& [name, value] : a->request.headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    a->headers.reset(list);
    a->state.reset(new Transfer{a->request, a->response, a->easy.get()});
    a->caPem = extraCaPem(a->request);
    configure(a->easy.get(), a->request, *a->state, a->headers.get(), a->caPem, a->errorBuffer);
    curl_multi_add_handle(m->multi.get(), a->easy.get());
    m->active.push_back(std::move(a));
}

std::size_t TransferSet::running() const
{
    return m->active.size();
}

void TransferSet::step(std::chrono::milliseconds wait)
{
    if (m->active.empty())
        return;
    int still = 0;
    if (const CURLMcode mc = curl_multi_perform(m->multi.get(), &still); mc != CURLM_OK) {
        while (!m->active.empty())
            m->end(0, CURLE_FAILED_INIT, curl_multi_strerror(mc));
        return;
    }
    bool ended = false;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m->multi.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        if (const std::size_t i = m->indexOf(msg->easy_handle); i < m->active.size()) {
            const CURLcode rc = msg->data.result;
            m->end(i, rc, {});
            ended = true;
        }
    }
    auto left = wait;
    for (std::size_t i = 0; i < m->active.size();) {
        std::string ownError;
        if (const CURLcode rc = ownEnd(*m->active[i], ownError); rc != CURLE_OK) {
            m->end(i, rc, ownError);
            ended = true;
            continue;
        }
        const Active& a = *m->active[i];
        left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  a.request.readTimeout - (Clock::now() - a.state->lastData)));
        ++i;
    }
    if (ended || m->active.empty())
        return;
    const int ms = static_cast<int>(std::max(left, std::chrono::milliseconds(1)).count());
    curl_multi_poll(m->multi.get(), nullptr, 0, ms, nullptr);
}

Response perform(const Request& request)
{
    TransferSet set;
    std::optional<Response> response;
    set.start(request, [&response](Response&& r) { response = std::move(r); });
    const auto idle = std::clamp(request.idleInterval, std::chrono::milliseconds(1),
                                 std::chrono::milliseconds(100));
    // While data streams in, the loop turns far more often than a window needs serving.
    const auto idleStep = std::min(idle, std::chrono::milliseconds(10));
    auto lastIdle = Clock::now() - idleStep;
    while (!response) {
        set.step(idle);
        if (!response && request.onIdle && Clock::now() - lastIdle >= idleStep) {
            request.onIdle();
            lastIdle = Clock::now();
        }
    }
    return std::move(*response);
}

} // namespace net

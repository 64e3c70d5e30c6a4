#include "support/service_fixture.h"

#include "crypto/signature.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

std::string base64(const unsigned char* data, size_t size)
{
    std::string out(4 * ((size + 2) / 3), '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

struct SigningKey::Impl
{
    EVP_PKEY* key = nullptr;
};

SigningKey::SigningKey() : m_impl(std::make_unique<Impl>())
{
    m_impl->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!m_impl->key)
        throw std::runtime_error("cannot generate an Ed25519 key");
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(m_impl->key, raw, &size) != 1)
        throw std::runtime_error("cannot read the Ed25519 public key");
    m_public = base64(raw, size);
}

SigningKey::~SigningKey()
{
    EVP_PKEY_free(m_impl->key);
}

std::string SigningKey::sign(const std::string& bytes) const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t size = sizeof signature;
    const bool ok =
        ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_impl->key) == 1 &&
        EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("cannot sign");
    return base64(signature, size);
}

std::string SigningKey::signRelease(const std::string& name, const std::string& version,
                                    const std::string& bytes) const
{
    const std::string statement = crypto::releaseStatement(name, version, bytes);
    if (statement.empty())
        throw std::runtime_error("no statement can name this file");
    return sign(statement);
}

struct ServiceFixture::Impl
{
    struct File
    {
        std::string bytes;
        bool announceLength = true;
        int status = 200;
    };
    struct Redirect
    {
        std::string to;
        std::string cookie;
    };

    httplib::Server server;
    std::thread thread;
    mutable std::mutex lock;
    std::string indexBody;
    int indexStatus = 404;
    std::string indexType;
    std::map<std::string, File> files;
    std::map<std::string, Redirect> redirects;
    std::map<std::string, std::string> cookieGates; // target path -> cookie required
    std::vector<RecordedRequest> log;

    void handle(const httplib::Request& req, httplib::Response& res);
};

void ServiceFixture::Impl::handle(const httplib::Request& req, httplib::Response& res)
{
    std::unique_lock guard(lock);
    RecordedRequest record{req.path, {}, {}};
    for (const auto& [k, v] : req.params)
        record.params[k] = v;
    for (const auto& [k, v] : req.headers)
        record.headers[k] = v;
    log.push_back(record);

    if (auto gate = cookieGates.find(req.path); gate != cookieGates.end()) {
        if (req.get_header_value("Cookie").find(gate->second) == std::string::npos) {
            res.status = 403;
            res.set_content("cookie missing", "text/plain");
            return;
        }
    }
    if (auto r = redirects.find(req.path); r != redirects.end()) {
        res.status = 302;
        res.set_header("Location", r->second.to);
        res.set_header("Set-Cookie", r->second.cookie + "; Path=/");
        return;
    }
    if (req.path == "/api/index.php") {
        res.status = indexStatus;
        res.set_content(indexBody, indexType.c_str());
        return;
    }
    auto f = files.find(req.path);
    if (f == files.end()) {
        res.status = 404;
        res.set_content("<html><body>404 Not Found</body></html>", "text/html");
        return;
    }
    res.status = f->second.status;
    if (f->second.announceLength) {
        res.set_content(f->second.bytes, "application/octet-stream");
        return;
    }
    auto bytes = std::make_shared<std::string>(f->second.bytes);
    res.set_chunked_content_provider(
        "application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
            const size_t n = std::min<size_t>(bytes->size() - offset, 16384);
            if (n > 0)
                sink.write(bytes->data() + offset, n);
            if (offset + n >= bytes->size())
                sink.done();
            return true;
        });
}

ServiceFixture::ServiceFixture() : m_impl(std::make_unique<Impl>())
{
    m_impl->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        m_impl->handle(req, res);
    });
    m_port = m_impl->server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot bind the service fixture");
    m_impl->thread = std::thread([this] { m_impl->server.listen_after_bind(); });
    while (!m_impl->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServiceFixture::~ServiceFixture()
{
    m_impl->server.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

std::string ServiceFixture::baseUrl() const
{
    return "http://" + hostPort();
}

std::string ServiceFixture::hostPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

void ServiceFixture::setIndexJson(const std::string& body, int status,
                                  const std::string& contentType)
{
    std::lock_guard guard(m_impl->lock);
    m_impl->indexBody = body;
    m_impl->indexStatus = status;
    m_impl->indexType = contentType;
}

void ServiceFixture::setFile(const std::string& path, const std::string& bytes, bool announceLength,
                             int status)
{
    std::lock_guard guard(m_impl->lock);
    m_impl->files[path] = {bytes, announceLength, status};
}

void ServiceFixture::setSignedFile(const std::string& path, const std::string& bytes,
                                   const SigningKey& key, const std::string& name,
                                   const std::string& version)
{
    setFile(path, bytes);
    setFile(path + ".sig", key.signRelease(name, version, bytes) + "\n");
}

void ServiceFixture::removeFile(const std::string& path)
{
    std::lock_guard guard(m_impl->lock);
    m_impl->files.erase(path);
}

void ServiceFixture::setCookieRedirect(const std::string& from, const std::string& to,
                                       const std::string& cookie)
{
    std::lock_guard guard(m_impl->lock);
    m_impl->redirects[from] = {to, cookie};
    const auto q = to.find('?');
    const std::string target = to.substr(0, q);
    const auto slash = target.find('/', target.find("//") + 2);
    m_impl->cookieGates[target.substr(slash)] = cookie;
}

std::vector<RecordedRequest> ServiceFixture::requests() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->log;
}

std::vector<RecordedRequest> ServiceFixture::requestsTo(const std::string& path) const
{
    std::vector<RecordedRequest> out;
    for (auto& r : requests()) {
        if (r.path == path)
            out.push_back(r);
    }
    return out;
}

std::string ServiceFixture::serviceIni(const std::string& publisherKey,
                                       const std::string& runtimeDigest) const
{
    return "[Service]\r\nServiceBaseUrl=" + baseUrl() + "\r\nUpdateFilesBaseUrl=" + baseUrl() +
           "\r\nDownloadHost=" + hostPort() + "\r\nRemoteToolUrl=" + baseUrl() +
           "/mirror{n}/Public/remo.exe\r\nPublisherKey=" + publisherKey +
           "\r\nRuntimeDigest=" + runtimeDigest + "\r\n";
}

} // namespace testsupport

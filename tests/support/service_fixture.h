#pragma once

// A stand-in for the maker's web service on 127.0.0.1: the version action, files on the
// download host (optionally signed, optionally sent without a length), redirects that set
// cookies, and a record of every request. Also the publisher's signing key for tests.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A freshly generated Ed25519 key pair.
class SigningKey
{
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // Base64 of the raw 32-byte public key, as service.ini carries it.
    const std::string& publicKeyBase64() const { return m_public; }
    // Base64 of the 64-byte signature over exactly these bytes.
    std::string sign(const std::string& bytes) const;
    // The signature a release publishes: over the statement that these bytes are `name` at
    // `version` (what tools/sign makes).
    std::string signRelease(const std::string& name, const std::string& version,
                            const std::string& bytes) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_public;
};

struct RecordedRequest
{
    std::string path;
    std::map<std::string, std::string> params;
    std::map<std::string, std::string> headers;
};

class ServiceFixture
{
public:
    ServiceFixture();
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    int port() const { return m_port; }
    std::string baseUrl() const;  // "http://127.0.0.1:<port>"
    std::string hostPort() const; // "127.0.0.1:<port>"

    // The answer of /api/index.php (any query).
    void setIndexJson(const std::string& body, int status = 200,
                      const std::string& contentType = "application/json; charset=utf-8");
    // A file at `path`; without a length the body is sent chunked.
    void setFile(const std::string& path, const std::string& bytes, bool announceLength = true,
                 int status = 200);
    // The file and, at path + ".sig", its release signature for `name` at `version`.
    void setSignedFile(const std::string& path, const std::string& bytes, const SigningKey& key,
                       const std::string& name, const std::string& version = "");
    void removeFile(const std::string& path);
    // A 302 from `from` to `to` that sets the cookie "name=value"; the target then answers
    // only when that cookie comes back.
    void setCookieRedirect(const std::string& from, const std::string& to,
                           const std::string& cookie);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;

    // service.ini text pointing every service address at this fixture.
    std::string serviceIni(const std::string& publisherKey, const std::string& runtimeDigest) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

} // namespace testsupport

/*
 * Makes a small certificate chain in memory and then writes it out as PEM. One routine builds all
 * three certificates: a CA that signs itself, a server certificate signed with the CA's key, and a
 * server certificate signed with its own key. OpenSSL objects that outlive a call are held in
 * owning pointers, so a failed check, which throws, releases them. The CA's private key is never
 * written; it exists only while the certificates are made.
 */
#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

struct KeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree
{
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns OpenSSL's and stdio's failure results into the one exception the caller sees.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Builds the extension from OpenSSL's configuration syntax, with the context supplying the subject
// and issuer that "hash" and "keyid" are worked out from.
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy at the end (-1), so the extension made here is still ours to
    // free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `subjectKey`, issued by `issuer` (itself when null) and signed with
// `issuerKey`.
Cert newCert(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
             bool isCa, long serial)
{
    Cert cert(X509_new());
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, which tolerates a clock slightly behind, until seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate names itself, so its subject must be filled in before the
    // issuer name is copied from it.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // The order matters: "hash" needs the public key set above, and when the certificate is its
    // own issuer, "keyid:always" on the next line reads the identifier added here.
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (isCa) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signed last, because the signature covers all fields and extensions set before it. X509_sign
    // returns the signature's length, or 0 on failure.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

void writeCert(X509* cert, const std::filesystem::path& path)
{
    FILE* f = std::fopen(path.string().c_str(), "wb");
    check(f != nullptr, "writing a certificate");
    // The result is kept until the file is closed, so a failed write doesn't leak the handle when
    // check throws.
    const bool ok = PEM_write_X509(f, cert) == 1;
    std::fclose(f);
    check(ok, "writing a certificate");
}

void writeKey(EVP_PKEY* key, const std::filesystem::path& path)
{
    FILE* f = std::fopen(path.string().c_str(), "wb");
    check(f != nullptr, "writing a key");
    // No cipher and no passphrase: the key is stored unencrypted, so a server can load it without
    // a prompt.
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    check(ok, "writing a key");
}

} // namespace

TestCertificates makeTestCertificates(const std::filesystem::path& folder)
{
    TestCertificates out;
    out.caFile = (folder / "test-ca.pem").string();
    out.serverCertFile = (folder / "server.pem").string();
    out.serverKeyFile = (folder / "server-key.pem").string();
    out.selfSignedCertFile = (folder / "self-signed.pem").string();
    out.selfSignedKeyFile = (folder / "self-signed-key.pem").string();

    const Key caKey = newKey();
    const Cert ca = newCert(caKey.get(), "Vidharbor Test CA", nullptr, caKey.get(), true, 1);
    const Key serverKey = newKey();
    const Cert server = newCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false, 2);
    const Key selfKey = newKey();
    // Same name and extensions as the server certificate, but signed with its own key, so trusting
    // the CA does not make it verify.
    const Cert self = newCert(selfKey.get(), "127.0.0.1", nullptr, selfKey.get(), false, 3);

    writeCert(ca.get(), out.caFile);
    writeCert(server.get(), out.serverCertFile);
    writeKey(serverKey.get(), out.serverKeyFile);
    writeCert(self.get(), out.selfSignedCertFile);
    writeKey(selfKey.get(), out.selfSignedKeyFile);
    return out;
}

} // namespace testsupport

#include "crypto/signature.h"

#include "crypto/digest.h"
#include "platform/file_version.h"
#include "platform/utf8_path.h"

#include <openssl/evp.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace crypto {

namespace {

constexpr size_t Ed25519KeySize = 32;
constexpr size_t Ed25519SignatureSize = 64;

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The statement of a file whose digest is known; empty when a field holds a line break.
std::string statementOfDigest(const std::string& name, const std::string& version,
                              const std::string& sha256)
{
    for (const std::string* field : {&name, &version}) {
        if (field->find_first_of("\r\n") != std::string::npos)
            return {};
    }
    return "Vidharbor release file\nname: " + name + "\nversion: " + version +
           "\nsha256: " + sha256 + "\n";
}

} // namespace

bool decodeBase64(const std::string& text, std::string& out)
{
    std::string compact;
    for (unsigned char c : text) {
        if (!std::isspace(c))
            compact += static_cast<char>(c);
    }
    out.clear();
    if (compact.empty() || compact.size() % 4 != 0)
        return false;
    std::string decoded(compact.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(compact.data()),
                                  static_cast<int>(compact.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t size = static_cast<size_t>(n);
    if (compact.back() == '=')
        --size;
    if (compact[compact.size() - 2] == '=')
        --size;
    decoded.resize(size);
    out = std::move(decoded);
    return true;
}

bool verifySignature(const std::string& bytes, const std::string& signatureBase64,
                     const std::string& publicKeyBase64)
{
    std::string rawKey;
    std::string rawSignature;
    if (!decodeBase64(publicKeyBase64, rawKey) || rawKey.size() != Ed25519KeySize ||
        !decodeBase64(signatureBase64, rawSignature) || rawSignature.size() != Ed25519SignatureSize)
        return false;

    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()),
        rawKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx)
        return false;
    // Ed25519 is a one-shot scheme: no digest is named and the whole message goes at once.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(rawSignature.data()),
                            rawSignature.size(),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size()) == 1;
}

bool verifyFileSignature(const std::string& path, const std::string& signatureBase64,
                         const std::string& publicKeyBase64)
{
    std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
    if (!in)
        return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    return verifySignature(bytes, signatureBase64, publicKeyBase64);
}

std::string releaseStatement(const std::string& name, const std::string& version,
                             const std::string& bytes)
{
    return statementOfDigest(name, version, sha256Hex(bytes));
}

std::string statementVersion(const std::string& bytes, const std::string& listedVersion)
{
    const std::optional<platform::FileVersion> version = platform::fileVersionOf(bytes);
    return version ? platform::versionText(*version) : listedVersion;
}

std::function<bool(const std::string& bytes)> statementCheck(std::string signatureBase64,
                                                             std::string publicKeyBase64,
                                                             std::string name,
                                                             std::string listedVersion)
{
    return [signature = std::move(signatureBase64), key = std::move(publicKeyBase64),
            name = std::move(name), listed = std::move(listedVersion)](const std::string& bytes) {
        const std::string statement =
            releaseStatement(name, statementVersion(bytes, listed), bytes);
        return !statement.empty() && verifySignature(statement, signature, key);
    };
}

std::string verifiedReleaseFile(const std::string& path, const std::string& signatureBase64,
                                const std::string& publicKeyBase64, const std::string& name,
                                const std::string& listedVersion)
{
    const std::string digest = sha256FileHex(path);
    if (digest.empty())
        return {};
    const std::string version = platform::fileVersionText(path);
    const std::string statement =
        statementOfDigest(name, version.empty() ? listedVersion : version, digest);
    if (statement.empty() || !verifySignature(statement, signatureBase64, publicKeyBase64))
        return {};
    return digest;
}

} // namespace crypto

#include "crypto/digest.h"

#include "platform/utf8_path.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>

namespace crypto {

namespace {

struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::string toHex(const unsigned char* data, unsigned int size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0x0f];
    }
    return hex;
}

std::string finish(EVP_MD_CTX* ctx)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx, md, &size) != 1)
        return {};
    return toHex(md, size);
}

std::string normalised(const std::string& hex)
{
    std::string out;
    for (unsigned char c : hex) {
        if (!std::isspace(c))
            out += static_cast<char>(std::tolower(c));
    }
    return out;
}

} // namespace

std::string sha256Hex(const std::string& bytes)
{
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1)
        return {};
    return finish(ctx.get());
}

std::string sha256FileHex(const std::string& path)
{
    std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
    if (!in)
        return {};
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {};
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        if (in.gcount() > 0 &&
            EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(in.gcount())) != 1)
            return {};
    }
    if (in.bad())
        return {};
    return finish(ctx.get());
}

bool digestMatches(const std::string& actualHex, const std::string& expectedHex)
{
    const std::string expected = normalised(expectedHex);
    return !expected.empty() && normalised(actualHex) == expected;
}

} // namespace crypto

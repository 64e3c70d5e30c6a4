#include "platform/machine_id.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>

namespace platform {
namespace {

std::string firstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ')
        line.pop_back();
    return line;
}

} // namespace

// The OS identifier is meant to stay private: only a digest salted with the program's name
// leaves the machine, so the raw value cannot be recovered from it and does not match what
// other programs derive from the same identifier.
std::string machineIdFromRaw(const std::string& raw)
{
    const std::string salted = "vidharbor/machine-id/" + raw;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(salted.data(), salted.size(), digest, &size, EVP_sha256(), nullptr))
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < 16 && i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

std::string machineId()
{
    std::string raw = firstLine("/etc/machine-id");
    if (raw.empty())
        raw = firstLine("/var/lib/dbus/machine-id");
    if (raw.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0)
            raw = std::string("host:") + host;
    }
    return machineIdFromRaw(raw);
}

} // namespace platform

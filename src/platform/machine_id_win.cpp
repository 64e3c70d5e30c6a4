/*
 * Derives the machine's identifier from the registry's MachineGuid, or from the computer name when
 * that cannot be read. Either text is salted and hashed, and half of the digest is returned as
 * hex. Changing the salt, the prefix or the digest length would give existing machines a new
 * identifier.
 */
#include "platform/machine_id.h"
#include "platform/win_text.h"

#include <windows.h>

#include <bcrypt.h>

namespace platform {
namespace {

// HKLM\SOFTWARE\Microsoft\Cryptography\MachineGuid, read from the 64-bit view so that a
// 32-bit process on 64-bit Windows sees the same value as every other program.
std::string machineGuid()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return {};
    wchar_t value[128] = {};
    // One character is held back: a registry string may be stored without its terminator, and the
    // zeroed last element then ends it.
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status = RegQueryValueExW(key, L"MachineGuid", nullptr, &type,
                                         reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return {};
    return win::narrow(value);
}

} // namespace

// Same salted SHA-256 as on Linux, through the system's CNG provider.
std::string machineIdFromRaw(const std::string& raw)
{
    const std::string salted = "vidharbor/machine-id/" + raw;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return {};
    unsigned char digest[32] = {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    if (ok) {
        // CNG declares its input pointer as non-const although it only reads the data, hence the
        // cast.
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(salted.data()));
        ok = BCryptHashData(hash, data, static_cast<ULONG>(salted.size()), 0) == 0 &&
             BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
        // The hash object must be destroyed before the provider it came from is closed.
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok)
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // Sixteen of the 32 digest bytes give the promised 32 digits.
    for (int i = 0; i < 16; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

std::string machineId()
{
    std::string raw = machineGuid();
    if (raw.empty()) {
        wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        // The prefix keeps a computer name from hashing to the same value as a registry value with
        // the same text.
        if (GetComputerNameW(host, &size))
            raw = "host:" + win::narrow(host);
    }
    return machineIdFromRaw(raw);
}

} // namespace platform

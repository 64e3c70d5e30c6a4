#include "base/verified_install.h"

#include "platform/utf8_path.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace base {

namespace {

std::optional<std::string> readWhole(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad())
        return std::nullopt;
    return bytes;
}

} // namespace

InstallResult installVerified(const std::string& bytes, const BytesVerifier& verify,
                              const std::string& target, FileMode mode)
{
    if (!verify(bytes))
        return {InstallStatus::Refused, {}};
    InstallResult result{InstallStatus::Installed, writeFileAtomically(target, bytes, mode)};
    if (!result.write.ok())
        result.status = InstallStatus::WriteFailed;
    return result;
}

InstallResult installVerifiedFile(const std::string& downloaded, const BytesVerifier& verify,
                                  const std::string& target, FileMode mode)
{
    const std::filesystem::path file = platform::pathFromUtf8(downloaded);
    const std::optional<std::string> bytes = readWhole(file);
    InstallResult result;
    if (bytes)
        result = installVerified(*bytes, verify, target, mode);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return result;
}

} // namespace base

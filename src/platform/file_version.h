#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The fixed file version of an executable as "a.b.c.d": for PE files (.exe/.dll) the
// VS_FIXEDFILEINFO of the VS_VERSIONINFO resource, for ELF files the version note the
// program's own binaries carry (see VersionInfo.cmake). Empty when the file is missing, is
// neither, or carries no version. Reads the file itself, so it works for either format on
// any OS.
std::string fileVersionText(const std::string& path);

// The two 32-bit version words (most significant first) from the bytes of a file.
struct FileVersion
{
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
};
std::optional<FileVersion> peFileVersion(const std::string& bytes);
std::optional<FileVersion> elfFileVersion(const std::string& bytes);
std::string versionText(const FileVersion& version);
// The PE version, else the ELF one, of a file's bytes.
std::optional<FileVersion> fileVersionOf(const std::string& bytes);
// "a.b.c.d" (each 0-65535) back into the two words; nullopt for any other text.
std::optional<FileVersion> parseVersionText(const std::string& text);

inline bool operator<(const FileVersion& a, const FileVersion& b)
{
    return a.ms != b.ms ? a.ms < b.ms : a.ls < b.ls;
}

// True when an offered program's version is lower than that of the file installed at
// `installedPath`: a signed older file could otherwise be served again to undo a fix. False
// when either carries no version.
bool versionGoesDown(const std::optional<FileVersion>& offered, const std::string& installedPath);

} // namespace platform

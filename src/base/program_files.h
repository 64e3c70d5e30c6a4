#pragma once

// The file names of the installation's two programs, which start, end and replace each other.

namespace base {

#ifdef _WIN32
inline constexpr const char* kDownloaderFileName = "vidharbor.exe";
inline constexpr const char* kUpdaterFileName = "update.exe";
#else
inline constexpr const char* kDownloaderFileName = "vidharbor";
inline constexpr const char* kUpdaterFileName = "update";
#endif

// The stamp that the package's launcher keeps in the user's copy of the programs: a folder
// that holds it is the package's copy, which is started through the launcher.
inline constexpr const char* kPackageStampName = ".package-stamp";
inline constexpr const char* kPackageLauncherPath = "/usr/bin/vidharbor";

} // namespace base

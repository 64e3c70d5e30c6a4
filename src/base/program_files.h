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

} // namespace base

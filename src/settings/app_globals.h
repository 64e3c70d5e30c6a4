#pragma once

// Process-wide values, fixed while the main window is created and read everywhere else.
// Folder texts end with the platform's folder separator. No Qt in here.

#include <cstdint>
#include <string>

extern std::string AppDir;        // folder of the running executable
extern std::string LogDir;        // AppDir + "log/"
extern std::string ConfigDir;     // AppDir + "config/"
extern std::string ConfigFile;    // ConfigDir + "config.ini"
extern std::string HistoryDbFile; // AppDir + "history.db"

// A browser runtime was found at start-up (resolved against AppDir, never the working folder).
extern bool BrowserRuntimePresent;

extern std::string LocalMainVersion; // "261007"
extern std::string LocalSubVersion;  // "01"
extern std::string MachineId;        // stable per machine, sent with service requests

// Colours as 0x00BBGGRR values (the byte order the settings and the service use).
extern std::uint32_t ProgressTextLight; // RGB(143,255,117)
extern std::uint32_t ProgressTextDark;  // RGB(13,69,0)
extern int ProgressTextSize;            // points

// True when the first-use marker (ConfigDir + "isfirst.txt") did not exist at start-up.
extern bool FirstUse;

namespace settings {

inline constexpr const char* kMainVersion = "261007";
inline constexpr const char* kSubVersion = "01";
inline constexpr std::uint32_t kProgressTextLight = 7733135;
inline constexpr std::uint32_t kProgressTextDark = 17677;
inline constexpr int kProgressTextSize = 10;

// Sets AppDir and the folder and file names derived from it. `appDir` must end with the
// folder separator.
void setProcessPaths(const std::string& appDir);

// The first-use marker's path (ConfigDir + "isfirst.txt").
std::string firstUseMarkerFile();

} // namespace settings

#pragma once

// The remote assistance command: which tool to start, where to fetch the maker's own tool,
// and the download window's progress texts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace online {

inline constexpr const char* kRemoteToolFile = "remo.exe";

// The installed remote desktop tools to try first, in order (ToDesk's standard install
// paths of the platform).
std::vector<std::string> installedRemoteToolPaths();
// Replaces that list (test rigs); an empty optional restores the platform's paths.
void setInstalledRemoteToolPaths(std::optional<std::vector<std::string>> paths);

// The template with its "{n}" mirror place replaced by the digit (0-9).
std::string remoteToolAddress(const std::string& urlTemplate, int mirrorDigit);

// A random mirror digit, 0 to 9.
int randomMirrorDigit();

// The percentage text of the download window: "12.50 %"; "0.00 %" without a length.
std::string downPercentText(std::int64_t soFar, std::int64_t total);

// The download window's status line, or empty while no second has passed (or nothing has
// arrived, or no length was announced).
std::string downStatusText(std::int64_t soFar, std::int64_t total, std::int64_t elapsedSeconds);

} // namespace online

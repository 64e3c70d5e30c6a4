#pragma once

#include <string>
#include <vector>

namespace platform {

// Full path of the running executable; "" when it cannot be determined.
std::string executablePath();
// Folder of the running executable, with trailing separator.
std::string executableDir();
// The user's desktop folder with trailing separator (Windows: the shell's Desktop folder;
// Linux: XDG_DESKTOP_DIR from user-dirs.dirs, default ~/Desktop/).
std::string desktopDir();
// Folders to move the installation to when its own folder is not writable, in the order to
// try, each with trailing separator.
std::vector<std::string> relocationCandidates();
// Names of the installation's files that a relocation copies, in order.
std::vector<std::string> programFilesToCopy();

} // namespace platform

#pragma once

#include <string>

namespace platform {

// Writes the desktop shortcut "Vidharbor" into desktopFolder, replacing an existing one:
// Windows a shell link "Vidharbor.lnk", Linux a launcher "Vidharbor.desktop". True when the
// file was written.
bool writeDesktopShortcut(const std::string& target, const std::string& workdir,
                          const std::string& description, const std::string& iconPath,
                          const std::string& desktopFolder);

// The file name writeDesktopShortcut writes.
std::string desktopShortcutFileName();

} // namespace platform

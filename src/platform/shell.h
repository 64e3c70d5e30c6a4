#pragma once

#include <functional>
#include <string>

namespace platform {

// Hands a target to the desktop's default handler ("open"). Only http/https addresses and
// existing local files or folders are handed over; anything else (other schemes, command
// lines, missing paths) is refused and false returned. True when the handler was started.
bool openWithShell(const std::string& target);

// Opens a folder in the file manager; false when it is not an existing folder.
bool openFolderInFileManager(const std::string& folder);

// What openWithShell would hand to the shell: the target itself when it is allowed, or ""
// when it is refused.
std::string shellTargetFor(const std::string& target);

// The launcher that performs the "open" (tests replace it so that nothing starts). Returns
// the previous one; an empty function restores the system launcher.
using ShellLauncher = std::function<bool(const std::string& target)>;
ShellLauncher setShellLauncher(ShellLauncher launcher);

} // namespace platform

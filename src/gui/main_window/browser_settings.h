#pragma once

// How the program starts its browser, from the settings and the environment: the same for
// the main window and the command line.

#include "browser/browser_launch.h"

#include <string>

namespace main_window {

// The launch options of the installation (AppDir, the proxy setting, the extra switches of
// VIDHARBOR_BROWSER_ARGS, no sandbox as root); the profile folder is the caller's choice.
browser::LaunchOptions browserLaunchOptions();

// The browser program to start: the runtime folder, VIDHARBOR_BROWSER, then the system's.
std::string browserExecutable();

} // namespace main_window

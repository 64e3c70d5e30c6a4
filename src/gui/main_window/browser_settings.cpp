/*
 * Reads the settings globals and the environment afresh on each call, so a changed proxy counts
 * from the next call on.
 */
#include "gui/main_window/browser_settings.h"

#include "settings/app_globals.h"
#include "settings/settings.h"

#include <cstdlib>

namespace main_window {

browser::LaunchOptions browserLaunchOptions()
{
    browser::LaunchOptions options;
    options.appDir = AppDir;
    const char* extra = std::getenv("VIDHARBOR_BROWSER_ARGS");
    // An unset variable gives null, which must not reach the options.
    options.extraArgs = extra ? extra : "";
    options.noSandbox = browser::runningAsRoot();
    options.proxy = proxy;
    return options;
}

std::string browserExecutable()
{
    return browser::findBrowser(AppDir, std::getenv("VIDHARBOR_BROWSER"));
}

} // namespace main_window

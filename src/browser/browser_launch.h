#pragma once

// Finding a Chromium-family browser and the command line it is started with.

#include <string>
#include <vector>

namespace browser {

// Splits a text into words the way QProcess::splitCommand does: blanks separate words,
// double quotes group them, and three double quotes in a row stand for one literal quote.
std::vector<std::string> splitCommandLine(const std::string& text);

// The browser to start: a browser inside appDir + "cef109/" (the provisioned runtime), then
// `envBrowser` (the VIDHARBOR_BROWSER value, may be null or empty) when that file exists, then
// the system's Chromium, Chrome or Edge. Empty when none is found.
std::string findBrowser(const std::string& appDir, const char* envBrowser);

struct LaunchOptions
{
    std::string appDir;    // ends with the folder separator
    std::string extraArgs; // the VIDHARBOR_BROWSER_ARGS value
    // A checked proxy address ("http://host:port", "socks5://host:port"); empty: none. The
    // browser ignores a switch it cannot read and connects directly, so nothing unchecked
    // belongs here.
    std::string proxy;
    bool noSandbox = false;
    int profile = 1; // the runtime's profile folder (profileFolders)
};

// The switches for one headless browser driven over --remote-debugging-pipe, keeping its
// user data and cache in the runtime folder so logins persist across runs.
std::vector<std::string> browserArguments(const LaunchOptions& options);

// The runtime's profile folders: number 1 is "User Data" with the cache "cache", the one a
// single program always uses; number n > 1 is "User Data n" with "cache n", for a program
// started while the others are held by running browsers. Both end without a separator.
struct ProfileFolders
{
    std::string userData;
    std::string cache;
};
ProfileFolders profileFolders(const std::string& appDir, int profile);

// True when a running browser holds the profile folder (its own lock in the folder names a
// live process, or another machine).
bool profileInUse(const std::string& userDataDir);

// The first profile number from `from` on whose folder no running browser holds.
int freeProfile(const std::string& appDir, int from = 1);

// True when the process runs with administrator rights (root), where Chromium refuses to
// start sandboxed.
bool runningAsRoot();

} // namespace browser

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
    std::string proxy;     // the proxy setting ("http://host:port", "socks5://host:port")
    bool noSandbox = false;
};

// The switches for one headless browser driven over --remote-debugging-pipe, keeping its
// user data and cache in the runtime folder so logins persist across runs.
std::vector<std::string> browserArguments(const LaunchOptions& options);

// True when the process runs with administrator rights (root), where Chromium refuses to
// start sandboxed.
bool runningAsRoot();

} // namespace browser

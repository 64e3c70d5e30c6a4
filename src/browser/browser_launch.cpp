#include "browser/browser_launch.h"

#include "platform/utf8_path.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <unistd.h>
#endif

namespace browser {

std::vector<std::string> splitCommandLine(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    int quoteCount = 0;
    bool inQuote = false;
    for (char c : text) {
        if (c == '"') {
            // A third quote in a row is one literal quote character.
            if (++quoteCount == 3) {
                quoteCount = 0;
                word += c;
            }
            continue;
        }
        if (quoteCount) {
            if (quoteCount == 1)
                inQuote = !inQuote;
            quoteCount = 0;
        }
        const bool blank =
            c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (!inQuote && blank) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

namespace {

std::string pathText(const std::filesystem::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool isFile(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::vector<std::filesystem::path> runtimeCandidates(const std::string& appDir)
{
    const std::filesystem::path dir = platform::pathFromUtf8(appDir) / "cef109";
#ifdef _WIN32
    return {dir / "chrome.exe", dir / "msedge.exe", dir / "chromium.exe"};
#else
    return {dir / "chromium", dir / "chrome"};
#endif
}

std::vector<std::filesystem::path> systemCandidates()
{
#ifdef _WIN32
    std::vector<std::filesystem::path> result;
    for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
        const char* base = std::getenv(var);
        if (!base || !*base)
            continue;
        const std::filesystem::path root = platform::pathFromUtf8(base);
        result.push_back(root / "Google/Chrome/Application/chrome.exe");
        result.push_back(root / "Microsoft/Edge/Application/msedge.exe");
        result.push_back(root / "Chromium/Application/chrome.exe");
    }
    return result;
#else
    // Debian's /usr/bin/chromium is a wrapper script; the binary itself lives beside its data.
    return {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser",
            "/opt/google/chrome/chrome",  "/opt/microsoft/msedge/msedge",
            "/usr/bin/chromium",          "/usr/bin/google-chrome"};
#endif
}

} // namespace

std::string findBrowser(const std::string& appDir, const char* envBrowser)
{
    for (const auto& candidate : runtimeCandidates(appDir)) {
        if (isFile(candidate))
            return pathText(candidate);
    }
    if (envBrowser && *envBrowser && isFile(platform::pathFromUtf8(envBrowser)))
        return envBrowser;
    for (const auto& candidate : systemCandidates()) {
        if (isFile(candidate))
            return pathText(candidate);
    }
    return {};
}

ProfileFolders profileFolders(const std::string& appDir, int profile)
{
    const std::filesystem::path runtime = platform::pathFromUtf8(appDir) / "cef109";
    const std::string suffix = profile > 1 ? " " + std::to_string(profile) : std::string();
    return {pathText(runtime / ("User Data" + suffix)), pathText(runtime / ("cache" + suffix))};
}

#ifdef _WIN32
bool profileInUse(const std::string& userDataDir)
{
    // The browser keeps "lockfile" open without sharing while it runs.
    const std::filesystem::path lock = platform::pathFromUtf8(userDataDir) / "lockfile";
    const HANDLE h = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}
#else
bool profileInUse(const std::string& userDataDir)
{
    // The browser's lock is a symbolic link "SingletonLock" to "<host name>-<process id>".
    const std::filesystem::path lock = platform::pathFromUtf8(userDataDir) / "SingletonLock";
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(lock, ec).string();
    const std::size_t dash = target.rfind('-');
    if (ec || dash == std::string::npos)
        return false;
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    if (target.substr(0, dash) != host)
        return true;
    const long pid = std::strtol(target.c_str() + dash + 1, nullptr, 10);
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}
#endif

int freeProfile(const std::string& appDir, int from)
{
    int profile = std::max(from, 1);
    while (profileInUse(profileFolders(appDir, profile).userData))
        ++profile;
    return profile;
}

std::vector<std::string> browserArguments(const LaunchOptions& options)
{
    const ProfileFolders folders = profileFolders(options.appDir, options.profile);
    std::vector<std::string> args = {
        "--headless=new",
        "--remote-debugging-pipe",
        "--user-data-dir=" + folders.userData,
        "--disk-cache-dir=" + folders.cache,
        "--disable-gpu",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-background-timer-throttling",
        "--disable-backgrounding-occluded-windows",
        "--disable-renderer-backgrounding",
        "--disable-breakpad",
        "--disable-crash-reporter",
        "--password-store=basic",
        "--use-mock-keychain",
        "--mute-audio",
        "--disable-blink-features=AutomationControlled",
        "--disable-features=WebUIOmniboxPopup,OmniboxWebUIOmniboxPopup,Translate,"
        "MediaRouter,OptimizationHints,BackForwardCache",
        "--window-size=1183,576",
        // The program speaks Chinese: so do the browser's own pages (errors) and the
        // languages it asks sites for.
        "--lang=zh-CN",
        "--accept-lang=zh-CN,zh",
    };
    if (options.noSandbox)
        args.push_back("--no-sandbox");
    if (!options.proxy.empty())
        args.push_back("--proxy-server=" + options.proxy);
    for (auto& word : splitCommandLine(options.extraArgs))
        args.push_back(word);
    args.push_back("about:blank");
    return args;
}

bool runningAsRoot()
{
#ifdef _WIN32
    return false;
#else
    return geteuid() == 0;
#endif
}

} // namespace browser

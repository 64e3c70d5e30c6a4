#include "browser/browser_launch.h"

#include "platform/utf8_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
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

std::vector<std::string> browserArguments(const LaunchOptions& options)
{
    const std::filesystem::path runtime = platform::pathFromUtf8(options.appDir) / "cef109";
    std::vector<std::string> args = {
        "--headless=new",
        "--remote-debugging-pipe",
        "--user-data-dir=" + pathText(runtime / "User Data"),
        "--disk-cache-dir=" + pathText(runtime / "cache"),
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

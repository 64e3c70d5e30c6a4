#include "browser/browser_launch.h"

#include "platform/utf8_path.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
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

ProfileLock::~ProfileLock()
{
    release();
}

ProfileLock::ProfileLock(ProfileLock&& other) noexcept
{
    *this = std::move(other);
}

ProfileLock& ProfileLock::operator=(ProfileLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_profile = std::exchange(other.m_profile, 0);
#ifdef _WIN32
        m_handle = std::exchange(other.m_handle, nullptr);
#else
        m_fd = std::exchange(other.m_fd, -1);
#endif
    }
    return *this;
}

#ifdef _WIN32
std::optional<ProfileLock> ProfileLock::take(const std::string& appDir, int profile)
{
    const std::filesystem::path file =
        platform::pathFromUtf8(profileFolders(appDir, profile).userData + ".lock");
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Open without sharing: a second open fails until the holder closes it or ends. The
    // handle is not inherited, so the browser does not keep the lock past the program.
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
        return std::nullopt;
    ProfileLock lock;
    lock.m_profile = profile;
    lock.m_handle = h == INVALID_HANDLE_VALUE ? nullptr : h;
    return lock;
}

void ProfileLock::release()
{
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
    m_profile = 0;
}
#else
std::optional<ProfileLock> ProfileLock::take(const std::string& appDir, int profile)
{
    const std::filesystem::path file =
        platform::pathFromUtf8(profileFolders(appDir, profile).userData + ".lock");
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Close-on-exec: the browser must not keep the lock once the program has gone.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        if (held)
            return std::nullopt;
        fd = -1;
    }
    ProfileLock lock;
    lock.m_profile = profile;
    lock.m_fd = fd;
    return lock;
}

void ProfileLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd); // ends the lock; the file stays for the next program
    m_fd = -1;
    m_profile = 0;
}
#endif

ProfileLock freeProfile(const std::string& appDir, int from)
{
    for (int profile = std::max(from, 1);; ++profile) {
        if (profileInUse(profileFolders(appDir, profile).userData))
            continue;
        if (std::optional<ProfileLock> lock = ProfileLock::take(appDir, profile))
            return std::move(*lock);
    }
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

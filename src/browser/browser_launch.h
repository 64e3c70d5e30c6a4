#pragma once

// Finding a Chromium-family browser and the command line it is started with.

#include <optional>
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

// A profile folder taken by this process, through a lock file beside the folder
// ("User Data.lock") that stays locked while the object lives. Taking it is one atomic step,
// so programs that start together each get a folder of their own before any of them starts its
// browser. The system drops the lock when the process ends, however it ends: the lock of a
// program that crashed is free for the next one.
class ProfileLock
{
public:
    ProfileLock() = default; // holds nothing: profile() is 0
    ~ProfileLock();
    ProfileLock(ProfileLock&& other) noexcept;
    ProfileLock& operator=(ProfileLock&& other) noexcept;

    // Profile `profile` of `appDir` for this object; nothing while another holds it. Where
    // the file system has no locks the profile is handed out unlocked, as it was before
    // programs shared an installation.
    static std::optional<ProfileLock> take(const std::string& appDir, int profile);

    int profile() const { return m_profile; }

private:
    void release();

    int m_profile = 0;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// Takes the first profile from `from` on that no other program holds and no running browser
// holds either (one that a program which ended left running).
ProfileLock freeProfile(const std::string& appDir, int from = 1);

// True when the process runs with administrator rights (root), where Chromium refuses to
// start sandboxed.
bool runningAsRoot();

} // namespace browser

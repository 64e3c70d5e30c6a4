#include "browser/browser_launch.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLine, SplitsLikeQProcess)
{
    struct Case
    {
        const char* text;
        Words words;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"--a --b", {"--a", "--b"}},
        {"  --a\t\t--b  ", {"--a", "--b"}},
        {"\"--host-resolver-rules=MAP *.douyin.com 127.0.0.1:8443\" --ignore-certificate-errors",
         {"--host-resolver-rules=MAP *.douyin.com 127.0.0.1:8443", "--ignore-certificate-errors"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {}},
        {"a \"\" b", {"a", "b"}},
        {"\"\"\"quoted\"\"\"", {"\"quoted\""}},
        {"\"unterminated word", {"unterminated word"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(browser::splitCommandLine(c.text), c.words);
    }
}

TEST(BrowserArguments, HeadlessPipeRuntimeFoldersAndExtraSwitchesLast)
{
    browser::LaunchOptions options;
    options.appDir = "/opt/vh/";
    options.extraArgs = "--proxy-server=socks5://127.0.0.1:1080";
    Words args = browser::browserArguments(options);
    auto has = [&](const std::string& word) {
        return std::find(args.begin(), args.end(), word) != args.end();
    };
    EXPECT_TRUE(has("--headless=new"));
    EXPECT_TRUE(has("--remote-debugging-pipe"));
    EXPECT_TRUE(has("--user-data-dir=/opt/vh/cef109/User Data"));
    EXPECT_TRUE(has("--disk-cache-dir=/opt/vh/cef109/cache"));
    EXPECT_TRUE(has("--disable-gpu"));
    EXPECT_FALSE(has("--no-sandbox"));
    EXPECT_TRUE(has("--proxy-server=socks5://127.0.0.1:1080"));
    EXPECT_EQ(args.back(), "about:blank");

    options.noSandbox = true;
    args = browser::browserArguments(options);
    EXPECT_TRUE(has("--no-sandbox"));
}

TEST(BrowserArguments, ProxySettingBeforeTheExtraSwitches)
{
    browser::LaunchOptions options;
    options.appDir = "/opt/vh/";
    Words args = browser::browserArguments(options);
    EXPECT_TRUE(std::none_of(args.begin(), args.end(), [](const std::string& word) {
        return word.rfind("--proxy-server", 0) == 0;
    }));

    options.proxy = "http://127.0.0.1:3128";
    options.extraArgs = "--proxy-server=socks5://127.0.0.1:1080";
    args = browser::browserArguments(options);
    const auto proxy = std::find(args.begin(), args.end(), "--proxy-server=http://127.0.0.1:3128");
    ASSERT_NE(proxy, args.end());
    // Switches of the environment variable come later and win, as before the setting existed.
    EXPECT_LT(proxy, std::find(args.begin(), args.end(), "--proxy-server=socks5://127.0.0.1:1080"));
}

TEST(FindBrowser, RuntimeFolderFirstThenTheVariableThenTheSystem)
{
    testsupport::TempDir app;
    testsupport::TempDir other;
    const auto custom = other.write("mybrowser", "#!/bin/sh\n");
    EXPECT_EQ(browser::findBrowser(app.dir(), custom.c_str()), custom.string());
    const auto runtime = app.write("cef109/chromium", "");
    EXPECT_EQ(browser::findBrowser(app.dir(), custom.c_str()), runtime.string());
    // A variable naming a missing file falls through to the system's browser (or none).
    std::filesystem::remove(runtime);
    const std::string system = browser::findBrowser(app.dir(), "/nonexistent/browser");
    EXPECT_NE(system, "/nonexistent/browser");
    EXPECT_EQ(system, browser::findBrowser(app.dir(), nullptr));
}

// A browser's own lock on a profile folder, as the running browser leaves it.
class HeldProfile
{
public:
    // Holds `folder` for the calling process (or, with `host`, for a process elsewhere).
    HeldProfile(const std::filesystem::path& folder, const std::string& host = {})
    {
        std::filesystem::create_directories(folder);
#ifdef _WIN32
        (void)host;
        m_handle = CreateFileW((folder / "lockfile").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        char own[256] = {};
        gethostname(own, sizeof own - 1);
        std::filesystem::create_symlink(
            (host.empty() ? own : host) + "-" + std::to_string(getpid()), folder / "SingletonLock");
#endif
    }
    ~HeldProfile()
    {
#ifdef _WIN32
        CloseHandle(m_handle);
#endif
    }

private:
#ifdef _WIN32
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#endif
};

TEST(ProfileFolders, TheFirstIsTheUsualOneOthersAreNumbered)
{
    const auto first = browser::profileFolders("/opt/vh/", 1);
    EXPECT_EQ(first.userData, "/opt/vh/cef109/User Data");
    EXPECT_EQ(first.cache, "/opt/vh/cef109/cache");
    const auto third = browser::profileFolders("/opt/vh/", 3);
    EXPECT_EQ(third.userData, "/opt/vh/cef109/User Data 3");
    EXPECT_EQ(third.cache, "/opt/vh/cef109/cache 3");

    browser::LaunchOptions options;
    options.appDir = "/opt/vh/";
    options.profile = 2;
    const Words args = browser::browserArguments(options);
    EXPECT_NE(std::find(args.begin(), args.end(), "--user-data-dir=/opt/vh/cef109/User Data 2"),
              args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--disk-cache-dir=/opt/vh/cef109/cache 2"),
              args.end());
}

TEST(ProfileFolders, AFolderHeldByARunningBrowserIsPassedOver)
{
    testsupport::TempDir app;
    const auto folder = [&](int n) {
        return std::filesystem::u8path(browser::profileFolders(app.dir(), n).userData);
    };
    // Missing folders and a folder without a lock are free.
    EXPECT_EQ(browser::freeProfile(app.dir()).profile(), 1);
    std::filesystem::create_directories(folder(1));
    EXPECT_FALSE(browser::profileInUse(folder(1).string()));

    const HeldProfile one(folder(1));
    EXPECT_TRUE(browser::profileInUse(folder(1).string()));
    EXPECT_EQ(browser::freeProfile(app.dir()).profile(), 2);
    const HeldProfile two(folder(2));
    EXPECT_EQ(browser::freeProfile(app.dir()).profile(), 3);
    EXPECT_EQ(browser::freeProfile(app.dir(), 5).profile(), 5);
}

TEST(ProfileLock, TakenOnceUntilItsHolderLetsGo)
{
    testsupport::TempDir app;
    std::optional<browser::ProfileLock> first = browser::ProfileLock::take(app.dir(), 1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->profile(), 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(app.path() / "cef109" / "User Data.lock"));
    EXPECT_FALSE(browser::ProfileLock::take(app.dir(), 1).has_value());
    // The next program takes the next folder, and the one after that the third.
    const browser::ProfileLock second = browser::freeProfile(app.dir());
    EXPECT_EQ(second.profile(), 2);
    EXPECT_EQ(browser::freeProfile(app.dir()).profile(), 3);

    // A lock handed on stays held; let go, it is free again.
    browser::ProfileLock moved = std::move(*first);
    EXPECT_EQ(moved.profile(), 1);
    EXPECT_FALSE(browser::ProfileLock::take(app.dir(), 1).has_value());
    moved = browser::ProfileLock();
    EXPECT_EQ(moved.profile(), 0);
    EXPECT_TRUE(browser::ProfileLock::take(app.dir(), 1).has_value());
}

#ifndef _WIN32
// Another process holds its lock while it lives, and a program it starts never holds it.
TEST(ProfileLock, AnotherProcessHoldsItUntilItEndsHoweverItEnds)
{
    testsupport::TempDir app;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        std::optional<browser::ProfileLock> lock = browser::ProfileLock::take(app.dir(), 1);
        // A child of the holder that outlives it (as an updater the window starts does).
        pid_t started = 0;
        const char* sleeper[] = {"sleep", "30", nullptr};
        posix_spawnp(&started, "sleep", nullptr, nullptr, const_cast<char**>(sleeper), environ);
        const std::string said =
            std::to_string(lock ? lock->profile() : 0) + " " + std::to_string(started) + "\n";
        [[maybe_unused]] const ssize_t n = write(ready[1], said.data(), said.size());
        pause();
        _exit(0);
    }
    char said[64] = {};
    ASSERT_GT(read(ready[0], said, sizeof said - 1), 0);
    int profile = 0;
    pid_t started = 0;
    ASSERT_EQ(std::sscanf(said, "%d %d", &profile, &started), 2);
    ASSERT_EQ(profile, 1);
    EXPECT_FALSE(browser::ProfileLock::take(app.dir(), 1).has_value());
    EXPECT_EQ(browser::freeProfile(app.dir()).profile(), 2);

    // Killed, as a crash ends it: it never let go of the lock, and its file stays.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(std::filesystem::exists(app.path() / "cef109" / "User Data.lock"));
    EXPECT_TRUE(browser::ProfileLock::take(app.dir(), 1).has_value());
    EXPECT_GT(started, 0);
    EXPECT_EQ(kill(started, 0), 0) << "the holder's child ended with it";
    kill(started, SIGKILL);
    close(ready[0]);
    close(ready[1]);
}

TEST(ProfileFolders, ALockOfAnEndedBrowserIsStaleOneOfAnotherMachineHolds)
{
    testsupport::TempDir app;
    const std::filesystem::path folder = browser::profileFolders(app.dir(), 1).userData;
    std::filesystem::create_directories(folder);
    // A process id no process has (above the kernel's largest).
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::filesystem::create_symlink(std::string(host) + "-99999999", folder / "SingletonLock");
    EXPECT_FALSE(browser::profileInUse(folder.string()));
    EXPECT_EQ(browser::freeProfile(app.dir()).profile(), 1);

    std::filesystem::remove(folder / "SingletonLock");
    const HeldProfile elsewhere(folder, "another-machine");
    EXPECT_TRUE(browser::profileInUse(folder.string()));
}
#endif

} // namespace

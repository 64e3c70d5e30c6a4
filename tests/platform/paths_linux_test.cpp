/*
 * Checks the Linux paths for the executable, the relocation target and the desktop folder. The
 * folder tests point HOME at a temporary folder and set or clear the XDG variables through
 * ScopedEnv, so the results don't depend on the user's own settings, which come back when each
 * scope ends.
 */
#include "platform/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied into a string because setenv and unsetenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        // A null value removes the variable for the scope, which differs from setting it to an
        // empty text.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace

TEST(Paths, ExecutablePathAndFolder)
{
    const std::string path = platform::executablePath();
    EXPECT_EQ(fs::path(path), fs::canonical("/proc/self/exe"));
    const std::string dir = platform::executableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(dir + fs::path(path).filename().string(), path);
}

TEST(Paths, RelocationCandidateIsTheUsersDataFolder)
{
    testsupport::TempDir home;
    ScopedEnv homeEnv("HOME", home.path().c_str());
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(platform::relocationCandidates(),
                  std::vector<std::string>{home.path().string() + "/.local/share/vidharbor/"});
    }
    {
        // A relative XDG_DATA_HOME is ignored and the default below HOME is used.
        ScopedEnv data("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(platform::relocationCandidates(),
                  std::vector<std::string>{home.path().string() + "/.local/share/vidharbor/"});
    }
    {
        // The trailing slash must not be doubled in the result.
        ScopedEnv data("XDG_DATA_HOME", "/srv/data/");
        EXPECT_EQ(platform::relocationCandidates(),
                  std::vector<std::string>{"/srv/data/vidharbor/"});
    }
    EXPECT_EQ(platform::programFilesToCopy(), (std::vector<std::string>{"vidharbor", "update"}));
}

TEST(Paths, DesktopFolderFollowsUserDirs)
{
    testsupport::TempDir home;
    ScopedEnv homeEnv("HOME", home.path().c_str());
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    // With no user-dirs.dirs file yet, the answer falls back to Desktop below HOME.
    EXPECT_EQ(platform::desktopDir(), home.path().string() + "/Desktop/");

    home.write(".config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                         "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    EXPECT_EQ(platform::desktopDir(), home.path().string() + "/桌面/");

    // An absolute path without $HOME is taken as it stands, with a slash added at the end.
    home.write(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/data/desk\"\n");
    EXPECT_EQ(platform::desktopDir(), "/data/desk/");
}

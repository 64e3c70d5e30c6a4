/*
 * Pins the Windows relocation folders, the list of program files to copy, and the form of the
 * executable and desktop folders, which end with a backslash so that a file name can be appended
 * directly.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(Paths, RelocationCandidatesInTheirOrder)
{
    // The vectors are compared element by element, so D: has to come before C:.
    const std::vector<std::string> expected = {
        "D:\\vidharbor\\", "C:\\vidharbor\\", "E:\\vidharbor\\", "F:\\vidharbor\\",
        "G:\\vidharbor\\", "H:\\vidharbor\\", "I:\\vidharbor\\", "J:\\vidharbor\\"};
    EXPECT_EQ(platform::relocationCandidates(), expected);
    EXPECT_EQ(
        platform::programFilesToCopy(),
        (std::vector<std::string>{"vidharbor.exe", "pcre3.dll", "ssleay32.dll", "libeay32.dll",
                                  "libssl32.dll", "update.exe", "sqlite3.dll"}));
}

TEST(Paths, ExecutableFolderEndsWithBackslash)
{
    const std::string path = platform::executablePath();
    const std::string dir = platform::executableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '\\');
    // Searching backwards from position 0 can match only at the start, so this checks that dir is
    // a prefix of path before the substr below relies on it.
    EXPECT_EQ(path.rfind(dir, 0), 0u);
    EXPECT_EQ(path.substr(dir.size()), "platform_tests.exe");
    const std::string desktop = platform::desktopDir();
    ASSERT_FALSE(desktop.empty());
    EXPECT_EQ(desktop.back(), '\\');
}

#include "platform/shortcut.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace {

std::string keyValue(const std::string& entry, const std::string& key)
{
    std::istringstream in(entry);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return "<missing>";
}

} // namespace

TEST(DesktopShortcut, WritesAnExecutableLauncherWithQuotedPaths)
{
    testsupport::TempDir dir;
    const std::string desktop = dir.dir() + "Desktop/";
    const std::string target = dir.dir() + "my apps/100% \"v\"$x\\/vidharbor";
    const std::string workdir = dir.dir() + "my apps/";
    ASSERT_TRUE(platform::writeDesktopShortcut(target, workdir, "Vidharbor", target, desktop));

    const std::string file = desktop + "Vidharbor.desktop";
    EXPECT_EQ(platform::desktopShortcutFileName(), "Vidharbor.desktop");
    const std::string entry = testsupport::readFile(file);
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_EQ(keyValue(entry, "Type"), "Application");
    EXPECT_EQ(keyValue(entry, "Name"), "Vidharbor");
    EXPECT_EQ(keyValue(entry, "Comment"), "Vidharbor");
    // Quoting rule: \" \` \$ \\ inside quotes, %% for a percent sign; then the string escape
    // doubles every backslash.
    EXPECT_EQ(keyValue(entry, "Exec"),
              '"' + dir.dir() + "my apps/100%% \\\\\"v\\\\\"\\\\$x\\\\\\\\/vidharbor\"");
    EXPECT_EQ(keyValue(entry, "Path"), workdir);
    EXPECT_EQ(keyValue(entry, "Icon"), dir.dir() + "my apps/100% \"v\"$x\\\\/vidharbor");

    struct stat info = {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(std::filesystem::directory_iterator(desktop)->path().filename(), "Vidharbor.desktop")
        << "no temporary file left behind";
}

TEST(DesktopShortcut, ReplacesAnExistingShortcut)
{
    testsupport::TempDir dir;
    dir.write("Vidharbor.desktop", "[Desktop Entry]\nExec=/old/place\n");
    ASSERT_TRUE(
        platform::writeDesktopShortcut("/new/vidharbor", "/new/", "Vidharbor", "", dir.dir()));
    const std::string entry = testsupport::readFile(dir.file("Vidharbor.desktop"));
    EXPECT_EQ(keyValue(entry, "Exec"), "\"/new/vidharbor\"");
    EXPECT_EQ(keyValue(entry, "Icon"), "<missing>");
}

TEST(DesktopShortcut, RefusesWhatCannotBeWritten)
{
    testsupport::TempDir dir;
    // A file where the desktop folder should be.
    const std::string blocked = dir.write("Desktop", "not a folder").string();
    EXPECT_FALSE(
        platform::writeDesktopShortcut("/opt/vidharbor", "/opt/", "Vidharbor", "", blocked + "/"));
    // A line break would end the Exec key early.
    EXPECT_FALSE(
        platform::writeDesktopShortcut("/opt/vid\nharbor", "/opt/", "Vidharbor", "", dir.dir()));
    EXPECT_FALSE(platform::writeDesktopShortcut("", "/opt/", "Vidharbor", "", dir.dir()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("Vidharbor.desktop")));
}

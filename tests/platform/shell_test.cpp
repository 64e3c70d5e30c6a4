#include "platform/shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

std::string utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Records what would have been handed to the shell instead of starting anything.
class RecordingLauncher
{
public:
    RecordingLauncher()
    {
        m_previous = platform::setShellLauncher([this](const std::string& target) {
            m_opened.push_back(target);
            return true;
        });
    }
    ~RecordingLauncher() { platform::setShellLauncher(m_previous); }
    const std::vector<std::string>& opened() const { return m_opened; }

private:
    platform::ShellLauncher m_previous;
    std::vector<std::string> m_opened;
};

} // namespace

TEST(OpenWithShell, HandsOverOnlyWebAddressesAndExistingPaths)
{
    testsupport::TempDir dir;
    const std::string file = utf8(dir.write("视频 1.mp4", "x"));
    struct Case
    {
        std::string target;
        std::string handedOver; // "" = refused
    };
    const Case cases[] = {
        {"https://www.douyin.com/video/1", "https://www.douyin.com/video/1"},
        {"HTTP://Example.com/a?b=1", "HTTP://Example.com/a?b=1"},
        {file, file},
        {dir.dir(), dir.dir()},
        {"http://", ""},
        {"https://a b", "https://a b"},
        {"http://a\nb", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"ftp://example.com/x", ""},
        {"mailto:a@b.c", ""},
        {"xdg-open /etc/passwd", ""},
        {utf8(dir.file("missing.txt")), ""},
        {"", ""},
    };
    RecordingLauncher launcher;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(platform::openWithShell(c.target), !c.handedOver.empty()) << c.target;
        if (!c.handedOver.empty())
            expected.push_back(c.handedOver);
    }
    EXPECT_EQ(launcher.opened(), expected);
}

TEST(OpenWithShell, RelativePathsBecomeAbsolute)
{
    testsupport::TempDir dir;
    dir.write("-n", "looks like an option");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    RecordingLauncher launcher;
    EXPECT_TRUE(platform::openWithShell("-n"));
    std::filesystem::current_path(previous);
    ASSERT_EQ(launcher.opened().size(), 1u);
    EXPECT_EQ(launcher.opened()[0], (dir.path() / "-n").string());
}

TEST(OpenFolderInFileManager, OpensExistingFoldersOnly)
{
    testsupport::TempDir dir;
    const std::string file = dir.write("a.txt", "x").string();
    RecordingLauncher launcher;
    EXPECT_TRUE(platform::openFolderInFileManager(dir.dir()));
    EXPECT_FALSE(platform::openFolderInFileManager(file));
    EXPECT_FALSE(platform::openFolderInFileManager(dir.file("missing").string()));
    EXPECT_FALSE(platform::openFolderInFileManager(""));
    EXPECT_EQ(launcher.opened(), std::vector<std::string>{dir.dir()});
}

// Temporary files as an attacker or a full disk meets them: a link planted where the next
// temporary file would go, a full folder under a whole-file write, and what a killed
// process left behind.

#include "base/atomic_file.h"
#include "base/config_store.h"
#include "base/myfuns.h"

#include "support/small_disk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Links at every name the writer could be guessed to use (the process's id and a counter),
// pointing at a file elsewhere: no write goes through them.
TEST(TemporaryFiles, APlantedLinkIsNeverFollowed)
{
    testsupport::TempDir dir;
    testsupport::TempDir elsewhere;
    const fs::path victim = elsewhere.write("victim", "precious");
    for (int n = 1; n <= 200; ++n)
        fs::create_symlink(victim, dir.path() / (".vh-" + std::to_string(getpid()) + "-" +
                                                 std::to_string(n) + ".part"));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(
            base::writeFileAtomically(dir.dir() + "url.txt", "new " + std::to_string(i)).ok());
    EXPECT_EQ(testsupport::readFile(victim), "precious");
    EXPECT_EQ(testsupport::readFile(dir.file("url.txt")), "new 19");

    // The name in use is not derived from anything an attacker knows.
    base::AtomicFile a(dir.dir() + "a.txt");
    base::AtomicFile b(dir.dir() + "b.txt");
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    std::set<std::string> temps;
    for (const std::string& name : namesIn(dir.path()))
        if (base::isTemporaryFileName(name) && !fs::is_symlink(dir.path() / name))
            temps.insert(name);
    ASSERT_EQ(temps.size(), 2u);
    for (const std::string& name : temps)
        EXPECT_EQ(name.size(), std::string(".vh-").size() + 16 + std::string(".part").size())
            << name;
}

// A full program folder: url.txt and config.ini keep their old, whole content, and the
// reason is given in Chinese.
TEST(TemporaryFiles, AFullFolderKeepsTheOldFilesWhole)
{
    testsupport::TempDir outer;
    const fs::path at = outer.path() / "disk";
    testsupport::SmallDisk disk(at, "64k");
    if (!disk.error().empty())
        GTEST_SKIP() << "no small disk: " << disk.error();
    const std::string folder = at.string() + "/";
    std::string links;
    for (int i = 1; i <= 63; ++i)
        links += "https://v.douyin.com/" + std::to_string(100000 + i) + "/\r\n";
    WriteTextFile(links, folder + "url.txt");
    base::ConfigStore config(folder + "config.ini");
    config.writeString("Conf", "saveroompath", "/data/videos/");
    const std::string oldLinks = testsupport::readFile(at / "url.txt");
    const std::string oldConfig = testsupport::readFile(at / "config.ini");
    disk.fill();

    try {
        WriteTextFile(links + links, folder + "url.txt");
        ADD_FAILURE() << "the write did not fail";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("磁盘空间已满"), std::string::npos) << e.what();
    }
    EXPECT_EQ(testsupport::readFile(at / "url.txt"), oldLinks);
    EXPECT_THROW(config.writeString("Conf", "saveroompath", std::string(8192, 'p')),
                 std::runtime_error);
    EXPECT_EQ(testsupport::readFile(at / "config.ini"), oldConfig);
    // No temporary file is left behind.
    EXPECT_EQ(namesIn(at), (std::set<std::string>{"config.ini", "filler", "url.txt"}));
}

TEST(TemporaryFiles, StaleOnesAreRemovedFreshOnesAndOthersKept)
{
    testsupport::TempDir dir;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const fs::path stale = dir.write("douyin/2024/item/.vh-0123456789abcdef.part", "partial");
    const fs::path oldStyle = dir.write(".vh-4242-7.part", "partial");
    fs::create_directories(dir.path() / ".vh-00000000000000aa.part/cef109");
    const fs::path staleFolder = dir.path() / ".vh-00000000000000aa.part";
    const fs::path tooDeep = dir.write("a/b/c/d/e/.vh-0000000000000001.part", "deep");
    const fs::path fresh = dir.write("douyin/.vh-fedcba9876543210.part", "running");
    const fs::path media = dir.write("douyin/2024/item/video.mp4", "video");
    for (const fs::path& p : {stale, oldStyle, staleFolder, tooDeep, media})
        fs::last_write_time(p, old);
    EXPECT_EQ(base::removeStaleTemporaryFiles(dir.dir(), 4), 3);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(oldStyle));
    EXPECT_FALSE(fs::exists(staleFolder));
    EXPECT_TRUE(fs::exists(tooDeep));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(media));
}

} // namespace

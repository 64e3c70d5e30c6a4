// The atomic writer and the checked installation, in a folder whose name holds Chinese
// characters: the Windows build runs this under code page 936, where a path passed as a
// narrow string would be read as GBK and miss the folder.

#include "base/atomic_file.h"
#include "base/myfuns.h"
#include "base/verified_install.h"
#include "platform/utf8_path.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so the tests share no files. The members
// initialise in declaration order: folder is made from dir, and target from folder, so reordering
// them would read an unbuilt string. Tests compare the target's bytes with read() and then use
// names() to see whether a temporary file was left beside it.
class AtomicFileTest : public ::testing::Test
{
protected:
    testsupport::TempDir dir{"vh-atomic"};
    const std::string folder = dir.dir() + "下载 测试" + base::PathDelim + "升级" + base::PathDelim;
    const std::string target = folder + "程序.exe";

    // The constructor only puts the path together; the nested folders must exist before put() or
    // names() touches them.
    void SetUp() override { fs::create_directories(platform::pathFromUtf8(folder)); }

    static std::string read(const std::string& path)
    {
        return testsupport::readFile(platform::pathFromUtf8(path));
    }
    static void put(const std::string& path, const std::string& bytes)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the next line reads or replaces it.
        std::ofstream(platform::pathFromUtf8(path), std::ios::binary) << bytes;
    }
    // The names in the folder: the target, and whatever a write left behind.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(platform::pathFromUtf8(folder)))
            found.push_back(platform::utf8FromPath(e.path().filename()));
        // Directory iteration has no defined order, so the names are sorted to make the comparison
        // with a fixed list dependable.
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(AtomicFileTest, WholeBytesCreateOrReplaceTheTarget)
{
    ASSERT_TRUE(base::writeFileAtomically(target, "first").ok());
    EXPECT_EQ(read(target), "first");
    // The second text is longer than the first, and names() then shows that neither write left a
    // second file.
    ASSERT_TRUE(base::writeFileAtomically(target, "second, longer").ok());
    EXPECT_EQ(read(target), "second, longer");
    EXPECT_EQ(names(), std::vector<std::string>{"程序.exe"});
}

TEST_F(AtomicFileTest, StreamedBytesReplaceTheTargetOnlyOnCommit)
{
    put(target, "old");
    {
        base::AtomicFile file(target);
        // From open() until commit() the bytes go to a second file in the same folder. The two
        // writes of 4 and 5 bytes must join up as "new bytes", while a reader of the target still
        // gets "old".
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("new ", 4));
        ASSERT_TRUE(file.write("bytes", 5));
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(names().size(), 2u); // the target and the temporary file
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(read(target), "new bytes");
    EXPECT_EQ(names(), std::vector<std::string>{"程序.exe"});
}

TEST_F(AtomicFileTest, AnAbandonedWriteLeavesTheTargetAsItWas)
{
    put(target, "old");
    {
        // Two ways to give up a write: an explicit discard(), after which commit() must report
        // false, and plain destruction without a commit. The inner braces end both objects before
        // the folder is inspected.
        base::AtomicFile discarded(target);
        ASSERT_TRUE(discarded.open());
        ASSERT_TRUE(discarded.write("half of it", 10));
        discarded.discard();
        EXPECT_FALSE(discarded.commit());
        base::AtomicFile dropped(target);
        ASSERT_TRUE(dropped.open());
        ASSERT_TRUE(dropped.write("never committed", 15));
    }
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"程序.exe"});
}

TEST_F(AtomicFileTest, FailuresNameTheirStepAndLeaveNothingBehind)
{
    // The parent folder does not exist, so the write already fails when its temporary file is
    // created, before any step that concerns the target.
    const base::WriteResult noFolder =
        base::writeFileAtomically(folder + "缺少" + base::PathDelim + "a.dll", "x");
    EXPECT_EQ(noFolder.failed, base::WriteStep::Create);

    // A folder where the file should be cannot be replaced by a file.
    const std::string busy = folder + "占用";
    // The inner folder keeps the obstacle from being empty. Here the bytes can be written and the
    // failure comes at the last step, yet the temporary file must be gone afterwards, so names()
    // lists just the obstacle.
    fs::create_directories(platform::pathFromUtf8(busy + base::PathDelim + "inside"));
    const base::WriteResult replace = base::writeFileAtomically(busy, "x");
    EXPECT_EQ(replace.failed, base::WriteStep::Replace);
    EXPECT_FALSE(replace.reason.empty());
    EXPECT_TRUE(fs::is_directory(platform::pathFromUtf8(busy + base::PathDelim + "inside")));
    EXPECT_EQ(names(), std::vector<std::string>{"占用"});
}

TEST_F(AtomicFileTest, VerifiedInstallReplacesOnlyWhatPassesTheCheck)
{
    // The check is handed in as a callable that receives the file's bytes, so the test decides
    // what passes without real signatures.
    const auto genuine = [](const std::string& bytes) { return bytes == "genuine program"; };
    struct Case
    {
        const char* what;
        std::string downloaded;
        base::InstallStatus status;
        std::string installed;
    };
    const Case cases[] = {
        {"accepted", "genuine program", base::InstallStatus::Installed, "genuine program"},
        {"refused", "tampered program", base::InstallStatus::Refused, "old program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from "old program"; without this the refused case would find what
        // the accepted one installed.
        put(target, "old program");
        const std::string download = folder + "程序.exe.download";
        put(download, c.downloaded);
        const base::InstallResult r =
            base::installVerifiedFile(download, genuine, target, base::FileMode::Executable);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read(target), c.installed);
        EXPECT_EQ(names(), std::vector<std::string>{"程序.exe"}); // download and temp gone
    }

    // This relies on the refused case having run last and left "old program" in the target. With
    // the cases swapped, the final comparison would meet "genuine program" instead.
    const base::InstallResult missing = base::installVerifiedFile(
        folder + "没有.download", genuine, target, base::FileMode::Executable);
    EXPECT_EQ(missing.status, base::InstallStatus::Missing);
    EXPECT_EQ(base::installVerified("tampered", genuine, target, base::FileMode::Program).status,
              base::InstallStatus::Refused);
    EXPECT_EQ(read(target), "old program");
}

#ifndef _WIN32
TEST_F(AtomicFileTest, PermissionBitsFollowTheMode)
{
    // Looks at the owner's execute bit alone, so the result does not depend on the group and other
    // bits.
    const auto exec = [](const std::string& path) {
        return (fs::status(platform::pathFromUtf8(path)).permissions() & fs::perms::owner_exec) !=
               fs::perms::none;
    };
    // A fetched media file that happens to start like a script stays a plain file.
    ASSERT_TRUE(base::writeFileAtomically(folder + "a.txt", "#!/bin/sh\n").ok());
    EXPECT_FALSE(exec(folder + "a.txt"));
    ASSERT_TRUE(
        base::writeFileAtomically(folder + "tool", "#!/bin/sh\n", base::FileMode::Program).ok());
    EXPECT_TRUE(exec(folder + "tool"));
    // FileMode::Program goes by content: the "#!" text above becomes executable, these plain bytes
    // do not. FileMode::Executable below sets the bit for the same bytes.
    ASSERT_TRUE(base::writeFileAtomically(folder + "lib", "data", base::FileMode::Program).ok());
    EXPECT_FALSE(exec(folder + "lib"));
    ASSERT_TRUE(base::writeFileAtomically(folder + "bin", "data", base::FileMode::Executable).ok());
    EXPECT_TRUE(exec(folder + "bin"));
    // An existing file keeps its permissions.
    fs::permissions(platform::pathFromUtf8(folder + "a.txt"), fs::perms::owner_read);
    // The file is now read-only for its owner. The write must still succeed, and the new file must
    // come out with exactly that one permission bit.
    ASSERT_TRUE(base::writeFileAtomically(folder + "a.txt", "new").ok());
    EXPECT_EQ(fs::status(platform::pathFromUtf8(folder + "a.txt")).permissions(),
              fs::perms::owner_read);
}
#endif

} // namespace

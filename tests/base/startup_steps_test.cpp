// The window-free start-up steps: the write probe and the move of an installation.

#include "base/startup.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(StartupSteps, ProbeDecidesOnTheProbeFile)
{
    testsupport::TempDir dir;
    EXPECT_TRUE(base::programFolderWritable(dir.dir()));
    EXPECT_FALSE(fs::exists(dir.file(base::ProbeFileName)));

    dir.write(base::ProbeFileName, "stale");
    EXPECT_TRUE(base::programFolderWritable(dir.dir()));
    EXPECT_FALSE(fs::exists(dir.file(base::ProbeFileName)));

    // A folder in the probe file's place cannot be written (not even by an administrator).
    fs::create_directories(dir.file(base::ProbeFileName));
    EXPECT_FALSE(base::programFolderWritable(dir.dir()));
    EXPECT_TRUE(fs::is_directory(dir.file(base::ProbeFileName)));
}

TEST(StartupSteps, CandidatesAreTriedInOrder)
{
    testsupport::TempDir dir;
    const fs::path blocker = dir.write("blocker", "x");
    const std::string first = (blocker / "").string();
    const std::string second =
        dir.dir() + "second" + static_cast<char>(fs::path::preferred_separator);
    const std::string third =
        dir.dir() + "third" + static_cast<char>(fs::path::preferred_separator);
    EXPECT_EQ(base::chooseRelocationTarget({first, second, third}), second);
    EXPECT_TRUE(fs::is_directory(fs::path(second) / "config"));
    EXPECT_FALSE(fs::exists(third));
    EXPECT_EQ(base::chooseRelocationTarget({first}), "");
    EXPECT_EQ(base::chooseRelocationTarget({}), "");
}

TEST(StartupSteps, ProgramFilesAreCopiedWithoutOverwriting)
{
    testsupport::TempDir from;
    testsupport::TempDir to;
    from.write("vidharbor", "new program");
    from.write("update", "new updater");
    from.write("sqlite3.dll", "library");
    fs::create_directories(from.file("pcre3.dll")); // a folder of that name is no file
    to.write("vidharbor", "installed program");

    CopyProgramFiles(from.dir(), to.dir(), {"vidharbor", "pcre3.dll", "update", "missing.dll"});
    EXPECT_EQ(testsupport::readFile(to.file("vidharbor")), "installed program");
    EXPECT_EQ(testsupport::readFile(to.file("update")), "new updater");
    EXPECT_FALSE(fs::exists(to.file("pcre3.dll")));
    EXPECT_FALSE(fs::exists(to.file("missing.dll")));
    EXPECT_FALSE(fs::exists(to.file("sqlite3.dll"))) << "only the listed files are copied";
}

} // namespace

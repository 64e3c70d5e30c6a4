/*
 * Runs real child processes to check ending programs by path and starting them detached. copySleep
 * puts a program named sleep into a test folder, Child starts it and waits until /proc shows it
 * running, and the tests then call endProcessesByPath and ask Child whether the process is gone.
 * The detached tests see the started program only through the file it writes.
 */
#include "platform/process.h"
#include "support/installation.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// A child running `program 30`, reaped when the test is done with it.
class Child
{
public:
    explicit Child(const fs::path& program) : m_program(program)
    {
        const std::string path = program.string();
        char arg[] = "30";
        char* argv[] = {const_cast<char*>(path.c_str()), arg, nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        // Until the exec has happened /proc still shows the test binary.
        for (int i = 0; i < 500 && !execDone(); ++i)
            std::this_thread::sleep_for(2ms);
    }
    ~Child()
    {
        // After ended() has reaped the child m_pid is -1, and kill with -1 would signal every
        // process the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool execDone() const
    {
        std::error_code ec;
        const auto exe = fs::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", ec);
        // The link in /proc holds the resolved path, so the expected path is resolved too before
        // comparing.
        return !ec && exe == fs::weakly_canonical(m_program);
    }
    // True when the child has ended (reaps it).
    bool ended()
    {
        int status = 0;
        // WNOHANG returns at once with 0 for a running child, so a test that expects true also
        // requires endProcessesByPath not to return before the process has ended.
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            return true;
        }
        return false;
    }

private:
    fs::path m_program;
    pid_t m_pid = -1;
};

fs::path copySleep(const testsupport::TempDir& dir, const std::string& folder)
{
    testsupport::makeInstallation(dir.file(folder), {},
                                  {.standIns = {"sleep"}, .serviceIni = std::nullopt});
    return dir.file(folder) / "sleep";
}

} // namespace

TEST(EndProcess, EndsOnlyTheProgramAtThatPath)
{
    testsupport::TempDir dir;
    const fs::path ours = copySleep(dir, "install");
    const fs::path other = copySleep(dir, "elsewhere");
    Child ourChild(ours);
    Child otherChild(other);
    ASSERT_TRUE(ourChild.execDone());
    ASSERT_TRUE(otherChild.execDone());

    EXPECT_EQ(platform::endProcessesByPath(ours.string()), 1);
    EXPECT_TRUE(ourChild.ended());
    EXPECT_FALSE(otherChild.ended()) << "a same-named program elsewhere was ended";

    // Nothing left at that path.
    EXPECT_EQ(platform::endProcessesByPath(ours.string()), 0);
    // An empty path must match no process.
    EXPECT_EQ(platform::endProcessesByPath(""), 0);
}

TEST(EndProcess, MatchesThroughLinksAndAfterTheFileWasReplaced)
{
    testsupport::TempDir dir;
    const fs::path ours = copySleep(dir, "install");
    Child viaLink(ours);
    ASSERT_TRUE(viaLink.execDone());
    fs::create_directory_symlink(dir.file("install"), dir.file("link"));
    EXPECT_EQ(platform::endProcessesByPath((dir.file("link") / "sleep").string()), 1);
    EXPECT_TRUE(viaLink.ended());

    // An update replaces the file under a running program: /proc then reports the old one as
    // "(deleted)", and it is still the installation's program.
    Child replaced(ours);
    // This has to be checked before the file is removed, because afterwards the /proc link no
    // longer equals the plain path.
    ASSERT_TRUE(replaced.execDone());
    // Removing the file first leaves the running program on the old inode, and the copy that
    // follows gets a new one under the same name.
    fs::remove(ours);
    copySleep(dir, "install");
    EXPECT_EQ(platform::endProcessesByPath(ours.string()), 1);
    EXPECT_TRUE(replaced.ended());
}

TEST(StartDetached, RunsInTheWorkingFolderWithArgumentsIntact)
{
    testsupport::TempDir dir;
    const fs::path out = dir.file("out.txt");
    // The output names are relative, so the file appears in dir only if the working folder was
    // set. The rename shows it only once complete, so the wait below can't read half a line. The
    // last argument becomes $1 and must arrive with its space, semicolon and $HOME unexpanded.
    ASSERT_TRUE(platform::startDetached(
        "/bin/sh",
        {"-c", "printf '%s|%s' \"$1\" \"$(pwd)\" > out.tmp && mv out.tmp out.txt", "sh",
         "two words; $HOME"},
        dir.path().string()));
    // Waits up to about 5 seconds; if the file never appears, text stays empty and the comparison
    // fails.
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(10ms);
    std::ifstream in(out);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "two words; $HOME|" + dir.path().string());
}

TEST(StartDetached, ReportsProgramsThatCannotStart)
{
    testsupport::TempDir dir;
    EXPECT_FALSE(platform::startDetached(dir.file("missing").string(), {}, ""));
    EXPECT_FALSE(platform::startDetached("", {}, ""));
    // The shell itself can start, so the failure here must come from the missing working folder.
    EXPECT_FALSE(platform::startDetached("/bin/sh", {"-c", "true"}, dir.file("nofolder").string()));
}

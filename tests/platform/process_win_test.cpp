#include "platform/paths.h"
#include "platform/process.h"
#include "support/installation.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The sleeper program started from a path, ended (if still running) when the test is done.
class Child
{
public:
    explicit Child(const fs::path& program)
    {
        std::wstring commandLine = L"\"" + program.wstring() + L"\" 30";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        EXPECT_TRUE(CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr,
                                   FALSE, 0, nullptr, nullptr, &startup, &info));
        m_process = info.hProcess;
        if (info.hThread)
            CloseHandle(info.hThread);
    }
    ~Child()
    {
        if (m_process) {
            TerminateProcess(m_process, 1);
            WaitForSingleObject(m_process, 5000);
            CloseHandle(m_process);
        }
    }
    bool running() const { return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

private:
    HANDLE m_process = nullptr;
};

fs::path copySleeper(const testsupport::TempDir& dir, const std::string& folder)
{
    testsupport::makeInstallation(
        dir.file(folder), {},
        {.standIns = {"update.exe"},
         .serviceIni = std::nullopt,
         .standIn = fs::path(platform::executableDir()) / "vh_test_sleeper.exe"});
    return dir.file(folder) / "update.exe";
}

} // namespace

TEST(EndProcess, EndsOnlyTheProgramAtThatPath)
{
    testsupport::TempDir dir;
    const fs::path ours = copySleeper(dir, "install");
    const fs::path other = copySleeper(dir, "other vendor");
    Child ourChild(ours);
    Child otherChild(other);
    ASSERT_TRUE(ourChild.running());
    ASSERT_TRUE(otherChild.running());

    // Case and separators of the path do not matter on Windows.
    std::string asked = ours.string();
    for (char& c : asked)
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(platform::endProcessesByPath(asked), 1);
    EXPECT_FALSE(ourChild.running());
    EXPECT_TRUE(otherChild.running()) << "a same-named program elsewhere was ended";
    EXPECT_EQ(platform::endProcessesByPath(ours.string()), 0);
}

TEST(StartDetached, StartsAProgramInItsFolder)
{
    testsupport::TempDir dir;
    const fs::path sleeper = copySleeper(dir, "run");
    ASSERT_TRUE(platform::startDetached(sleeper.string(), {"1"}, dir.path().string()));
    EXPECT_EQ(platform::endProcessesByPath(sleeper.string()), 1);
    EXPECT_FALSE(platform::startDetached(dir.file("missing.exe").string(), {}, ""));
}

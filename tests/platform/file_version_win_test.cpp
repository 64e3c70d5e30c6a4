/*
 * Compares the project's own version reader with the Windows version API on three executables.
 * systemVersionText gets the API's answer and formats it with platform::versionText, so both sides
 * of the comparison have the same form.
 */
#include "platform/file_version.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The fixed file version as the system's version API reports it.
std::string systemVersionText(const std::string& path)
{
    const std::wstring wide(path.begin(), path.end()); // test paths are ASCII
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &handle);
    if (size == 0)
        return {};
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data()))
        return {};
    // VerQueryValueW points info into data instead of copying, so the text has to be made before
    // data goes away.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info)
        return {};
    return platform::versionText({info->dwFileVersionMS, info->dwFileVersionLS});
}

} // namespace

TEST(FileVersion, OurReaderAgreesWithTheVersionApi)
{
    for (const std::string& file :
         {platform::executablePath(), std::string(VH_PLATFORM_DATA_DIR) + "/version_1_2_3_4.exe",
          platform::executableDir() + "vh_test_sleeper.exe"}) {
        EXPECT_EQ(platform::fileVersionText(file), systemVersionText(file)) << file;
    }
    // Two empty texts would also agree, so this pins the API's answer to a real version.
    EXPECT_EQ(systemVersionText(platform::executablePath()), "1.0.0.0");
}

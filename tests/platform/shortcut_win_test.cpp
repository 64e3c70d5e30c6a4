#include "platform/shortcut.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <filesystem>

namespace {

struct LinkFields
{
    std::wstring path;
    std::wstring workdir;
    std::wstring description;
};

// Loads a .lnk through the shell and reads back what it points to.
bool readLink(const std::wstring& file, LinkFields& fields)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    bool ok =
        SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        SUCCEEDED(persist->Load(file.c_str(), STGM_READ));
    if (ok) {
        wchar_t buffer[MAX_PATH] = {};
        link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH);
        fields.path = buffer;
        link->GetWorkingDirectory(buffer, MAX_PATH);
        fields.workdir = buffer;
        link->GetDescription(buffer, MAX_PATH);
        fields.description = buffer;
    }
    if (persist)
        persist->Release();
    if (link)
        link->Release();
    CoUninitialize();
    return ok;
}

} // namespace

TEST(DesktopShortcut, WritesAShellLinkThatResolvesToTheProgram)
{
    testsupport::TempDir dir;
    const std::string target = dir.write("my apps\\vidharbor.exe", "MZ").string();
    const std::string workdir = dir.dir() + "my apps\\";
    // An older link is replaced.
    dir.write("Vidharbor.lnk", "stale");
    ASSERT_TRUE(platform::writeDesktopShortcut(target, workdir, "Vidharbor", target, dir.dir()));
    EXPECT_EQ(platform::desktopShortcutFileName(), "Vidharbor.lnk");

    LinkFields fields;
    ASSERT_TRUE(readLink(dir.file("Vidharbor.lnk").wstring(), fields));
    EXPECT_TRUE(std::filesystem::equivalent(fields.path, std::filesystem::path(target)));
    EXPECT_EQ(fields.workdir, std::filesystem::path(workdir).wstring());
    EXPECT_EQ(fields.description, L"Vidharbor");
}

TEST(DesktopShortcut, UnwritableFolderIsReported)
{
    testsupport::TempDir dir;
    EXPECT_FALSE(platform::writeDesktopShortcut("C:\\vidharbor\\vidharbor.exe", "C:\\vidharbor\\",
                                                "Vidharbor", "", dir.dir() + "missing\\"));
}

/*
 * Answers where the program and the desktop are, and which folders and files a relocation uses.
 * Paths come from the wide Windows calls and are converted by win::narrow on the way out.
 */
#include "platform/paths.h"
#include "platform/win_text.h"

#include <shlobj.h>
#include <windows.h>

namespace platform {
namespace {

std::string withBackslash(std::string folder)
{
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    return folder;
}

} // namespace

std::string executablePath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0)
            return {};
        // A truncated path reports the full buffer size as its length, so only a smaller length
        // proves that the path is complete. The buffer otherwise doubles from 260 to 520, 1040 and
        // so on.
        if (length < size) {
            buffer.resize(length);
            return win::narrow(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string executableDir()
{
    const std::string path = executablePath();
    const std::size_t slash = path.find_last_of("\\/");
    // Adding 1 keeps the separator in the result.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string desktopDir()
{
    wchar_t folder[MAX_PATH] = {};
    // An empty result means the shell could not name the folder.
    if (FAILED(
            SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return {};
    return withBackslash(win::narrow(folder));
}

std::vector<std::string> relocationCandidates()
{
    // D: comes before C:, which is usually the protected system drive.
    std::vector<std::string> candidates;
    for (const char drive : {'D', 'C', 'E', 'F', 'G', 'H', 'I', 'J'})
        candidates.push_back(std::string(1, drive) + ":\\vidharbor\\");
    return candidates;
}

std::vector<std::string> programFilesToCopy()
{
    return {"vidharbor.exe", "pcre3.dll",  "ssleay32.dll", "libeay32.dll",
            "libssl32.dll",  "update.exe", "sqlite3.dll"};
}

} // namespace platform

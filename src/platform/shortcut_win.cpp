#include "platform/shortcut.h"
#include "platform/win_text.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <windows.h>

namespace platform {
namespace {

// Releases a COM interface when it goes out of scope.
template <typename T> struct ComPtr
{
    T* p = nullptr;
    ~ComPtr()
    {
        if (p)
            p->Release();
    }
};

} // namespace

std::string desktopShortcutFileName()
{
    return "Vidharbor.lnk";
}

bool writeDesktopShortcut(const std::string& target, const std::string& workdir,
                          const std::string& description, const std::string& iconPath,
                          const std::string& desktopFolder)
{
    if (target.empty() || desktopFolder.empty())
        return false;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool mustUninitialize = SUCCEEDED(init);
    bool written = false;
    {
        ComPtr<IShellLinkW> link;
        ComPtr<IPersistFile> file;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IShellLinkW, reinterpret_cast<void**>(&link.p)))) {
            link.p->SetPath(win::widen(target).c_str());
            link.p->SetWorkingDirectory(win::widen(workdir).c_str());
            link.p->SetDescription(win::widen(description).c_str());
            if (!iconPath.empty())
                link.p->SetIconLocation(win::widen(iconPath).c_str(), 0);
            std::string folder = desktopFolder;
            if (folder.back() != '\\' && folder.back() != '/')
                folder += '\\';
            const std::wstring path = win::widen(folder + desktopShortcutFileName());
            if (SUCCEEDED(
                    link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))))
                written = SUCCEEDED(file.p->Save(path.c_str(), TRUE));
        }
    }
    if (mustUninitialize)
        CoUninitialize();
    return written;
}

} // namespace platform

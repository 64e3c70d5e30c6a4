#include "platform/shell_system.h"
#include "platform/win_text.h"

#include <windows.h>

#include <shellapi.h>

namespace platform::detail {

bool systemOpen(const std::string& target)
{
    const std::wstring wide = win::widen(target);
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success as a value greater than 32.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace platform::detail

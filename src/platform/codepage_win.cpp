/*
 * Converts between UTF-8 and the ANSI code page by way of UTF-16, the form both Windows conversion
 * calls have on one side.
 */
#include "platform/codepage.h"
#include "platform/win_text.h"

#include <windows.h>

namespace platform {

std::string ansiFromUtf8(const std::string& utf8)
{
    const std::wstring wide = win::widen(utf8);
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    // The first call measures and the second fills; as size leaves out a terminator, length does
    // too, and the string gets no stray zero.
    const int length =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, ansi.data(), length, nullptr, nullptr);
    return ansi;
}

std::string utf8FromAnsi(const std::string& ansi)
{
    if (ansi.empty())
        return {};
    const int size = static_cast<int>(ansi.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, wide.data(), length);
    return win::narrow(wide);
}

} // namespace platform

#pragma once

// The program's paths are UTF-8 texts; std::filesystem's narrow strings are the ANSI code page
// on Windows. Every file operation of both programs converts through these two.

#include <filesystem>
#include <string>

namespace platform {

inline std::filesystem::path pathFromUtf8(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace platform

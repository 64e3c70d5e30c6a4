#include "platform/shortcut.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {
namespace {

bool hasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// A value of type string in a desktop entry: backslash escapes for "\" and line breaks.
std::string escapeValue(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// One quoted argument of the Exec key: inside double quotes '"', '`', '$' and '\' take a
// backslash, '%' is doubled (field codes), and the whole is then escaped as a string value.
std::string execArgument(const std::string& argument)
{
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escapeValue(quoted);
}

} // namespace

std::string desktopShortcutFileName()
{
    return "Vidharbor.desktop";
}

bool writeDesktopShortcut(const std::string& target, const std::string& workdir,
                          const std::string& description, const std::string& iconPath,
                          const std::string& desktopFolder)
{
    // Exec cannot carry a line break; such a target cannot be launched from an entry.
    if (target.empty() || desktopFolder.empty() || hasControlCharacter(target))
        return false;
    std::error_code ec;
    fs::create_directories(desktopFolder, ec);
    const fs::path file = fs::path(desktopFolder) / desktopShortcutFileName();
    const fs::path temporary = fs::path(desktopFolder) / ".Vidharbor.desktop.tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Version=1.0\n"
            << "Name=Vidharbor\n";
        if (!description.empty())
            out << "Comment=" << escapeValue(description) << '\n';
        out << "Exec=" << execArgument(target) << '\n';
        if (!workdir.empty())
            out << "Path=" << escapeValue(workdir) << '\n';
        if (!iconPath.empty())
            out << "Icon=" << escapeValue(iconPath) << '\n';
        out << "Terminal=false\n";
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ec);
            return false;
        }
    }
    // Desktops launch entries on the desktop only when they are executable.
    chmod(temporary.c_str(), 0755);
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace platform

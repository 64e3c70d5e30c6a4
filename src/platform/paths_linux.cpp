/*
 * Answers where the program, the desktop and a fallback installation folder are, using /proc, the
 * environment and the XDG conventions. Folders are handed out with a trailing slash, so callers
 * can append a file name directly. Settings that are missing or unusable fall back to defaults
 * under the home folder.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {
namespace {

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string homeDir()
{
    // An empty HOME counts as unset, and the account database is asked next.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

// An XDG base folder from the environment; relative values are invalid and ignored.
std::string xdgDir(const char* variable, const std::string& fallback)
{
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    // The fallback brings its own leading slash, since homeDir adds none.
    return homeDir() + fallback;
}

// XDG_DESKTOP_DIR from user-dirs.dirs: a line XDG_DESKTOP_DIR="$HOME/..." or an absolute path.
std::string userDirsDesktop()
{
    std::ifstream in(xdgDir("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=";
    while (std::getline(in, line)) {
        // The key must stand at the very start of the line, so commented or indented lines are
        // passed over.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            return {};
        value = value.substr(1, value.size() - 2);
        // The shell variable is expanded by hand: "$HOME/Desk" with home /home/u becomes
        // "/home/u/Desk".
        if (value.compare(0, 5, "$HOME") == 0)
            return homeDir() + value.substr(5);
        return value.front() == '/' ? value : std::string();
    }
    return {};
}

} // namespace

std::string executablePath()
{
    std::error_code ec;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec)
        return {};
    // The link names a file replaced while we run (an update) with this suffix.
    const std::string deleted = " (deleted)";
    // Without this cut, a program updated while running would report a path that does not exist.
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string executableDir()
{
    const std::string path = executablePath();
    const std::size_t slash = path.rfind('/');
    // With no path to go by, the working folder stands in.
    if (slash == std::string::npos)
        return withSlash(std::filesystem::current_path().string());
    return path.substr(0, slash + 1);
}

std::string desktopDir()
{
    std::string desktop = userDirsDesktop();
    // Empty covers a missing file, a missing entry and an unusable value alike.
    if (desktop.empty())
        desktop = homeDir() + "/Desktop";
    return withSlash(desktop);
}

std::vector<std::string> relocationCandidates()
{
    return {withSlash(xdgDir("XDG_DATA_HOME", "/.local/share")) + "vidharbor/"};
}

std::vector<std::string> programFilesToCopy()
{
    return {"vidharbor", "update"};
}

} // namespace platform

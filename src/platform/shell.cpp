#include "platform/shell.h"
#include "platform/shell_system.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {
namespace {

std::mutex launcherMutex;
ShellLauncher& customLauncher()
{
    static ShellLauncher launcher;
    return launcher;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool hasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

// A web address needs something after the scheme.
bool isWebAddress(const std::string& target)
{
    for (const std::string scheme : {"http://", "https://"}) {
        if (startsWithNoCase(target, scheme))
            return target.size() > scheme.size();
    }
    return false;
}

bool launch(const std::string& target)
{
    ShellLauncher launcher;
    {
        std::lock_guard lock(launcherMutex);
        launcher = customLauncher();
    }
    return launcher ? launcher(target) : detail::systemOpen(target);
}

} // namespace

std::string shellTargetFor(const std::string& target)
{
    if (target.empty() || hasControlCharacter(target))
        return {};
    if (isWebAddress(target))
        return target;
    // Anything with a scheme of its own (file:, javascript:, a registered protocol) is
    // refused; a drive letter ("C:\...") is a path, not a scheme.
    std::error_code ec;
    const fs::path path = pathFromUtf8(target);
    if (!fs::exists(path, ec))
        return {};
    // Absolute, so that a name beginning with "-" cannot pass for an option.
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? std::string() : utf8FromPath(absolute);
}

bool openWithShell(const std::string& target)
{
    const std::string allowed = shellTargetFor(target);
    return !allowed.empty() && launch(allowed);
}

bool openFolderInFileManager(const std::string& folder)
{
    std::error_code ec;
    const fs::path path = pathFromUtf8(folder);
    if (folder.empty() || hasControlCharacter(folder) || !fs::is_directory(path, ec))
        return false;
    const fs::path absolute = fs::absolute(path, ec);
    return !ec && launch(utf8FromPath(absolute));
}

ShellLauncher setShellLauncher(ShellLauncher launcher)
{
    std::lock_guard lock(launcherMutex);
    std::swap(customLauncher(), launcher);
    return launcher;
}

} // namespace platform

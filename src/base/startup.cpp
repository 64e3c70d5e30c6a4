#include "base/startup.h"

#include "base/myfuns.h"
#include "platform/utf8_path.h"

#include <filesystem>
#include <system_error>

using namespace base;

bool base::programFolderWritable(const std::string& appDir)
{
    ProbeFolderWritable(appDir);
    const std::filesystem::path probe = platform::pathFromUtf8(appDir + ProbeFileName);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(probe, ec))
        return false;
    std::filesystem::remove(probe, ec);
    return true;
}

bool PrepareRelocationFolder(const std::string& folder)
{
    if (!EnsureFolder(folder))
        return false;
    return EnsureFolder(folder + "config" + PathDelim);
}

std::string base::chooseRelocationTarget(const std::vector<std::string>& candidates)
{
    for (const std::string& folder : candidates) {
        if (PrepareRelocationFolder(folder))
            return folder;
    }
    return {};
}

void CopyProgramFiles(const std::string& fromDir, const std::string& toDir,
                      const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const std::filesystem::path from = platform::pathFromUtf8(fromDir + name);
        const std::filesystem::path to = platform::pathFromUtf8(toDir + name);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(from, ec) || std::filesystem::exists(to, ec))
            continue;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec);
    }
}

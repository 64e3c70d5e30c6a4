#include "base/startup.h"

#include "base/myfuns.h"
#include "platform/utf8_path.h"

#include "platform/codepage.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

using namespace base;

namespace {

// The system's error number of a failed probe write, 0 when the whole probe was written.
int writeProbe(const std::filesystem::path& probe)
{
    errno = 0;
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return errno != 0 ? errno : EACCES;
    const std::string bytes = platform::ansiFromUtf8("1and1-aMail\r\n");
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out.fail())
        return errno != 0 ? errno : EIO;
    return 0;
}

} // namespace

FolderAccess base::probeProgramFolder(const std::string& appDir)
{
    const std::filesystem::path probe = platform::pathFromUtf8(appDir + ProbeFileName);
    const int error = writeProbe(probe);
    std::error_code ec;
    const bool present = std::filesystem::is_regular_file(probe, ec);
    if (present)
        std::filesystem::remove(probe, ec);
    if (error == 0 && present)
        return FolderAccess::Writable;
    return error == ENOSPC ? FolderAccess::DiskFull : FolderAccess::Unwritable;
}

bool base::programFolderWritable(const std::string& appDir)
{
    return probeProgramFolder(appDir) == FolderAccess::Writable;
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

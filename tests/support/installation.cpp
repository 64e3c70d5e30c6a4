#include "support/installation.h"

#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

void install(const fs::path& from, const fs::path& to)
{
    if (!fs::is_regular_file(from))
        throw std::runtime_error("nothing to install at " + from.string());
    fs::remove(to);
    fs::copy_file(from, to);
}

} // namespace

fs::path builtProgramsDir()
{
    return fs::path(VH_BINARY_DIR) / "app";
}

void makeInstallation(const fs::path& dir, const std::vector<std::string>& programs,
                      const InstallOptions& options)
{
    fs::create_directories(dir);
    for (const std::string& name : programs)
        install(options.from / name, dir / name);
    for (const std::string& name : options.standIns)
        install(options.standIn, dir / name);
    if (options.serviceIni)
        std::ofstream(dir / "service.ini", std::ios::binary) << *options.serviceIni;
}

Installation::Installation(const std::string& prefix, const std::vector<std::string>& programs,
                           const InstallOptions& options)
    : TempDir(prefix)
{
    makeInstallation(path(), programs, options);
}

} // namespace testsupport

#pragma once

// A program folder laid out as an installation: copies of the built programs, stand-ins
// under the programs' names, and the service.ini the test asks for.

#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The folder this build puts the programs "vidharbor" and "update" in.
std::filesystem::path builtProgramsDir();

struct InstallOptions
{
    // Programs installed as a copy of `standIn`: a process under the program's name that only
    // waits (for the number of seconds it is started with).
    std::vector<std::string> standIns;
    // Written as service.ini: the offline one unless the test gives its own text; with
    // std::nullopt none is written and a file already there stays.
    std::optional<std::string> serviceIni = offlineServiceIni();
    // Where the programs are copied from, a release build's app/ folder for example.
    std::filesystem::path from = builtProgramsDir();
    std::filesystem::path standIn = "/bin/sleep";
};

// Copies the named programs and stand-ins into `dir`, which is made when missing. A file
// already at a program's place is removed first, as an update does, so a process running it
// keeps its old file. Throws std::runtime_error when a program is not there to copy.
void makeInstallation(const std::filesystem::path& dir, const std::vector<std::string>& programs,
                      const InstallOptions& options = {});

// A temporary installation, gone with everything in it when the object goes away.
class Installation : public TempDir
{
public:
    explicit Installation(const std::string& prefix,
                          const std::vector<std::string>& programs = {"vidharbor"},
                          const InstallOptions& options = {});

    std::filesystem::path program(const std::string& name = "vidharbor") const
    {
        return file(name);
    }
};

} // namespace testsupport

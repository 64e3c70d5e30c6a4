#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// The command line of process `pid` (arguments separated by NUL), empty when it is gone.
std::string CommandLineOf(pid_t pid);

// Live processes whose command line mentions `text` (a zombie's is empty). Tests use it to
// find a program's browser by the profile folder inside its installation.
std::vector<pid_t> ProcessesMentioning(const std::string& text);

} // namespace testsupport

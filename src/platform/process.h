#pragma once

#include <string>
#include <vector>

namespace platform {

// Ends the running processes of the current user whose executable is exactly this file
// (compared by full path, never by name alone), except the calling process. Returns how many
// were ended.
int endProcessesByPath(const std::string& executableFullPath);

// Starts a program detached from this process (it outlives us). An empty workdir keeps the
// current one. False when it could not be started.
bool startDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workdir);

} // namespace platform

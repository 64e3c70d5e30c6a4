#pragma once

// A program started under the X display until its window shows, then closed as a window
// manager would close it, for the tests that start a built or installed program.

#include <QProcessEnvironment>

#include <cstddef>
#include <string>

namespace testsupport {

struct WindowedRun
{
    bool windowShown = false;
    bool browserStarted = false; // a process with the profile folder on its command line
    bool ended = false;          // the program ended after the close request
    bool normalExit = false;
    int exitCode = -1;
    std::size_t browserProcessesLeft = 0; // still running shortly after the program ended
    std::string errors;                   // what the program wrote to stderr
};

// Starts `program` in `workdir`, waits for its window "Vidharbor" and for the browser with
// the profile folder `browserDir` (it starts shortly after the window), asks the window to
// close and waits for the program and its browser to end.
WindowedRun
runUntilClosed(const std::string& program, const std::string& workdir,
               const std::string& browserDir,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

} // namespace testsupport

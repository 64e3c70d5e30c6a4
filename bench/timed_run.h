#pragma once

// A program run as a child process and timed as a whole: its wall and CPU seconds and its
// peak resident memory (wait4). POSIX only.

#include <string>
#include <vector>

namespace bench {

struct RunFigures
{
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKb = 0;
    int exitCode = -1; // -1: it did not exit by itself
};

// Runs args[0] (a path) with the arguments after it and waits for it to end. `quiet` puts its
// standard streams on /dev/null.
RunFigures runProcess(const std::vector<std::string>& args, bool quiet = false);

} // namespace bench

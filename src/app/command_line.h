#pragma once

// The program without a window: `vidharbor --batch FILE|-` runs every link of a file (or of
// the standard input) through the same per-link pipeline as the main window's batch, with
// the installation's settings and the options given, and exits when the last link is done.
// Progress goes to the standard error stream, one result line per link to the standard
// output (JSON lines with --json).

#include "resolve/video_quality.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

enum ExitCode : int
{
    kExitAllDone = 0,
    kExitSomeFailed = 1,
    kExitUsage = 2,         // bad usage or set-up: no browser, an unwritable folder, no links
    kExitInterrupted = 130, // Ctrl-C (128 + SIGINT); a termination request gives 128 + SIGTERM
};

// False when there are no arguments or only the window toolkit's own options (-platform NAME,
// -style NAME, …): the program opens its window. Any other argument is the command line's,
// which tells a wrong one as bad usage (exit code 2) without a window or a display.
bool commandLineRequested(int argc, char** argv);

// Runs the command line and returns the process's exit code.
int runCommandLine(int argc, char** argv);

// The command line's options.
struct CommandLineOptions
{
    std::string batch;  // FILE, or "-" for the standard input
    std::string output; // -o/--output: replaces saveroompath for this run
    std::string config; // --config: the settings file instead of config/config.ini
    bool noAudio = false;
    bool noCover = false;
    bool skipDone = false;
    int interval = -1; // --interval: seconds between links; -1 keeps cjtime
    int limit = -1;    // --limit: most items of a list, 0 for all; -1 keeps the setting
    // --since: only a list's posts of that day or later (the start of the day); nothing keeps
    // the setting.
    std::optional<std::int64_t> since;
    std::optional<resolve::VideoQuality> quality; // --quality: nothing keeps videoquality
    int jobs = 0; // -j/--jobs: links at once, 1 to 8; 0 keeps one at a time
    bool json = false;
    bool help = false;
    bool version = false;
    // `vidharbor serve`: the service, with its address and token file.
    bool serve = false;
    std::string listen;
    std::string tokenFile;
    // `vidharbor worker`: the items of the shared queue; serve and worker take --queue.
    bool worker = false;
    std::string queue;  // redis://HOST:PORT/DB, checked
    int claimAfter = 0; // --claim-after: seconds; 0 keeps the default
};

// Reads the arguments after the program name; `error` is set for bad usage.
CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments, std::string& error);

std::string usageText();

} // namespace app

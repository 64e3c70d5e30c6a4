#pragma once

// One start of a built program, as from a terminal: its standard streams go to files.

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class Program
{
public:
    // The standard input reads `input`, or the file `inputFile` when one is named; the
    // standard output and error go to stdout.txt and stderr.txt in `folder`.
    Program(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& folder, const std::string& input = {},
            const std::filesystem::path& inputFile = {});
    // Kills a program still running.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit code; 1000 + the signal for a program a signal ended (a shell would show
    // 128 + the signal), -1 for one that did not end in time.
    int wait(std::chrono::seconds limit = std::chrono::seconds(180));
    std::string out() const;
    std::string err() const;

private:
    std::filesystem::path m_out;
    std::filesystem::path m_err;
    pid_t m_pid = 0;
    bool m_ended = false;
};

} // namespace testsupport

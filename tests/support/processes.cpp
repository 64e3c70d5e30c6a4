#include "support/processes.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace testsupport {

std::string CommandLineOf(pid_t pid)
{
    // A process that ends while it is read fails the read (ESRCH), which the stream library
    // throws: it has no command line any more.
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<pid_t> ProcessesMentioning(const std::string& text)
{
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (CommandLineOf(pid).find(text) != std::string::npos)
            pids.push_back(pid);
    }
    return pids;
}

} // namespace testsupport

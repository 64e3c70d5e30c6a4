/*
 * Ends other processes by the path of their executable and starts new ones that outlive this one.
 * Ending scans /proc, matches each process's exe link against the resolved path, and signals those
 * that match. Starting forks twice and learns through a pipe whether the program was really
 * executed.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace platform {
namespace {

// The kernel adds this suffix to the exe link once the file was replaced or removed; a process
// still running the old file must match too.
std::string withoutDeletedSuffix(std::string path)
{
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

// The exe links in /proc are already resolved, so the wanted path must have its symbolic links
// resolved as well, or equal files would compare as different.
std::string normalised(const std::string& path)
{
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::path(path).lexically_normal().string() : canonical.string();
}

// Gone, or a zombie waiting for its parent: either way it no longer runs.
bool hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The process name in parentheses may itself contain spaces or a ')', so the last one is
    // sought; the state letter stands two characters after it.
    const std::size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z' ||
           line[paren + 2] == 'X';
}

// Asks politely first, then insists: the caller needs the program gone, as a forced
// termination would leave it.
bool endProcess(pid_t pid)
{
    if (kill(pid, SIGTERM) != 0)
        return errno == ESRCH;
    using namespace std::chrono;
    // Each signal gets up to 1.5 seconds, so one stubborn process can hold the caller for about 3.
    const auto deadline = steady_clock::now() + milliseconds(1500);
    while (steady_clock::now() < deadline) {
        if (hasEnded(pid))
            return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    kill(pid, SIGKILL);
    const auto killDeadline = steady_clock::now() + milliseconds(1500);
    while (!hasEnded(pid) && steady_clock::now() < killDeadline)
        std::this_thread::sleep_for(milliseconds(10));
    return hasEnded(pid);
}

} // namespace

int endProcessesByPath(const std::string& executableFullPath)
{
    if (executableFullPath.empty())
        return 0;
    const std::string wanted = normalised(executableFullPath);
    const pid_t self = getpid();
    const uid_t user = getuid();
    int ended = 0;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        struct stat info = {};
        if (pid == self || stat(entry.path().c_str(), &info) != 0 || info.st_uid != user)
            continue;
        std::error_code linkError;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        if (linkError || withoutDeletedSuffix(exe.string()) != wanted)
            continue;
        if (endProcess(pid))
            ++ended;
    }
    return ended;
}

bool startDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workdir)
{
    if (program.empty())
        return false;
    // The grandchild reports a failed exec through a close-on-exec pipe; the child exits at
    // once so that the program is re-parented and never left a zombie of ours.
    // argv is built before forking: only async-signal-safe calls are allowed in the child.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const char* dir = workdir.empty() ? nullptr : workdir.c_str();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        close(report[0]);
        const pid_t grandchild = fork();
        // The grandchild and a failed second fork both go on below; the failure reaches the report
        // with its errno.
        if (grandchild > 0)
            _exit(0);
        if (grandchild == 0) {
            setsid();
            // The folder changes before the program is looked up, so a relative program path
            // containing a slash is resolved from workdir.
            if (dir == nullptr || chdir(dir) == 0)
                execvp(argv[0], argv.data());
        }
        const int error = errno;
        [[maybe_unused]] const ssize_t n = write(report[1], &error, sizeof error);
        _exit(127);
    }
    // The parent's own write end must be closed, or the read below would wait forever for the end
    // of the pipe.
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // A successful exec closes the last write end and the read returns 0 bytes; a failure delivers
    // the errno value, so n is positive.
    return n == 0;
}

} // namespace platform

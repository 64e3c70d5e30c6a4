#include "browser/browser_process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace browser {
namespace {

// Moves a descriptor above the range the child's fd 3 and 4 use, close-on-exec.
int moveHigh(int fd)
{
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

class PosixBrowserProcess final : public BrowserProcess
{
public:
    PosixBrowserProcess(pid_t pid, int readFd, int writeFd)
        : m_pid(pid), m_readFd(readFd), m_writeFd(writeFd)
    {
    }

    ~PosixBrowserProcess() override
    {
        if (!waitForExit(0))
            kill();
        close(m_readFd);
        close(m_writeFd);
    }

    std::ptrdiff_t read(char* buffer, std::size_t size) override
    {
        for (;;) {
            const ssize_t n = ::read(m_readFd, buffer, size);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

    bool write(const char* data, std::size_t size) override
    {
        while (size > 0) {
            const ssize_t n = ::write(m_writeFd, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool waitForExit(int timeoutMs) override
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (m_reaped)
                return true;
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid || (r < 0 && errno == ECHILD)) {
                m_reaped = true;
                // The helpers (renderers, zygote) share the process group; make sure none
                // outlives the browser.
                ::kill(-m_pid, SIGKILL);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void kill() override
    {
        if (m_reaped)
            return;
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        waitForExit(5000);
    }

    long long pid() const override { return m_pid; }

private:
    pid_t m_pid;
    int m_readFd;
    int m_writeFd;
    std::atomic<bool> m_reaped{false};
};

// This process's environment with Chinese as the language: on Linux the browser takes its
// interface language (its own error pages) from LANGUAGE, not from --lang.
std::vector<std::string> chineseEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LANGUAGE=", 9) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("LANGUAGE=zh_CN:zh");
    return env;
}

} // namespace

std::unique_ptr<BrowserProcess> BrowserProcess::start(const std::string& executable,
                                                      const std::vector<std::string>& arguments,
                                                      std::string& error)
{
    // A write to a browser that has just died must fail, not end the program.
    signal(SIGPIPE, SIG_IGN);
    int toBrowser[2];
    int fromBrowser[2];
    if (pipe2(toBrowser, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (pipe2(fromBrowser, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        close(toBrowser[0]);
        close(toBrowser[1]);
        return nullptr;
    }
    for (int* fd : {&toBrowser[0], &toBrowser[1], &fromBrowser[0], &fromBrowser[1]})
        *fd = moveHigh(*fd);

    std::vector<std::string> argv = {executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, toBrowser[0], 3);
    posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], 4);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so the browser's helpers can be ended together with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<std::string> env = chineseEnvironment();
    std::vector<char*> cenv;
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    pid_t pid = 0;
    const int rc =
        posix_spawn(&pid, executable.c_str(), &actions, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child's ends stay open only in the child, so its exit shows here as end of file.
    close(toBrowser[0]);
    close(fromBrowser[1]);
    if (rc != 0) {
        error = std::strerror(rc);
        close(toBrowser[1]);
        close(fromBrowser[0]);
        return nullptr;
    }
    return std::make_unique<PosixBrowserProcess>(pid, fromBrowser[0], toBrowser[1]);
}

} // namespace browser

#include "file_access_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

FileAccessWatch::FileAccessWatch(const std::vector<std::filesystem::path>& files)
    : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    for (const auto& file : files)
        if (m_fd >= 0 && inotify_add_watch(m_fd, file.c_str(), IN_OPEN | IN_ACCESS) < 0) {
            close(m_fd);
            m_fd = -1;
        }
}

FileAccessWatch::~FileAccessWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool FileAccessWatch::touched()
{
    bool seen = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return seen;
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            seen = seen || (event.mask & (IN_OPEN | IN_ACCESS)) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

} // namespace testsupport

#pragma once

// One browser process with the DevTools pipe: the program writes commands to the browser's
// fd 3 and reads answers and events from its fd 4 (messages ended by a NUL byte).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace browser {

class BrowserProcess
{
public:
    virtual ~BrowserProcess() = default;

    // Starts `executable` with `arguments`; null and an error text when it cannot start.
    static std::unique_ptr<BrowserProcess> start(const std::string& executable,
                                                 const std::vector<std::string>& arguments,
                                                 std::string& error);

    // Blocking read of what the browser sent; 0 at end of file (the browser has gone), a
    // negative value on error.
    virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
    // Writes all bytes; false when the browser no longer reads.
    virtual bool write(const char* data, std::size_t size) = 0;
    // Waits up to `timeoutMs` for the process to end; true when it has ended.
    virtual bool waitForExit(int timeoutMs) = 0;
    // Ends the browser and every process it started, at once.
    virtual void kill() = 0;
    virtual long long pid() const = 0;
};

} // namespace browser

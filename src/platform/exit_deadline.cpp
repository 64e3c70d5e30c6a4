#include "platform/exit_deadline.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform {

void endProcessAfter(std::chrono::milliseconds delay)
{
    static std::atomic<bool> armed{false};
    if (armed.exchange(true))
        return;
    // Detached: the normal end of the process takes the thread with it.
    std::thread([delay] {
        std::this_thread::sleep_for(delay);
        std::fflush(nullptr);
        std::_Exit(0);
    }).detach();
}

} // namespace platform

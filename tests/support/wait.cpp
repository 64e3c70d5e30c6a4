/*
 * Blocks the calling thread between polls, so conditions that need its event loop make no progress
 * here.
 */
#include "support/wait.h"

#include <thread>

namespace testsupport {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Asked once more because it may have come true since the loop's check; a zero timeout
        // still polls.
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace testsupport

#pragma once

// A last resort for a program that was asked to end: whatever it is still waiting for, the
// process is gone once the deadline has passed.

#include <chrono>

namespace platform {

// Ends the process with exit code 0 once `delay` has passed, unless it has ended by itself
// before. The first call sets the deadline; later calls change nothing.
void endProcessAfter(std::chrono::milliseconds delay);

} // namespace platform

#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Polls `done` every 10 ms until it holds or `timeout` has passed; the last answer of `done`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The same, processing the application's events between polls (wait_gui.cpp), so that
// timers, posted events and other processes' answers reach the windows under test.
bool waitProcessingEvents(const std::function<bool()>& done, std::chrono::milliseconds timeout);

} // namespace testsupport

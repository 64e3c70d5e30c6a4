#pragma once

// Hooks of the main window's online services for test rigs: what "end this instance" and
// "start the successor" do after a provisioning, and the kept answer of the update check.

#include "online/update_info.h"

#include <functional>
#include <optional>

namespace main_window {

// Ends the process at once (default) or whatever a test puts in its place.
void setInstanceEndHook(std::function<void()> hook);
// Starts the program's own executable anew (default) or a test's replacement.
void setRestartHook(std::function<void()> hook);

// The values the start-up check kept (nullopt when it read nothing).
const std::optional<online::UpdateInfo>& keptUpdateInfo();

} // namespace main_window

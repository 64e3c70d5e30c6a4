#pragma once

#include <string>

namespace browser {

// Diagnostics of the browser layer (bad messages, a browser that went away) go to the
// standard error stream; the program keeps no other log for them.
void logBrowser(const std::string& text);

} // namespace browser

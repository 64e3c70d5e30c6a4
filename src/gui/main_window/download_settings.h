#pragma once

// The output step's options as the installation's settings give them, for the main window
// and the command line (the window then takes audio, cover and the failure page from its
// check boxes).

#include "download/item_download.h"

#include <string>

namespace main_window {

// The layout settings as they are stored: an option is on only when its value is exactly 1.
download::LayoutOptions layoutOptionsFromSettings();

// The layout, the history and the per-file settings; audio, cover and the failure page from
// isaudio, iscover and isfailert.
download::DownloadOptions downloadOptionsFromSettings(const std::string& appDir,
                                                      const std::string& historyDbFile);

} // namespace main_window

#pragma once

// The output step's options as the installation's settings give them, for the command line
// (the main window reads its check boxes for audio, cover and the failure page instead).

#include "download/item_download.h"

#include <string>

namespace app {

// The layout settings as they are stored: an option is on only when its value is exactly 1.
download::LayoutOptions layoutOptionsFromSettings();

// The layout, the history and the per-file settings; audio, cover and the failure page from
// isaudio, iscover and isfailert.
download::DownloadOptions downloadOptionsFromSettings(const std::string& appDir,
                                                      const std::string& historyDbFile);

} // namespace app

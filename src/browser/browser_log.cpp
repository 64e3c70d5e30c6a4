#include "browser/browser_log.h"

#include <cstdio>
#include <mutex>

namespace browser {

void logBrowser(const std::string& text)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "vidharbor browser: %s\n", text.c_str());
}

} // namespace browser

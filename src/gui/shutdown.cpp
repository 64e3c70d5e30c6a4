#include "gui/shutdown.h"

#include "platform/exit_deadline.h"
#include "session/waits.h"

#include <atomic>

namespace gui {

namespace {
std::atomic<bool> g_requested{false};
std::chrono::milliseconds g_deadline{0};
} // namespace

void requestShutdown()
{
    g_requested = true;
    session::requestClose();
    if (g_deadline.count() > 0)
        platform::endProcessAfter(g_deadline);
}

bool shutdownRequested()
{
    return g_requested;
}

void clearShutdownRequest()
{
    g_requested = false;
    session::clearCloseRequest();
}

void setShutdownDeadline(std::chrono::milliseconds deadline)
{
    g_deadline = deadline;
}

} // namespace gui

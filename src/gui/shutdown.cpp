/*
 * Passes the close request through to the session's flag; only the deadline is kept here.
 */
#include "gui/shutdown.h"

#include "platform/exit_deadline.h"
#include "session/waits.h"

namespace gui {

namespace {
std::chrono::milliseconds g_deadline{0};
} // namespace

void requestShutdown()
{
    session::requestClose();
    // A deadline of zero or less starts no countdown.
    if (g_deadline.count() > 0)
        platform::endProcessAfter(g_deadline);
}

bool shutdownRequested()
{
    return session::closeRequested();
}

void clearShutdownRequest()
{
    session::clearCloseRequest();
}

void setShutdownDeadline(std::chrono::milliseconds deadline)
{
    g_deadline = deadline;
}

} // namespace gui

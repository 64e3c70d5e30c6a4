#pragma once

// The program's close request as every wait of its windows sees it: once the user has asked
// the program to end (the main window's close, the tray's "退出软件"), `delays` returns at
// once, transfers are aborted and the batch and provisioning end where they are. The request
// is the engine's (session/waits.h): the windows and everything below them see one flag.

#include <chrono>

namespace gui {

// Notes the close request; with a deadline armed, the process ends at the latest then.
void requestShutdown();
bool shutdownRequested();
// A new main window starts without a close request.
void clearShutdownRequest();
// The program's own entry sets how long an ending process may take at most (none by default,
// so windows under test are never ended by it).
void setShutdownDeadline(std::chrono::milliseconds deadline);

} // namespace gui

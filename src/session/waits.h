#pragma once

// The waits that keep the program alive while it waits: each runs a nested event loop, so any
// handler can run meanwhile, and wakes when its time is up, when something it waits for
// happened, or at once on the program's close request or an interrupt from the terminal.
// A wait started by a handler that runs during another wait works as well.

#include <functional>

namespace session {

// The program's close request (the main window's close, the tray's "退出软件"): every wait
// running on any thread ends at once, and every later one returns at once until it is cleared.
// Thread-safe.
void requestClose();
bool closeRequested();
// A new main window starts without a close request.
void clearCloseRequest();

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (on Windows, of the console's Ctrl-C and
// close events): the first ends every wait at once, like the close request, and a second ends
// the program at once. A hang-up that is ignored (nohup) stays ignored. Call it on the thread
// that waits, once the application exists.
void installInterruptHandlers();
// The signal that asked the program to stop, 0 while none has.
int interruptSignal();

} // namespace session

// Waits `ms` milliseconds in the thread's event loop, so that windows and the browser's
// answers are served meanwhile. delays(0) processes the pending events once.
void delays(int ms);

// Waits like delays(), but returns as soon as `done()` holds. The condition is looked at each
// time the thread's events have been handled, so it must only depend on state that changes on
// this thread inside an event handler (a queued call from another thread, a timer, a click).
// Returns the milliseconds that passed.
int delaysUntil(int ms, const std::function<bool()>& done);

#pragma once

// Finding and closing a program's top-level window over Xlib, as a window manager would.

#include <string>

#include <X11/Xlib.h>

namespace testsupport {

// The process that owns window `w` (its _NET_WM_PID), or -1.
long WindowPid(Display* dpy, Window w);

// The viewable top-level window below `root` named `title` of process `pid`, or 0.
Window FindProgramWindow(Display* dpy, Window root, const std::string& title, long pid);

// A close request (WM_DELETE_WINDOW) as a window manager sends it.
void AskToClose(Display* dpy, Window w);

} // namespace testsupport

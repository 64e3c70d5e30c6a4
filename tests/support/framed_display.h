#pragma once

// A private X display whose windows a small window manager frames, as a desktop's does: it
// puts each top-level window into a frame (a title bar of kFrameTop pixels, a border of one
// pixel on the other sides), places the frame by the window's gravity (north-west: the
// frame's corner goes where the window asked to be; static: the window itself goes there),
// and takes the frame away again when the window is hidden. Window places only go wrong
// under such a manager: the test display of tools/test has none, and the offscreen platform
// knows every frame before the window is shown.

namespace testsupport {

inline constexpr int kFrameTop = 20;
inline constexpr int kFrameSide = 1;

// Starts Xvfb on a free display number and the window manager on it, and points this
// process at it (DISPLAY, QT_QPA_PLATFORM=xcb). Call before the application is made. Both
// end with this process. False, with the reason on standard error, when Xvfb cannot start.
bool useFramedDisplay();

// Starts Xvfb alone on a free display number and points this process at it, for tests whose
// real pointer clicks must reach only their own windows (on the shared test display they land
// on whatever window another test shows there). False, with the reason, when Xvfb cannot start.
bool useOwnDisplay();

// The corner of the frame around X window `window` (a widget's winId()), as the X server
// places it: true when the window is in a frame.
bool frameCornerOnScreen(unsigned long window, int& x, int& y);

} // namespace testsupport

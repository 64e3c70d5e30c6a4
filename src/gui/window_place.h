#pragma once

#include <QPoint>

class QWidget;

namespace gui {

// Moves a top-level window to `wanted` (its outer top-left corner) when it fits the available
// area of the screen that holds that place there, otherwise just far enough to lie inside
// it. Before the window's first showing its frame is unknown: the frame of another window
// on screen stands in for it.
void placeOnScreen(QWidget* window, QPoint wanted);

// Places a window that is about to be shown centred on `over`, frames counted, inside the
// screen.
void placeCentredOn(QWidget* window, const QWidget* over);

// Moves a shown window, counting its real frame, back inside its screen once the window
// manager has framed it; a window that already lies inside stays put.
void keepOnScreenOnceFramed(QWidget* window);

} // namespace gui

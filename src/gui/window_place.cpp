#include "gui/window_place.h"

#include "base/window_fit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace gui {

namespace {

QMargins shownFrame(const QWidget* window)
{
    if (window->isVisible() && window->windowHandle() != nullptr)
        return window->windowHandle()->frameMargins();
    return {};
}

// The window's own frame when it is on screen, else that of another framed window.
QMargins frameOf(const QWidget* window)
{
    if (window->isVisible())
        return shownFrame(window);
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        const QMargins frame = shownFrame(other);
        if (!frame.isNull())
            return frame;
    }
    return {};
}

QScreen* screenHolding(const QRect& outer)
{
    if (QScreen* screen = QGuiApplication::screenAt(outer.center()))
        return screen;
    if (QScreen* screen = QGuiApplication::screenAt(outer.topLeft()))
        return screen;
    return QGuiApplication::primaryScreen();
}

// Moves the window so that its frame's corner is at `corner`. A window that exists on the
// display but is not shown takes a move as the place of its inside, counting the frame it
// had last (none before its first showing): its window is told the frame's corner as well,
// which the window manager honours whatever the frame turns out to be.
void moveFrameTo(QWidget* window, QPoint corner)
{
    window->move(corner);
    if (!window->isVisible() && window->windowHandle() != nullptr)
        window->windowHandle()->setFramePosition(corner);
}

} // namespace

void placeOnScreen(QWidget* window, QPoint wanted)
{
    const QMargins frame = frameOf(window);
    const QSize outer = window->size().grownBy(frame);
    const QScreen* screen = screenHolding(QRect(wanted, outer));
    if (screen == nullptr) {
        moveFrameTo(window, wanted);
        return;
    }
    const QRect area = screen->availableGeometry();
    const base::ScreenPoint place =
        base::fitInside({wanted.x(), wanted.y()}, outer.width(), outer.height(),
                        {area.x(), area.y(), area.width(), area.height()});
    moveFrameTo(window, {place.x, place.y});
}

void placeCentredOn(QWidget* window, const QWidget* over)
{
    const QSize outer = window->size().grownBy(frameOf(window));
    const QRect base = over->frameGeometry();
    placeOnScreen(window, {base.x() + (base.width() - outer.width()) / 2,
                           base.y() + (base.height() - outer.height()) / 2});
}

void keepOnScreenOnceFramed(QWidget* window)
{
    // The frame extents arrive from the window manager shortly after the window is mapped.
    QPointer<QWidget> guard(window);
    for (int delay : {0, 250}) {
        QTimer::singleShot(delay, window, [guard] {
            if (guard && guard->isVisible())
                placeOnScreen(guard, guard->pos());
        });
    }
}

} // namespace gui

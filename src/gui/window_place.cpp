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

} // namespace

void placeOnScreen(QWidget* window, QPoint wanted)
{
    const QMargins frame = frameOf(window);
    const QSize outer = window->size().grownBy(frame);
    const QScreen* screen = screenHolding(QRect(wanted, outer));
    if (screen == nullptr) {
        window->move(wanted);
        return;
    }
    const QRect area = screen->availableGeometry();
    const base::ScreenPoint place =
        base::fitInside({wanted.x(), wanted.y()}, outer.width(), outer.height(),
                        {area.x(), area.y(), area.width(), area.height()});
    window->move(place.x, place.y);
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

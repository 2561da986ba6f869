#include "SurfaceFollower.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>

SurfaceFollower::SurfaceFollower(QWidget *widget) : QObject(widget), widget(widget), seenBehind(false) {}

void SurfaceFollower::check()
{
    // The compositor tells the window and its child one after the other: a
    // child a tick behind may only be waiting for its word.
    if (!behind()) {
        seenBehind = false;
        return;
    }
    if (!seenBehind) {
        seenBehind = true;
        return;
    }
    seenBehind = false;
    follow();
}

bool SurfaceFollower::behind() const
{
    const QWindow *own = widget->windowHandle();
    const QWidget *top = widget->window();
    const QWindow *window = top ? top->windowHandle() : nullptr;
    if (!own || !window || own == window || !widget->isVisible() || !window->screen())
        return false;
    // A window that kept its ratio when its screen's scale changed in place
    // is behind itself: a child made again would take the screen's scale,
    // not the window's, and be made again at every tick.
    const qreal ratio = window->devicePixelRatio();
    return own->devicePixelRatio() != ratio && window->screen()->devicePixelRatio() == ratio;
}

void SurfaceFollower::follow()
{
    QWindow *own = widget->windowHandle();
    // Destroying the native window hides the widget; the OpenGL context and
    // what it holds live on and are made current on the new one.
    own->destroy();
    own->create();
    widget->show();
}

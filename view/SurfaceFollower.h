#ifndef SURFACEFOLLOWER_H
#define SURFACEFOLLOWER_H

#include <QObject>

class QWidget;

// Keeps a widget's own native window at the device pixel ratio of its
// top-level window. Qt 5 on Wayland gives a native child window the scale
// of its screen when it is made, and changes it only when the compositor
// says that the child's own surface entered an output: left without that
// word after a move, the child draws at the old scale and the compositor
// stretches it. A native window made again takes the screen's scale.
class SurfaceFollower : public QObject
{
public:
    explicit SurfaceFollower(QWidget *widget);

    // At every tick: a ratio left behind at two ticks in a row, outside a
    // paint event, has the native window made again.
    void check();

private:
    bool behind() const;
    void follow();

    QWidget *widget;
    bool seenBehind;
};

#endif

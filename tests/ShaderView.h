#ifndef SHADERVIEW_H
#define SHADERVIEW_H

#include "GLWidgetProbe.h"

#include <QDir>
#include <QImage>
#include <QMetaObject>
#include <QtTest>

// A view whose shader pair comes from one folder, rendering frames through
// its own paint() and reading them back before the swap.
class ShaderView
{
public:
    // With waitForVolume, the volume file is read and shown before the view
    // counts as ready, as the tests of pictures need.
    explicit ShaderView(const QString &folder, QSize size = QSize(800, 600), bool waitForVolume = true)
        : probe(&widget)
    {
        // The program reads its pair from the working directory while the
        // context is being set up.
        // A test decides what the passes cost, from the first frame on: a
        // loaded machine must not change which pass a frame gets.
        probe.boxTarget().setMeasuring(false);
        const QString previous = QDir::currentPath();
        QDir::setCurrent(folder);
        widget.resize(size);
        widget.show();
        ready = QTest::qWaitForWindowExposed(&widget) && probe.shader() != nullptr;
        if (ready && waitForVolume)
            probe.finishVolume();
        QDir::setCurrent(previous);
    }

    void setCamera(float pitch, float yaw, float distance)
    {
        widget.makeCurrent();
        probe.setCamera(pitch, yaw, distance);
    }

    // Slider values as the window's sliders hand them over (1 to 1000).
    void setSliders(int a, int b)
    {
        widget.makeCurrent();
        QMetaObject::invokeMethod(&widget, "setLevelSlider", Qt::DirectConnection, Q_ARG(int, a));
        QMetaObject::invokeMethod(&widget, "setLevelSlider1", Qt::DirectConnection, Q_ARG(int, b));
    }

    void setCorners(Vector3 a, Vector3 b)
    {
        probe.corner1().location = a;
        probe.corner2().location = b;
    }

    void paint()
    {
        probe.paint();
    }

    // The picture of the view held still, top row first: the first frame
    // after a change is the coarse one, the next the full one. One frame
    // shows what the view draws while it moves.
    QImage frame(int frames = 2)
    {
        for (int i = 0; i < frames; ++i)
            probe.paint();
        glFinish();
        QImage image(widget.width(), widget.height(), QImage::Format_RGBA8888);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, image.width(), image.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        return image.mirrored();
    }

    GLWidget widget;
    GLWidgetProbe probe;
    bool ready = false;
};

#endif

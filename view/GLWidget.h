#ifndef GLWIDGET_H
#define GLWIDGET_H

#include "BoxTarget.h"
#include "MyDot.h"
#include "ProgressLabel.h"
#include "Vector3.h"

#include <GL/glew.h>

#include <QElapsedTimer>
#include <QGLWidget>
#include <QImage>
#include <QTimer>

class SceneManager;
class ShaderProgram;
class ShaderWatcher;
class SurfaceFollower;
class VolumeTexture;

// The OpenGL view: an orbit camera around the origin, one frame per timer
// tick drawn inside the tick, and the mouse gestures that select and drag
// the box's corner points.
class GLWidget : public QGLWidget
{
    Q_OBJECT

public:
    explicit GLWidget(QWidget *parent = nullptr);
    ~GLWidget() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    Vector3 rayDirection(int x, int y) const;
    void selectInRectangle(int x0, int y0, int x1, int y1);

    // A frame drawn now, read back in device pixels before it is shown; null
    // before the view has a program and a size.
    QImage frame();

public slots:
    // The next or the previous volume of a series.
    void nextVolume();
    void previousVolume();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private slots:
    void paint();
    void refineBetweenTicks();
    void setLevelSlider(int l);
    void setLevelSlider1(int l);

private:
    friend struct GLWidgetProbe;

    void drawTick();
    bool refineUnseen();
    void continueBetweenTicks();
    void render(bool still);
    void placeBox();
    QImage readFrame();
    void followDevicePixelRatio();
    qreal surfaceRatio() const;
    QByteArray boxState() const;
    QByteArray viewState() const;
    void updateCamera();
    void sendLevels();
    void rebuildShader();
    void reloadVolume();
    void advanceVolume();
    void finishVolume();
    void sampleVolume();
    void sendState();
    void beginOverlay();
    void drawOverlay();
    Vector3 dominantAxis() const;

    ShaderProgram *shader;
    Vector3 viewDir;
    Vector3 eye;
    Vector3 up;
    Vector3 right;
    float pitch;
    float yaw;
    float levelA;
    float levelB;
    float distance;
    int lastMouseX;
    int lastMouseY;
    int viewWidth;
    int viewHeight;
    // The device pixel ratio the viewport was last set for.
    qreal viewRatio;
    // Angle units of the wheel's last direction not yet zoomed by: fine
    // wheels and touchpads send parts of a notch.
    int wheelRest;
    bool rubberBandActive;
    int rubberBandStartX;
    int rubberBandStartY;
    bool sized;
    // Where a platform sizes the window's buffers only for a frame begun in
    // the paint event, the frame is drawn there.
    bool framesInPaintEvent;
    // frame() asks the paint event for a still frame, read before its swap.
    bool capturing;
    QImage captured;
    QTimer timer;
    // A still picture in slices goes on between the ticks while the view
    // is idle, so it takes the time it costs rather than ticks of 55 ms.
    QTimer betweenTicks;
    SceneManager *scene;
    MyDot corner1;
    MyDot corner2;
    ShaderWatcher *watcher;
    BoxTarget boxTarget;
    // Since the last frame began, until its swap.
    QElapsedTimer frameClock;
    // What the last frame drawn showed.
    QByteArray shownState;
    // The volume file beside the pair, for pairs that sample it.
    VolumeTexture *volume;
    SurfaceFollower *follower;

    // How far a slow volume load has got, over the picture.
    ProgressLabel progress;
};

void drawBox(Vector3 corner1, Vector3 corner2);

#endif

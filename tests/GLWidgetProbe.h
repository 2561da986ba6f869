#ifndef GLWIDGETPROBE_H
#define GLWIDGETPROBE_H

#include "GLWidget.h"
#include "SceneManager.h"
#include "VolumeTexture.h"

// Reads and sets the view's private state for tests and benchmarks.
struct GLWidgetProbe
{
    explicit GLWidgetProbe(GLWidget *widget) : w(widget) {}

    float distance() const { return w->distance; }
    float pitch() const { return w->pitch; }
    float yaw() const { return w->yaw; }
    Vector3 eye() const { return w->eye; }
    Vector3 viewDir() const { return w->viewDir; }
    Vector3 up() const { return w->up; }
    Vector3 right() const { return w->right; }
    float levelA() const { return w->levelA; }
    float levelB() const { return w->levelB; }
    int lastMouseX() const { return w->lastMouseX; }
    int lastMouseY() const { return w->lastMouseY; }
    bool rubberBandActive() const { return w->rubberBandActive; }
    int rubberBandStartX() const { return w->rubberBandStartX; }
    int rubberBandStartY() const { return w->rubberBandStartY; }
    int viewWidth() const { return w->viewWidth; }
    int viewHeight() const { return w->viewHeight; }
    bool timerActive() const { return w->timer.isActive(); }
    int timerInterval() const { return w->timer.interval(); }
    // No frame comes from the timer after this, so a test decides when one is drawn.
    void stopTimer()
    {
        w->timer.stop();
        w->betweenTicks.stop();
    }
    // The timer stays on, so the view goes on between its ticks, but its
    // ticks never come within a test.
    void tickOnlyByHand() { w->timer.start(24 * 3600 * 1000); }
    // Whether the next piece of a still picture waits for the event loop
    // to be idle, and that piece drawn now.
    bool refinesBetweenTicks() const { return w->betweenTicks.isActive(); }
    void refineBetweenTicks()
    {
        w->betweenTicks.stop();
        w->refineBetweenTicks();
    }
    SceneManager *scene() const { return w->scene; }
    ShaderProgram *shader() const { return w->shader; }
    MyDot &corner1() const { return w->corner1; }
    MyDot &corner2() const { return w->corner2; }
    BoxTarget &boxTarget() const { return w->boxTarget; }
    VolumeTexture *volume() const { return w->volume; }

    // Places the camera as orbit input would, and sends "pos".
    void setCamera(float pitch, float yaw, float distance)
    {
        w->pitch = pitch;
        w->yaw = yaw;
        w->distance = distance;
        w->updateCamera();
    }
    void setViewSize(int width, int height)
    {
        w->viewWidth = width;
        w->viewHeight = height;
    }
    void resizeGL(int width, int height) { w->resizeGL(width, height); }
    // One frame exactly as a timer tick renders it, even with nothing new
    // to show.
    void paint() { w->drawTick(); }
    // A timer tick: no frame when the view shows what it would draw.
    void tick() { w->paint(); }
    // A frame has been drawn that no paint event has swapped yet.
    bool frameUnswapped() const { return w->frameClock.isValid(); }
    // One frame with the whole still picture, as Ctrl+S draws it.
    void paintStill() { w->render(true); }
    // What a settled change of the shader files sets off.
    void rebuildShader() { w->rebuildShader(); }
    // The volume file read and uploaded at once, as a settled change sets
    // off in steps.
    void reloadVolume() { w->reloadVolume(); }
    // Waits for a volume load under way and shows its volume.
    void finishVolume() { w->finishVolume(); }
    // One tick's share of a volume upload.
    void advanceVolume() { w->advanceVolume(); }

    GLWidget *w;
};

#endif

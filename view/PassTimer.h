#ifndef PASSTIMER_H
#define PASSTIMER_H

#include <GL/glew.h>

#include <QElapsedTimer>

#include <vector>

class DetailBudget;

// What the box's passes cost, measured without waiting on the renderer:
// the renderer's own clock (GL_TIME_ELAPSED) read a frame or two later
// where the driver has one, else the wall time between frames, which shows
// only the frames that ran late.
class PassTimer
{
public:
    PassTimer() = default;
    PassTimer(const PassTimer &) = delete;
    PassTimer &operator=(const PassTimer &) = delete;

    // In the view's context, after GLEW is set up.
    void initialize(int framePeriodMs);
    // In the view's context, before it goes.
    void release();

    // Around a pass that marches this many pixels.
    void begin(double pixels);
    void end();
    // Hands every finished measurement to the budget; never waits.
    void collect(DetailBudget &budget);

    bool usesRendererClock() const { return queries; }

private:
    struct Pending
    {
        GLuint query;
        double pixels;
    };

    bool queries = false;
    double periodMs = 0.0;
    std::vector<GLuint> idle;
    std::vector<Pending> pending;
    bool running = false;
    // Without the renderer's clock: when the last pass began, and its size.
    QElapsedTimer sinceLast;
    double lastPixels = 0.0;
    double lateMs = 0.0;
    double latePixels = 0.0;
};

#endif

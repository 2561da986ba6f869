#include "GLWidget.h"

#include "Flats.h"
#include "SceneManager.h"
#include "ShaderProgram.h"
#include "ShaderWatcher.h"
#include "SurfaceFollower.h"
#include "VolumeTexture.h"

#include <GL/glu.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

constexpr int framePeriodMs = 55;
constexpr float levelPerStep = 0.01f;
constexpr float radiansPerPixel = 0.02f;
constexpr float zoomFactor = 0.8f;
// A classic wheel's notch, in Qt's angle units (eighths of a degree).
constexpr int wheelNotch = 120;
constexpr float degreesPerRadian = 57.29578f;
constexpr double fieldOfViewDegrees = 45.0;
constexpr double nearPlane = 0.1;
constexpr double farPlane = 100.0;
constexpr float stepPerDiagonal = 0.002f;
// 2·tan(22.5°): a pixel offset of one view height spans the vertical field.
constexpr float rayScale = 0.82842714f;
const char vertexFile[] = "vrB.h";
const char fragmentFile[] = "frB.h";

Vector3 lightDirection()
{
    return Vector3(-0.6f, 0.4f, -2.0f).normalized();
}

} // namespace

GLWidget::GLWidget(QWidget *parent)
    : QGLWidget(parent, nullptr, Qt::WindowFlags()),
      shader(nullptr),
      pitch(0.0f),
      yaw(0.0f),
      levelA(levelPerStep),
      levelB(levelPerStep),
      distance(10.0f),
      lastMouseX(0),
      lastMouseY(0),
      viewWidth(0),
      viewHeight(0),
      viewRatio(0.0),
      wheelRest(0),
      rubberBandActive(false),
      rubberBandStartX(0),
      rubberBandStartY(0),
      sized(false),
      framesInPaintEvent(QGuiApplication::platformName().startsWith("wayland")),
      capturing(false),
      scene(nullptr),
      corner1(Vector3(-1.0f, -1.0f, -1.0f)),
      corner2(Vector3(1.0f, 1.0f, 1.0f)),
      watcher(new ShaderWatcher({vertexFile, fragmentFile}, this)),
      volume(new VolumeTexture(this)),
      follower(new SurfaceFollower(this))
{
    connect(watcher, &ShaderWatcher::changed, this, [this] { rebuildShader(); });
    // Swapped by paintGL, which times the frame to the end of its swap.
    setAutoBufferSwap(false);
    timer.setSingleShot(false);
    connect(&timer, SIGNAL(timeout()), this, SLOT(paint()));
    timer.start(framePeriodMs);
    betweenTicks.setSingleShot(true);
    connect(&betweenTicks, &QTimer::timeout, this, &GLWidget::refineBetweenTicks);

    scene = new SceneManager();
    scene->addEntity(&corner1);
    scene->addEntity(&corner2);
}

GLWidget::~GLWidget()
{
    makeCurrent(); // their OpenGL objects go with them
    boxTarget.release();
    volume->release();
    progress.release();
    delete shader;
    delete scene;
    makeCurrent();
}

QSize GLWidget::sizeHint() const
{
    return QSize(800, 600);
}

QSize GLWidget::minimumSizeHint() const
{
    return QSize(50, 50);
}

void GLWidget::initializeGL()
{
    // Opaque: a compositor blends a window by its alpha, so the alpha stays 1
    // wherever the box and the dots blend their colours.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glewInit();
    boxTarget.initialize();
    glEnable(GL_BLEND);
    // Missing only where the version check is about to end the start.
    if (glBlendFuncSeparate)
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    else
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);

    shader = new ShaderProgram(vertexFile, fragmentFile);
    shader->use();
    updateCamera();
    shader->setUniform1f("level", levelPerStep);
    shader->setUniform1f("level1", levelPerStep);
    shader->setUniform3f("lightDir", lightDirection());
    shader->setUniform3f("box1", corner1.location);
    shader->setUniform3f("box2", corner2.location);
    sampleVolume();
    volume->send(shader->programHandle());
}

// Only a program that samples the volume has the file read.
void GLWidget::sampleVolume()
{
    volume->setSampled(glGetUniformLocation(shader->programHandle(), "volume") != -1);
}

void GLWidget::rebuildShader()
{
    // Until the start has built its program there is nothing to replace.
    if (!shader)
        return;
    makeCurrent();
    ShaderProgram *candidate = new ShaderProgram(vertexFile, fragmentFile);
    if (!candidate->linked()) {
        // The last program that built keeps drawing while the pair is edited.
        delete candidate;
        shader->use();
        return;
    }
    delete shader;
    shader = candidate;
    shader->use();
    sampleVolume();
    sendState();
    boxTarget.invalidate();
}

// What initializeGL sends, with the values of now.
void GLWidget::sendState()
{
    updateCamera();
    sendLevels();
    shader->setUniform3f("lightDir", lightDirection());
    shader->setUniform3f("box1", corner1.location);
    shader->setUniform3f("box2", corner2.location);
    volume->send(shader->programHandle());
}

// Read and uploaded at once, as the ticks would in steps.
void GLWidget::reloadVolume()
{
    // Before the start has read it, the start's own load will.
    if (!shader)
        return;
    makeCurrent();
    volume->load();
    volume->send(shader->programHandle());
    boxTarget.invalidate();
}

void GLWidget::finishVolume()
{
    if (!shader)
        return;
    makeCurrent();
    volume->finish();
    volume->send(shader->programHandle());
    boxTarget.invalidate();
}

// A slab of the volume on its way at each tick; the last good volume is
// drawn until the new one is whole.
void GLWidget::advanceVolume()
{
    if (!shader || !volume->busy())
        return;
    makeCurrent();
    if (!volume->advance())
        return;
    volume->send(shader->programHandle());
    boxTarget.invalidate();
}

void GLWidget::nextVolume()
{
    volume->stepFrame(1);
}

void GLWidget::previousVolume()
{
    volume->stepFrame(-1);
}

QImage GLWidget::frame()
{
    if (!shader || !sized)
        return QImage();
    if (framesInPaintEvent) {
        // Drawn and read in a paint event of its own: outside one the
        // buffers may still have the size of before a resize.
        capturing = true;
        repaint();
        capturing = false;
        return std::exchange(captured, QImage());
    }
    // After a swap the back buffer is undefined: draw the frame afresh, at
    // full resolution, and read it before the swap that shows it.
    render(true);
    update();
    return readFrame();
}

QImage GLWidget::readFrame()
{
    // The whole window in device pixels, rounded as Qt sizes native windows;
    // colour only, as the window shows it.
    const qreal ratio = surfaceRatio();
    QImage image(qRound(width() * ratio), qRound(height() * ratio), QImage::Format_RGB888);
    glReadBuffer(format().doubleBuffer() ? GL_BACK : GL_FRONT);
    // QImage rows start on four-byte boundaries, as OpenGL's do by default.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, image.width(), image.height(), GL_RGB, GL_UNSIGNED_BYTE, image.bits());
    return image.mirrored().convertToFormat(QImage::Format_RGB32);
}

void GLWidget::resizeGL(int, int)
{
    // Mouse events, rays and the overlay work in the widget's own (logical)
    // pixels; only the viewport covers the device pixels. Qt passes the
    // device size truncated, a pixel short of the window at scale 1.5, so
    // both come from the widget, rounded as the window's size is.
    const qreal ratio = surfaceRatio();
    viewRatio = ratio;
    viewWidth = width();
    viewHeight = height();
    const int w = qRound(viewWidth * ratio);
    const int h = qRound(viewHeight * ratio);
    glViewport(0, 0, w, h);
    boxTarget.resize(w, h);
    // Point sizes are device pixels; this keeps the dots' size on screen.
    const GLfloat attenuation[3] = {GLfloat(1.0 / (ratio * ratio)), 0.0f, 0.0f};
    glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A zero height would make the aspect infinite; treat it as one pixel.
    const double aspect = double(w) / double(h > 0 ? h : 1);
    gluPerspective(fieldOfViewDegrees, aspect, nearPlane, farPlane);
    glMatrixMode(GL_MODELVIEW);
    sized = true;
}

void GLWidget::paintGL()
{
    // Elsewhere the frame is drawn by the timer slot and the paint event only
    // swaps it, unless the window system asks for a picture of its own (an
    // expose, a resize): after a swap the back buffer holds nothing defined.
    if (framesInPaintEvent) {
        render(capturing);
        if (capturing && shader && sized)
            captured = readFrame();
    } else if (!frameClock.isValid()) {
        render(false);
    }
    if (doubleBuffer())
        swapBuffers();
    // The swap waits for the renderer: now the frame is on its way to the screen.
    if (frameClock.isValid()) {
        boxTarget.shown(double(frameClock.nsecsElapsed()) * 1e-6);
        frameClock.invalidate();
    }
}

// Qt resizes nothing when only the ratio changes, as on a move to a screen
// of another scale.
void GLWidget::followDevicePixelRatio()
{
    if (surfaceRatio() != viewRatio)
        resizeGL(width(), height());
}

// The ratio of the buffers the frame goes into. On Wayland the view's own
// surface can keep the scale of the output it came from while the window
// takes the new one (seen after an output was unplugged): a frame sized
// from the window's would then be cut to a quarter.
qreal GLWidget::surfaceRatio() const
{
    const QWindow *own = windowHandle();
    return own ? own->devicePixelRatio() : devicePixelRatioF();
}

void GLWidget::updateCamera()
{
    const float sp = std::sin(pitch);
    const float cp = std::cos(pitch);
    const float sy = std::sin(yaw);
    const float cy = std::cos(yaw);
    viewDir = Vector3(cp * sy, sp, cp * cy);
    up = Vector3(-sp * sy, cp, -sp * cy);
    right = Vector3(-cy, 0.0f, sy);
    eye = viewDir * -distance;
    if (shader)
        shader->setUniform3f("pos", eye);
}

void GLWidget::paint()
{
    follower->check();
    advanceVolume();
    // Nothing new to show: nothing drawn, or only the next piece of the
    // still picture, unseen (docs/speed.md). A program that failed to build
    // keeps drawing, and printing the uniforms it lacks, at every tick.
    if (shader && shader->linked() && viewState() == shownState) {
        if (boxTarget.settled())
            return;
        if (refineUnseen()) {
            continueBetweenTicks();
            return;
        }
    }
    drawTick();
}

// Qt runs a timer of no interval once other events are handled, so input
// still comes first and a tick waits at most for one piece.
void GLWidget::continueBetweenTicks()
{
    if (timer.isActive())
        betweenTicks.start(0);
}

// Only what a tick that finds the view unchanged would draw: frames of a
// moving view keep the ticks' pace.
void GLWidget::refineBetweenTicks()
{
    if (!shader || !shader->linked() || viewState() != shownState || boxTarget.settled())
        return;
    if (refineUnseen())
        continueBetweenTicks();
    else if (!frameClock.isValid())
        drawTick();
}

bool GLWidget::refineUnseen()
{
    // A frame drawn and not yet swapped is timed by its swap.
    if (!sized || !isVisible() || frameClock.isValid())
        return false;
    makeCurrent();
    placeBox();
    if (!boxTarget.beginUnseen(boxState(), corner1.location, corner2.location))
        return false;
    // Slice by slice, each timed before the next is planned.
    do {
        drawBox(corner1.location, corner2.location);
        boxTarget.endUnseen();
    } while (boxTarget.nextUnseen());
    return true;
}

void GLWidget::drawTick()
{
    // A hidden view gets no paint event to swap a frame: one drawn anyway
    // was finished by llvmpipe, at the latest when the view was destroyed,
    // into buffers that the hidden window had given up.
    if (!isVisible())
        return;
    // On Wayland the buffers are sized when the paint event begins its frame:
    // one drawn here could be swapped into buffers of another size.
    if (!framesInPaintEvent)
        render(false);
    update();
}

// Everything the box's picture depends on, as bytes to compare: the camera,
// the levels and the corners. A new program or size drops the kept picture.
QByteArray GLWidget::boxState() const
{
    const float state[] = {pitch,
                           yaw,
                           distance,
                           levelA,
                           levelB,
                           corner1.location.x,
                           corner1.location.y,
                           corner1.location.z,
                           corner2.location.x,
                           corner2.location.y,
                           corner2.location.z};
    return QByteArray(reinterpret_cast<const char *>(state), int(sizeof state));
}

// Everything a frame shows: the box's state (with the corners, which are
// the dots), the selection, the band, the scale of the view, and how far a
// slow volume load has got. What else it depends on (the program, the
// volume, the size) drops the kept picture when it changes, so the box
// target is no longer settled; but Qt calls no resizeGL for a new scale
// alone.
QByteArray GLWidget::viewState() const
{
    QByteArray state = boxState();
    const auto add = [&state](const auto &value) {
        state.append(reinterpret_cast<const char *>(&value), int(sizeof value));
    };
    add(scene->selection().size());
    for (const int index : scene->selection())
        add(index);
    add(scene->selectionCentroid());
    add(rubberBandActive);
    if (rubberBandActive) {
        add(rubberBandStartX);
        add(rubberBandStartY);
        add(lastMouseX);
        add(lastMouseY);
    }
    add(surfaceRatio());
    // Its share is in its text, whole per cent as the bar draws it.
    state.append(volume->progressText().toUtf8());
    return state;
}

void GLWidget::render(bool still)
{
    // Qt may tick before the context and the projection exist.
    if (!shader || !sized)
        return;
    makeCurrent();
    frameClock.start();
    followDevicePixelRatio();
    placeBox();
    if (boxTarget.begin(boxState(), corner1.location, corner2.location, still) != BoxTarget::Pass::Kept)
        drawBox(corner1.location, corner2.location);
    boxTarget.end();
    shader->release();

    scene->draw();
    drawOverlay();
    shader->use();
    shownState = viewState();
}

// The box's uniforms and the camera's matrix, for the box to be drawn next.
void GLWidget::placeBox()
{
    shader->setUniform3f("box1", corner1.location);
    shader->setUniform3f("box2", corner2.location);
    const float diagonal = std::sqrt(corner1.location.squaredDistance(corner2.location));
    shader->setUniform1f("step_length", stepPerDiagonal * diagonal);

    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -distance);
    glRotatef(-pitch * degreesPerRadian, 1.0f, 0.0f, 0.0f);
    glRotatef(180.0f - yaw * degreesPerRadian, 0.0f, 1.0f, 0.0f);

    shader->setUniform3f("color_s", Vector3(1.0f, 1.0f, 1.0f));
}

void drawBox(Vector3 c1, Vector3 c2)
{
    const float x1 = c1.x, y1 = c1.y, z1 = c1.z;
    const float x2 = c2.x, y2 = c2.y, z2 = c2.z;
    glBegin(GL_QUADS);
    glNormal3f(0.0f, 0.0f, 1.0f);
    glVertex3f(x1, y1, z2);
    glVertex3f(x2, y1, z2);
    glVertex3f(x2, y2, z2);
    glVertex3f(x1, y2, z2);
    glNormal3f(0.0f, 0.0f, -1.0f);
    glVertex3f(x1, y1, z1);
    glVertex3f(x1, y2, z1);
    glVertex3f(x2, y2, z1);
    glVertex3f(x2, y1, z1);
    glNormal3f(0.0f, 1.0f, 0.0f);
    glVertex3f(x1, y2, z1);
    glVertex3f(x1, y2, z2);
    glVertex3f(x2, y2, z2);
    glVertex3f(x2, y2, z1);
    glNormal3f(0.0f, -1.0f, 0.0f);
    glVertex3f(x1, y1, z1);
    glVertex3f(x2, y1, z1);
    glVertex3f(x2, y1, z2);
    glVertex3f(x1, y1, z2);
    glNormal3f(1.0f, 0.0f, 0.0f);
    glVertex3f(x2, y1, z1);
    glVertex3f(x2, y2, z1);
    glVertex3f(x2, y2, z2);
    glVertex3f(x2, y1, z2);
    glNormal3f(-1.0f, 0.0f, 0.0f);
    glVertex3f(x1, y1, z1);
    glVertex3f(x1, y1, z2);
    glVertex3f(x1, y2, z2);
    glVertex3f(x1, y2, z1);
    glEnd();
}

void GLWidget::beginOverlay()
{
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0.0, viewWidth, viewHeight, 0.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void GLWidget::drawOverlay()
{
    beginOverlay();
    if (rubberBandActive) {
        glColor4f(1.0f, 1.0f, 1.0f, 0.5f);
        glBegin(GL_LINE_LOOP);
        glVertex2i(rubberBandStartX, rubberBandStartY);
        glVertex2i(rubberBandStartX, lastMouseY);
        glVertex2i(lastMouseX, lastMouseY);
        glVertex2i(lastMouseX, rubberBandStartY);
        glEnd();
    }
    const QString loading = volume->progressText();
    if (!loading.isEmpty())
        progress.draw(loading, volume->progressShare(), surfaceRatio());
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void GLWidget::setLevelSlider(int l)
{
    levelA = float(l) * levelPerStep;
    sendLevels();
}

void GLWidget::setLevelSlider1(int l)
{
    levelB = float(l) * levelPerStep;
    sendLevels();
}

void GLWidget::sendLevels()
{
    if (!shader)
        return;
    shader->setUniform1f("level", std::min(levelA, levelB));
    shader->setUniform1f("level1", std::max(levelA, levelB));
}

void GLWidget::wheelEvent(QWheelEvent *event)
{
    // The classic single delta: the larger of the two wheel axes.
    const QPoint angle = event->angleDelta();
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    // A turn the other way gives up what was left of the last notch: it
    // belongs to a scroll the user took back. Each whole notch is one step,
    // however many events in one direction brought it.
    if ((delta < 0 && wheelRest > 0) || (delta > 0 && wheelRest < 0))
        wheelRest = 0;
    const long long total = static_cast<long long>(wheelRest) + delta;
    long long notches = total / wheelNotch;
    wheelRest = int(total - notches * wheelNotch);
    for (; notches != 0; notches += notches < 0 ? 1 : -1) {
        const float zoomed = notches < 0 ? distance / zoomFactor : distance * zoomFactor;
        // At zero, a subnormal or infinity the camera could never come back.
        if (!std::isnormal(zoomed))
            break;
        distance = zoomed;
    }
    updateCamera();
}

Vector3 GLWidget::rayDirection(int x, int y) const
{
    const int hx = viewWidth / 2;
    const int hy = viewHeight / 2;
    // As in resizeGL: a zero height would make every ray NaN.
    const float height = float(viewHeight > 0 ? viewHeight : 1);
    const float sx = float(x - hx) / height;
    const float sy = float(y - hy) / height;
    const Vector3 a = right * sx;
    const Vector3 b = up * sy;
    const Vector3 d = (b - a) * rayScale;
    return viewDir - d;
}

Vector3 GLWidget::dominantAxis() const
{
    const float ax = std::fabs(viewDir.x);
    const float ay = std::fabs(viewDir.y);
    const float az = std::fabs(viewDir.z);
    const float m = std::max(ax, std::max(ay, az));
    return Vector3(ax == m ? 1.0f : 0.0f, ay == m ? 1.0f : 0.0f, az == m ? 1.0f : 0.0f);
}

void GLWidget::mousePressEvent(QMouseEvent *event)
{
    lastMouseX = event->x();
    lastMouseY = event->y();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    scene->dragNormal = dominantAxis();
    if (scene->tryGrab(eye, rayDirection(event->x(), event->y())))
        return;
    rubberBandStartX = lastMouseX;
    rubberBandStartY = lastMouseY;
    rubberBandActive = true;
}

void GLWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::RightButton) {
        pitch -= radiansPerPixel * float(event->y() - lastMouseY);
        yaw -= radiansPerPixel * float(event->x() - lastMouseX);
        updateCamera();
    }
    if (event->buttons() & Qt::LeftButton)
        scene->dragTo(eye, rayDirection(event->x(), event->y()));
    lastMouseX = event->x();
    lastMouseY = event->y();
}

void GLWidget::mouseReleaseEvent(QMouseEvent *)
{
    scene->stopDrag();
    if (!rubberBandActive)
        return;
    rubberBandActive = false;
    scene->clearSelection();
    selectInRectangle(rubberBandStartX, rubberBandStartY, lastMouseX, lastMouseY);
}

void GLWidget::selectInRectangle(int x0, int y0, int x1, int y1)
{
    if (x0 == x1 && y0 == y1) {
        scene->clearSelection();
        return;
    }
    // A rectangle flat in one direction has no inside: its region would be
    // a half-space picked by rounding, so it selects nothing.
    if (x0 == x1 || y0 == y1)
        return;
    Flats region(eye, rayDirection(x0, y0), rayDirection(x1, y0), rayDirection(x1, y1), rayDirection(x0, y1));
    scene->select(region);
}

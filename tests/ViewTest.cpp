/*
 * Drives a real GLWidget inside a Window under Qt Test, reaching its camera, scene, timer and
 * frame state through GLWidgetProbe and reading shader uniforms back with currentUniform. Before
 * each test, init opens a window whose view ticks and paints, and cleanup deletes it. Tests that
 * must see a view before its first frame throw that window away and reopen one with no timer and
 * no paint events. The tick tests stop the timer, drive ticks by hand and use settle, which waits
 * for each drawn frame to be swapped, so they can ask whether one particular change drew a frame.
 */
#include "GLWidget.h"
#include "GLWidgetProbe.h"
#include "ShaderProgram.h"
#include "VectorCompare.h"
#include "ViewHelpers.h"
#include "Window.h"

#include <QScreen>
#include <QSlider>
#include <QtTest>

#include <cmath>
#include <limits>

// Registers Vector3 with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(Vector3)

class ViewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void construction();
    void uniformsAtStart();
    void uniformsAfterFirstFrame();
    void wheel_data();
    void wheel();
    void wheelNeverLosesTheCamera();
    void rightButtonOrbit_data();
    void rightButtonOrbit();
    void levelsThroughTheSliders_data();
    void levelsThroughTheSliders();
    void zeroHeightKeepsProjectionFinite();
    void hiddenViewDrawsNothing();
    void ticksDrawOnlyWhatChanged_data();
    void ticksDrawOnlyWhatChanged();
    void exposeAfterIdleTicksShowsTheView();

private:
    // With ticking false the timer is stopped before the window is shown, so no tick can draw.
    // With painting false the window system's paint events never reach the view.
    void open(bool ticking, bool painting = true);
    // Returns true once a tick draws nothing, within 40 ticks. Returns false if a drawn frame is
    // never swapped, or if the view never settles.
    bool settle(GLWidgetProbe &probe);

    // Created by open and deleted by cleanup; the view is found among its children.
    Window *window = nullptr;
    GLWidget *view = nullptr;
};

namespace {

// Keeps the window system's paint events from the view: each draws a frame.
class PaintBlocker : public QObject
{
public:
    using QObject::QObject;
    // Swallows only Paint events; every other event reaches the view as usual.
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Paint; }
};

} // namespace

void ViewTest::open(bool ticking, bool painting)
{
    window = new Window;
    view = window->findChild<GLWidget *>();
    QVERIFY(view);
    // Stopped before show(), so no tick fires between exposure and the test body.
    if (!ticking)
        GLWidgetProbe(view).stopTimer();
    if (!painting)
        view->installEventFilter(new PaintBlocker(view));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Made current last, so that glGet calls and currentUniform in the tests read this view's
    // context.
    view->makeCurrent();
}

void ViewTest::init()
{
    open(true);
}

void ViewTest::cleanup()
{
    // The view is a child of the window, so this deletes it too; both pointers are cleared for the
    // next open.
    delete window;
    window = nullptr;
    view = nullptr;
}

void ViewTest::construction()
{
    GLWidgetProbe probe(view);
    // The expected size and minimum size hint are those of a freshly built window.
    QCOMPARE(view->size(), QSize(800, 600));
    QCOMPARE(view->minimumSizeHint(), QSize(50, 50));
    QVERIFY(probe.timerActive());
    // 55 ms per tick; ViewerProcess::waitFrames waits the same amount per frame.
    QCOMPARE(probe.timerInterval(), 55);
    const auto &entities = probe.scene()->entityList();
    QCOMPARE(int(entities.size()), 2);
    QCOMPARE(entities[0], static_cast<Entity *>(&probe.corner1()));
    QCOMPARE(entities[1], static_cast<Entity *>(&probe.corner2()));
    COMPARE_VECTOR_EXACT(probe.corner1().location, Vector3(-1, -1, -1));
    COMPARE_VECTOR_EXACT(probe.corner2().location, Vector3(1, 1, 1));
    COMPARE_FLOAT_EXACT(probe.distance(), 10.0f);
    COMPARE_VECTOR_EXACT(probe.viewDir(), Vector3(0, 0, 1));
    // Eye sits at distance 10 against viewDir: (0,0,1) times -10 gives (0,0,-10).
    COMPARE_VECTOR_EXACT(probe.eye(), Vector3(0, 0, -10));
    COMPARE_VECTOR_EXACT(probe.up(), Vector3(0, 1, 0));
    COMPARE_VECTOR_EXACT(probe.right(), Vector3(-1, 0, 0));
    QCOMPARE(probe.viewWidth(), 800);
    QCOMPARE(probe.viewHeight(), 600);
}

void ViewTest::uniformsAtStart()
{
    // A view that has drawn no frame, from its timer or a paint event: what
    // it holds is what initializeGL sent, not what a first frame would have
    // sent over it.
    cleanup();
    // Neither a timer tick nor a paint event may draw a frame before the uniforms are read.
    open(false, false);
    // The program that is current between frames is the view's own.
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    QCOMPARE(GLuint(program), GLWidgetProbe(view).shader()->programHandle());
    COMPARE_VECTOR_EXACT(currentUniform("pos"), Vector3(0, 0, -10));
    COMPARE_FLOAT_EXACT(currentUniform("level").x, 0.01f);
    COMPARE_FLOAT_EXACT(currentUniform("level1").x, 0.01f);
    // 0.36 + 0.16 + 4 in double, rounded to 4.52 and its root to 2.12602925.
    const float length = float(std::sqrt(double(float(double(0.6f) * 0.6f + double(0.4f) * 0.4f + 4.0))));
    COMPARE_FLOAT_EXACT(length, 2.12602925f);
    // The light direction (-0.6, 0.4, -2) scaled by that length to unit length.
    COMPARE_VECTOR_EXACT(currentUniform("lightDir"), Vector3(-0.6f / length, 0.4f / length, -2.0f / length));
    COMPARE_VECTOR_EXACT(currentUniform("box1"), Vector3(-1, -1, -1));
    COMPARE_VECTOR_EXACT(currentUniform("box2"), Vector3(1, 1, 1));
    // Set by frames only, so still at the value linking gave them.
    COMPARE_FLOAT_EXACT(currentUniform("step_length").x, 0.0f);
    COMPARE_VECTOR_EXACT(currentUniform("color_s"), Vector3(0, 0, 0));
}

void ViewTest::uniformsAfterFirstFrame()
{
    GLWidgetProbe probe(view);
    // With corner1 at (-1,-1,-1), the box diagonal becomes (3,2,2), whose squared length is 17;
    // its root 4.1231056 times 0.002 gives 0.0082462.
    probe.corner2().location = Vector3(2, 1, 1);
    // Draws one frame at once, so the uniforms below are the ones that frame sent.
    probe.paint();
    COMPARE_VECTOR_EXACT(currentUniform("box1"), Vector3(-1, -1, -1));
    COMPARE_VECTOR_EXACT(currentUniform("box2"), Vector3(2, 1, 1));
    // The root of the single-precision squared distance, times 0.002f.
    COMPARE_FLOAT_EXACT(currentUniform("step_length").x, 0.00824621134f);
    COMPARE_VECTOR_EXACT(currentUniform("color_s"), Vector3(1, 1, 1));
    probe.corner2().location = Vector3(1, 1, 1);
    probe.paint();
    // Back to the default box: the diagonal (2,2,2) has a squared length of 12.
    COMPARE_FLOAT_EXACT(currentUniform("step_length").x, 0.002f * std::sqrt(12.0f));
}

void ViewTest::wheel_data()
{
    // A touchpad scroll: small deltas, then a zero in the end phase.
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<int>>("phases");
    // The camera distance expected after all deltas, starting from 10.
    QTest::addColumn<float>("distance");
    const QList<int> none;
    // Eight 15s add up to 120, one full notch, which moves in by a factor of 0.8 (10 to 8); a
    // notch back divides by 0.8 (10 to 12.5).
    const QList<int> eighths{15, 15, 15, 15, 15, 15, 15, 15};
    const QList<int> backEighths{-15, -15, -15, -15, -15, -15, -15, -15};
    // Divided eight times in float, so the expectation carries the rounding of eight single steps
    // rather than that of one division by 0.8^8.
    float eightOut = 10.0f;
    for (int i = 0; i < 8; ++i)
        eightOut = eightOut / 0.8f;
    QTest::newRow("zero delta") << QList<int>{0} << none << 10.0f;
    QTest::newRow("forward") << QList<int>{120} << none << 8.0f;
    QTest::newRow("backward") << QList<int>{-120} << none << 12.5f;
    QTest::newRow("forward then backward") << QList<int>{120, -120} << none << 10.0f;
    QTest::newRow("eight eighths forward") << eighths << none << 8.0f;
    QTest::newRow("eight eighths backward") << backEighths << none << 12.5f;
    // 105 in all, short of a notch, so the distance stays at 10.
    QTest::newRow("seven eighths") << eighths.mid(1) << none << 10.0f;
    // The closing zero delta in the ScrollEnd phase must neither step nor undo the notch already
    // taken.
    QTest::newRow("scroll end") << eighths + QList<int>{0}
                                << QList<int>{Qt::ScrollBegin, Qt::ScrollUpdate, Qt::ScrollUpdate, Qt::ScrollUpdate,
                                              Qt::ScrollUpdate, Qt::ScrollUpdate, Qt::ScrollUpdate, Qt::ScrollUpdate,
                                              Qt::ScrollEnd}
                                << 8.0f;
    // The sum, 120, counts rather than each part.
    QTest::newRow("parts cancel") << QList<int>{60, -60, 60, 60} << none << 8.0f;
    // -961 in all gives eight notches outward, to 10 / 0.8^8 (about 59.6), and leaves -1 over.
    QTest::newRow("eight notches at once") << QList<int>{-1, -960} << none << eightOut;
}

void ViewTest::wheel()
{
    QFETCH(QList<int>, deltas);
    QFETCH(QList<int>, phases);
    QFETCH(float, distance);
    GLWidgetProbe probe(view);
    for (int i = 0; i < deltas.size(); ++i)
        sendWheel(view, deltas[i], i < phases.size() ? Qt::ScrollPhase(phases[i]) : Qt::NoScrollPhase);
    COMPARE_FLOAT_EXACT(probe.distance(), distance);
    // With viewDir (0,0,1) the eye, and so the pos uniform, lies at (0,0,-distance).
    COMPARE_VECTOR_EXACT(currentUniform("pos"), Vector3(0, 0, -distance));
}

void ViewTest::wheelNeverLosesTheCamera()
{
    GLWidgetProbe probe(view);
    // Repeated factors of 0.8 would take 10 down below the smallest normal float and on to zero;
    // the distance must stay normal.
    for (int i = 0; i < 1000; ++i)
        sendWheel(view, 120);
    QVERIFY(std::isnormal(probe.distance()));
    sendWheel(view, -120);
    QVERIFY(std::isnormal(probe.distance()));
    // Outward, 2000 notches would grow past the float range; distance and eye must stay finite.
    for (int i = 0; i < 2000; ++i)
        sendWheel(view, -120);
    QVERIFY(std::isnormal(probe.distance()));
    const Vector3 pos = currentUniform("pos");
    QVERIFY(std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(pos.z));
    sendWheel(view, 120);
    // Even one more notch out must not reach the largest float.
    QVERIFY(probe.distance() < std::numeric_limits<float>::max());
}

void ViewTest::rightButtonOrbit_data()
{
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<float>("pitch");
    QTest::addColumn<float>("yaw");
    // 0.02f · 10 rounds to 0.199999988, one float below 0.2f.
    QTest::newRow("10 px right") << QPoint(10, 0) << 0.0f << -0.199999988f;
    QTest::newRow("10 px down") << QPoint(0, 10) << -0.199999988f << 0.0f;
    // Moving (-7,-3) gives yaw 7 · 0.02 = 0.14 and pitch 3 · 0.02 = 0.06.
    QTest::newRow("up and left") << QPoint(-7, -3) << 0.0599999987f << 0.140000001f;
}

void ViewTest::rightButtonOrbit()
{
    QFETCH(QPoint, move);
    QFETCH(float, pitch);
    QFETCH(float, yaw);
    GLWidgetProbe probe(view);
    const QPoint start(300, 200);
    QTest::mousePress(view, Qt::RightButton, Qt::NoModifier, start);
    QTest::mouseMove(view, start + move);
    QTest::mouseRelease(view, Qt::RightButton, Qt::NoModifier, start + move);
    COMPARE_FLOAT_EXACT(probe.pitch(), pitch);
    COMPARE_FLOAT_EXACT(probe.yaw(), yaw);
    // Eye on a sphere of radius 10, from pitch and yaw.
    const Vector3 expected(std::cos(pitch) * std::sin(yaw) * -10.0f, std::sin(pitch) * -10.0f,
                           std::cos(pitch) * std::cos(yaw) * -10.0f);
    // Within a tolerance, since the test's own cos and sin need not round like the view's.
    COMPARE_VECTOR(probe.eye(), expected, 1e-5f);
    COMPARE_VECTOR(currentUniform("pos"), expected, 1e-5f);
    // The last mouse position kept is the release point.
    QCOMPARE(probe.lastMouseX(), (start + move).x());
    QCOMPARE(probe.lastMouseY(), (start + move).y());
}

void ViewTest::levelsThroughTheSliders_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<float>("level");
    QTest::addColumn<float>("level1");
    // 20 · 0.01f rounds to 0.199999988, not to 0.2f.
    QTest::newRow("500, 20") << 500 << 20 << 0.199999988f << 5.0f;
    QTest::newRow("20, 500") << 20 << 500 << 0.199999988f << 5.0f;
    QTest::newRow("equal") << 300 << 300 << 3.0f << 3.0f;
    // Values 2 and 1 give level 0.01 and level1 0.02.
    QTest::newRow("first to 2") << 2 << 1 << 0.01f << 0.02f;
    QTest::newRow("extremes") << 1000 << 1 << 0.01f << 10.0f;
}

void ViewTest::levelsThroughTheSliders()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(float, level);
    QFETCH(float, level1);
    const QList<QSlider *> sliders = window->findChildren<QSlider *>();
    // Exactly two sliders are expected; the first found sets first and the second sets second.
    QCOMPARE(sliders.size(), 2);
    sliders[0]->setValue(first);
    sliders[1]->setValue(second);
    COMPARE_FLOAT_EXACT(currentUniform("level").x, level);
    COMPARE_FLOAT_EXACT(currentUniform("level1").x, level1);
}

void ViewTest::zeroHeightKeepsProjectionFinite()
{
    // 0 / 0 would put NaN into every pixel's projection.
    for (int width : {200, 0}) {
        view->resize(width, 0);
        // Called directly as well as through resize(), so resizeGL sees height 0 whatever the
        // window system does with the resize.
        GLWidgetProbe(view).resizeGL(width, 0);
        GLfloat projection[16];
        // The projection matrix is selected only to read it back, then the mode returns to
        // GL_MODELVIEW.
        glMatrixMode(GL_PROJECTION);
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        glMatrixMode(GL_MODELVIEW);
        for (GLfloat value : projection)
            QVERIFY(std::isfinite(value));
    }
}

// A closed window gets no paint event to swap a frame; llvmpipe finished
// one drawn anyway into buffers the hidden window had given up, and the
// viewer died on its way out.
void ViewTest::hiddenViewDrawsNothing()
{
    GLWidgetProbe probe(view);
    // With the timer stopped, only the explicit paint() calls draw.
    probe.stopTimer();
    probe.paint();
    // A drawn frame stays unswapped until the event loop swaps it.
    QVERIFY(probe.frameUnswapped());
    QTRY_VERIFY(!probe.frameUnswapped());
    window->close();
    QVERIFY(!view->isVisible());
    // Once the window is closed, paint() must leave no unswapped frame, that is, draw nothing.
    probe.paint();
    QVERIFY(!probe.frameUnswapped());
}


// Ticks, each frame swapped before the next, until one draws nothing: the
// coarse frame, the pieces of the still picture and the kept one come first.
bool ViewTest::settle(GLWidgetProbe &probe)
{
    // Forty ticks is the limit for the coarse frame and the pieces that follow it to finish.
    for (int i = 0; i < 40; ++i) {
        probe.tick();
        if (!probe.frameUnswapped())
            return true;
        // Waits up to qWaitFor's default of five seconds for the swap before the next tick.
        if (!QTest::qWaitFor([&] { return !probe.frameUnswapped(); }))
            return false;
    }
    return false;
}

namespace {

// One member for each row of ticksDrawOnlyWhatChanged.
enum class Change { Nothing, Orbit, Wheel, PartOfANotch, Slider, Corner, Band, Click, Selection, Program, Volume, Size };

void rightDrag(QWidget *view, QPoint from, QPoint to)
{
    QMouseEvent press(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    // The move carries RightButton among the held buttons, so the view sees a drag rather than a
    // bare move.
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &release);
}

} // namespace

// Lets Change serve as a test data column.
Q_DECLARE_METATYPE(Change)

void ViewTest::ticksDrawOnlyWhatChanged_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("nothing") << Change::Nothing << false;
    QTest::newRow("orbit") << Change::Orbit << true;
    QTest::newRow("wheel notch") << Change::Wheel << true;
    QTest::newRow("part of a notch") << Change::PartOfANotch << false;
    QTest::newRow("level slider") << Change::Slider << true;
    QTest::newRow("corner moved") << Change::Corner << true;
    QTest::newRow("band held") << Change::Band << true;
    QTest::newRow("click with nothing selected") << Change::Click << false;
    QTest::newRow("selection") << Change::Selection << true;
    QTest::newRow("new program") << Change::Program << true;
    QTest::newRow("volume reloaded") << Change::Volume << true;
    QTest::newRow("new size") << Change::Size << true;
}

// A view held still draws no frames, and any change to what it shows draws
// one at the next tick, until the view has settled again.
void ViewTest::ticksDrawOnlyWhatChanged()
{
    QFETCH(Change, change);
    QFETCH(bool, drawn);
    GLWidgetProbe probe(view);
    // Only the hand-driven ticks below may draw.
    probe.stopTimer();
    QVERIFY(settle(probe));
    probe.tick();
    QVERIFY2(!probe.frameUnswapped(), "a settled view drew a frame");

    const QPoint centre = view->rect().center();
    switch (change) {
    case Change::Nothing:
        break;
    case Change::Orbit:
        rightDrag(view, centre, centre + QPoint(3, 0));
        break;
    case Change::Wheel:
        sendWheel(view, 120);
        break;
    case Change::PartOfANotch:
        // 15 is an eighth of a notch: the distance does not move, so nothing is drawn.
        sendWheel(view, 15);
        break;
    case Change::Slider:
        window->findChildren<QSlider *>().first()->setValue(40);
        break;
    case Change::Corner:
        // Moved in place, with nothing told of the move; the tick must still notice it.
        probe.corner2().location = Vector3(1.0f, 1.0f, 0.5f);
        break;
    case Change::Band:
        // Pressed and moved with no release, so the band is still held when the tick runs.
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QTest::mouseMove(view, QPoint(40, 30));
        break;
    case Change::Click:
        // A click with no drag at a corner selects nothing, so nothing is drawn.
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        break;
    case Change::Selection:
        // A rectangle spanning the whole view must select at least one entity.
        view->selectInRectangle(0, 0, view->width() - 1, view->height() - 1);
        QVERIFY(!probe.scene()->selection().empty());
        break;
    case Change::Program:
        probe.rebuildShader();
        break;
    case Change::Volume:
        probe.reloadVolume();
        break;
    case Change::Size:
        // Qt's paint event after a resize draws at once: the tick finds the
        // finished picture to keep.
        window->resize(window->width() - 40, window->height());
        // Waits until resizeGL has seen the new width.
        QTRY_COMPARE(probe.viewWidth(), view->width());
        break;
    }
    probe.tick();
    QCOMPARE(probe.frameUnswapped(), drawn);
    if (drawn)
        QTRY_VERIFY(!probe.frameUnswapped());
    QVERIFY(settle(probe));
    probe.tick();
    QVERIFY2(!probe.frameUnswapped(), "the view did not settle again");
}

// After a swap the back buffer holds nothing defined: a paint event of the
// window system's own draws a frame rather than showing it, even when the
// ticks have drawn nothing for a while.
void ViewTest::exposeAfterIdleTicksShowsTheView()
{
    GLWidgetProbe probe(view);
    probe.stopTimer();
    // The screen grab below is the settled picture.
    QVERIFY(settle(probe));
    const QImage shown = view->screen()->grabWindow(view->winId()).toImage();
    // What an undefined back buffer may hold.
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    // Fills the current back buffer with red while the view stays idle.
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // repaint() delivers the paint event at once; the grab must still match the settled picture.
    view->repaint();
    const QImage exposed = view->screen()->grabWindow(view->winId()).toImage();
    QCOMPARE(exposed.size(), shown.size());
    QVERIFY2(exposed == shown, "the paint event showed the back buffer as it was");
}

// Builds a QApplication and runs each slot of ViewTest in turn.
QTEST_MAIN(ViewTest)
#include "ViewTest.moc"

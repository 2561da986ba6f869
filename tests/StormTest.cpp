/*
 * Drives the main window with a random storm of mouse presses, drags, rubber bands, wheel bursts
 * and slider changes, then with odd and changing window sizes, and checks that the view stays
 * consistent. Each test gets a fresh Window from init, and GLWidgetProbe reads the camera, corners
 * and scene of its GLWidget. checkState checks that every position and camera vector is finite,
 * that the selection centroid is the mean of the selected corners, and that a paint raises no GL
 * error and uploads matching uniforms. Rubber-band selections close the tests to show that pixels
 * and world points still agree.
 */
#include "GLWidget.h"
#include "GLWidgetProbe.h"
#include "VectorCompare.h"
#include "ViewHelpers.h"
#include "Window.h"

#include <QSlider>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

class StormTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void inputStorm_data();
    void inputStorm();
    void windowSizes_data();
    void windowSizes();
    void resizingEveryFrame();

private:
    // Reports through QVERIFY, which only leaves this helper, so callers check
    // QTest::currentTestFailed to stop.
    void checkState();
    void checkCentroid();

    // The largest coordinate any corner reached: rounding scales with it.
    float reach = 1.0f;

    // Created in init and deleted in cleanup; view is the GLWidget child found in it and goes with
    // it.
    Window *window = nullptr;
    GLWidget *view = nullptr;
};

void StormTest::init()
{
    // Reset because the test object lives across all test functions and reach only grows.
    reach = 1.0f;
    window = new Window;
    window->show();
    // Waits until the window is on screen, so the GL view has its size and context before any
    // event arrives.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    view = window->findChild<GLWidget *>();
}

void StormTest::cleanup()
{
    delete window;
}

namespace {

// The pixel where the current camera shows a world point in front of it.
std::optional<QPoint> pixelOf(const GLWidgetProbe &probe, Vector3 p)
{
    // Projects p onto the camera's right and up axes and divides by its depth along the view
    // direction; perUnit turns that ratio into pixels.
    const Vector3 d = p - probe.eye();
    const float depth = d.dot(probe.viewDir());
    // Written negated, so a NaN depth is rejected too, as are points behind or almost at the eye.
    if (!(depth > 0.1f))
        return std::nullopt;
    const float perUnit = float(probe.viewHeight()) / 0.82842714f;
    const float x = float(probe.viewWidth() / 2) + d.dot(probe.right()) / depth * perUnit;
    const float y = float(probe.viewHeight() / 2) - d.dot(probe.up()) / depth * perUnit;
    // Likewise rejects NaN and infinite results and points far off the view, keeping the rounding
    // to int in range.
    if (!(std::fabs(x) < 1e4f && std::fabs(y) < 1e4f))
        return std::nullopt;
    return QPoint(int(std::lround(x)), int(std::lround(y)));
}

} // namespace

void StormTest::checkState()
{
    GLWidgetProbe probe(view);
    QVERIFY(finite(probe.corner1().location));
    QVERIFY(finite(probe.corner2().location));
    QVERIFY(finite(probe.scene()->selectionCentroid()));
    QVERIFY(finite(probe.eye()) && finite(probe.viewDir()) && finite(probe.up()) && finite(probe.right()));
    // isnormal fails on zero, infinity, NaN and subnormal distances.
    QVERIFY(std::isnormal(probe.distance()));
    checkCentroid();
    // A failure inside checkCentroid only returned from it, so it is checked here before painting.
    if (QTest::currentTestFailed())
        return;

    view->makeCurrent();
    // Empties GL's error queue, so the comparison below sees only errors raised by this paint.
    while (glGetError() != GL_NO_ERROR) {
    }
    probe.paint();
    QCOMPARE(glGetError(), GLenum(GL_NO_ERROR));
    QVERIFY(near(currentUniform("pos"), probe.eye()));
    QVERIFY(near(currentUniform("box1"), probe.corner1().location));
    QVERIFY(near(currentUniform("box2"), probe.corner2().location));
    const QList<QSlider *> sliders = window->findChildren<QSlider *>();
    const float a = float(sliders[0]->value()) * 0.01f;
    const float b = float(sliders[1]->value()) * 0.01f;
    // Slider values are hundredths of a level and either slider may be the higher: sliders at 700
    // and 300 give level 3 and level1 7.
    QCOMPARE(currentUniform("level").x, std::min(a, b));
    QCOMPARE(currentUniform("level1").x, std::max(a, b));
}

void StormTest::checkCentroid()
{
    // The selected corners and the centroid move by the same offsets, so the
    // centroid stays their mean, apart from the rounding of each step.
    GLWidgetProbe probe(view);
    const std::vector<int> &selected = probe.scene()->selection();
    if (selected.empty())
        return;
    Vector3 sum(0.0f);
    for (int i : selected)
        sum += probe.scene()->entityList()[i]->position();
    const Vector3 mean = sum / float(selected.size());
    const Vector3 centroid = probe.scene()->selectionCentroid();
    const float drift =
        std::max(std::fabs(centroid.x - mean.x), std::max(std::fabs(centroid.y - mean.y), std::fabs(centroid.z - mean.z)));
    // The tolerance grows with how far the corners went: at a reach of 1e6 the centroid may be 100
    // off.
    QVERIFY2(drift <= 1e-4f * reach, text(centroid) + " is not the mean " + text(mean) + " of the selection");
}

void StormTest::inputStorm_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("events");
    // The same seed replays the same storm, so a failing row can be rerun as it was.
    for (unsigned seed : {1u, 7u, 2026u})
        QTest::addRow("seed %u", seed) << seed << 4000;
}

void StormTest::inputStorm()
{
    QFETCH(unsigned, seed);
    QFETCH(int, events);
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const QList<QSlider *> sliders = window->findChildren<QSlider *>();
    GLWidgetProbe probe(view);
    // Buttons pressed and not yet released, so no button is pressed twice and each release matches
    // a press.
    Qt::MouseButtons held;
    auto somewhere = [&] {
        // Mostly inside the view, sometimes far outside it.
        return pick(0, 4) == 0 ? QPoint(pick(-5000, 5000), pick(-5000, 5000)) : QPoint(pick(0, 799), pick(0, 599));
    };
    // Aimed at where the camera shows a corner or the marker now, so that
    // selections, grabs and drags really happen whatever the orbit did.
    auto aimed = [&](Vector3 p) {
        const std::optional<QPoint> at = pixelOf(probe, p);
        return at ? *at : somewhere();
    };
    auto corner = [&] { return pick(0, 1) ? probe.corner1().location : probe.corner2().location; };
    long delivered = 0;
    for (int i = 0; i < events; ++i, ++delivered) {
        // kind picks the event: out of 100, 15 a press, 5 a rubber band, 10 a release, 55 a move,
        // 10 a wheel burst and 5 a slider change.
        const int kind = pick(0, 99);
        const Qt::MouseButton button = pick(0, 1) ? Qt::LeftButton : Qt::RightButton;
        if (kind < 15) {
            if (!(held & button)) {
                const int where = pick(0, 2);
                const QPoint at = where == 0   ? somewhere()
                                  : where == 1 ? aimed(corner())
                                               : aimed(probe.scene()->selectionCentroid());
                QTest::mousePress(view, button, Qt::NoModifier, at);
                held |= button;
            }
        } else if (kind < 20) {
            // Only with no button held, so the band's own press and release don't mix with a drag
            // in progress.
            if (!held) {
                // A small rubber band around one corner.
                const QPoint at = aimed(corner());
                QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at - QPoint(5, 5));
                QTest::mouseMove(view, at + QPoint(5, 5));
                QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at + QPoint(5, 5));
            }
        } else if (kind < 30) {
            if (held & button) {
                QTest::mouseRelease(view, button, Qt::NoModifier, somewhere());
                held &= ~Qt::MouseButtons(button);
            }
        } else if (kind < 85) {
            QTest::mouseMove(view, somewhere());
        } else if (kind < 95) {
            // Bursts far past any sensible zoom, in both directions.
            const int delta = pick(0, 1) ? 120 : -120;
            // Each wheel step counts as a delivered event on top of the loop's own count.
            for (int n = pick(1, 400); n > 0; --n, ++delivered)
                sendWheel(view, delta);
        } else {
            // Half the time a random value, otherwise one of the ends, 1 or 1000.
            sliders[pick(0, 1)]->setValue(pick(0, 1) ? pick(1, 1000) : (pick(0, 1) ? 1 : 1000));
        }
        if (i % 500 == 0)
            probe.paint();
        // Every 50 events, so a drift is reported close to the events that caused it.
        if (i % 50 == 0) {
            checkCentroid();
            if (QTest::currentTestFailed())
                return;
        }
        // The largest absolute coordinate of either corner, taken after every event, sets the
        // drift tolerance.
        for (const Vector3 &p : {probe.corner1().location, probe.corner2().location})
            reach = std::max(reach, std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z))));
    }
    // Releases whatever is still held, so the checks below start with no drag in progress.
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        if (held & button)
            QTest::mouseRelease(view, button, Qt::NoModifier, QPoint(10, 10));
    }
    qInfo("%ld events delivered, corners reached %g", delivered, double(reach));
    checkState();
    if (QTest::currentTestFailed())
        return;
    // Where the storm left them, the corners are where the picture shows
    // them: a small rubber band around each one in view selects it.
    for (int index : {0, 1}) {
        const Vector3 p = index == 0 ? probe.corner1().location : probe.corner2().location;
        const std::optional<QPoint> at = pixelOf(probe, p);
        // Corners less than 10 pixels inside the view are skipped, since a band around them would
        // reach past its edge.
        if (!at || !view->rect().adjusted(10, 10, -10, -10).contains(*at))
            continue;
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, *at - QPoint(3, 3));
        QTest::mouseMove(view, *at + QPoint(3, 3));
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, *at + QPoint(3, 3));
        // Selection index 0 is corner 1 and index 1 is corner 2.
        const std::vector<int> &selected = probe.scene()->selection();
        QVERIFY2(std::find(selected.begin(), selected.end(), index) != selected.end(),
                 "corner " + QByteArray::number(index + 1) + " at " + text(p) + " not under its pixel");
        checkCentroid();
        if (QTest::currentTestFailed())
            return;
    }
    // Still usable: a rubber band over the whole view selects what lies in it.
    probe.setCamera(0, 0, 10);
    // A known camera and box with nothing selected, so a band over the whole view must select both
    // corners, 0 and 1.
    probe.corner1().location = Vector3(-1, -1, -1);
    probe.corner2().location = Vector3(1, 1, 1);
    probe.scene()->clearSelection();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    QTest::mouseMove(view, QPoint(798, 598));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(798, 598));
    QCOMPARE(probe.scene()->selection(), (std::vector<int>{0, 1}));
}

void StormTest::windowSizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("minimum") << QSize(50, 50);
    QTest::newRow("very wide") << QSize(1800, 60);
    QTest::newRow("very tall") << QSize(300, 1100);
    QTest::newRow("odd") << QSize(801, 333);
}

void StormTest::windowSizes()
{
    QFETCH(QSize, size);
    GLWidgetProbe probe(view);
    // Keeps the window's frame around the view, so the view itself gets exactly size.
    window->resize(window->size() - view->size() + size);
    // Waits for the resize to be applied, first to the widget and then to the probe's viewport.
    QTRY_COMPARE(view->size(), size);
    QTRY_COMPARE(QSize(probe.viewWidth(), probe.viewHeight()), size);
    checkState();
    if (QTest::currentTestFailed())
        return;

    // The centre pixel's ray must be the view direction at every aspect ratio.
    const Vector3 centre = view->rayDirection(size.width() / 2, size.height() / 2);
    QVERIFY(near(centre, probe.viewDir()));
    // A rubber band a few pixels around the projection of (1, 1, 1) selects it alone.
    const float scale = float(size.height()) / 2.0f / std::tan(float(M_PI) / 8.0f) / 11.0f;
    // scale is pixels per world unit at depth 11, where the formula places (1, 1, 1): at a height
    // of 600 it is 300 / tan(π/8) / 11 ≈ 65.8, so the corner lies 66 pixels up and left of the
    // centre; at the 50 × 50 minimum it is 5.
    const QPoint corner2(size.width() / 2 - int(std::lround(scale)), size.height() / 2 - int(std::lround(scale)));
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, corner2 - QPoint(2, 2));
    QTest::mouseMove(view, corner2 + QPoint(2, 2));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, corner2 + QPoint(2, 2));
    // Only corner 2, index 1: the band of two pixels each way must not catch corner 1.
    QCOMPARE(probe.scene()->selection(), std::vector<int>{1});
}

void StormTest::resizingEveryFrame()
{
    GLWidgetProbe probe(view);
    std::mt19937 random(5);
    // Fixed seed 5, so the 60 sizes are the same on every run.
    for (int frame = 0; frame < 60; ++frame) {
        const QSize size(std::uniform_int_distribution<int>(50, 1500)(random),
                         std::uniform_int_distribution<int>(50, 1000)(random));
        window->resize(window->size() - view->size() + size);
        // One short wait per size, then the probe's viewport must already match whatever size the
        // view has, which need not be the size requested.
        QTest::qWait(55);
        QCOMPARE(QSize(probe.viewWidth(), probe.viewHeight()), view->size());
    }
    checkState();
}

QTEST_MAIN(StormTest)
#include "StormTest.moc"

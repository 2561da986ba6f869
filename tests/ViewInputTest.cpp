/*
 * Drives a shown Window's GLWidget with synthetic mouse and wheel events, then checks the
 * selection, rubber band, drag and camera state through GLWidgetProbe. init builds a fresh 800 ×
 * 600 window before each test and cleanup deletes it, so each test starts from the start camera
 * with the two corners at the pixels below. pixelOf mirrors the view's projection so that events
 * can be aimed at world points after the camera moves. The two-button tests check how a second
 * press or release acts while a band or a drag is under way.
 */
#include "GLWidget.h"
#include "GLWidgetProbe.h"
#include "VectorCompare.h"
#include "ViewHelpers.h"
#include "Window.h"

#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(Vector3)

namespace {

// Where the corners project with the start camera in an 800 × 600 view.
const QPoint corner1Pixel(480, 380);
const QPoint corner2Pixel(334, 234);
// This box holds corner2Pixel (334, 234) but not corner1Pixel (480, 380), so a band across it
// selects index 1 alone.
const QRect aroundCorner2(QPoint(320, 220), QPoint(350, 250));

} // namespace

class ViewInputTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rayDirection_data();
    void rayDirection();
    void rubberBandFromEveryCorner_data();
    void rubberBandFromEveryCorner();
    void clickClearsAndClickOnMarkerKeeps();
    void farCornerIsTheLastMove();
    void selectInRectangleAddsAndAPointClears();
    void degenerateRectangleSelectsNothing_data();
    void degenerateRectangleSelectsNothing();
    void dragMovesInTheFacingPlane_data();
    void dragMovesInTheFacingPlane();
    void dragNormalFollowsTheDominantAxis_data();
    void dragNormalFollowsTheDominantAxis();
    void rightReleaseDuringRubberBandAppliesIt();
    void rightButtonDuringDrag_data();
    void rightButtonDuringDrag();
    void secondPressAnchorsTheBandAnew();
    void grabDuringBandKeepsTheBand();
    void bothButtonsOrbitThenDrag();
    void zeroHeightRaysAsOnePixel();
    void wheelRestGoesWithItsDirection_data();
    void wheelRestGoesWithItsDirection();

private:
    void press(Qt::MouseButton button, QPoint at) { QTest::mousePress(view, button, Qt::NoModifier, at); }
    void release(Qt::MouseButton button, QPoint at) { QTest::mouseRelease(view, button, Qt::NoModifier, at); }
    void move(QPoint at) { QTest::mouseMove(view, at); }
    // A left press, one move and a release at the far corner; the release is what applies the
    // rectangle.
    void band(QPoint from, QPoint to)
    {
        press(Qt::LeftButton, from);
        move(to);
        release(Qt::LeftButton, to);
    }
    // The selection lists corner indices, 0 for corner1 and 1 for corner2, in the order they were
    // added.
    std::vector<int> selection() const { return GLWidgetProbe(view).scene()->selection(); }
    // The pixel where the current camera shows a world point.
    QPoint pixelOf(Vector3 p) const
    {
        GLWidgetProbe probe(view);
        const Vector3 d = p - probe.eye();
        const float depth = d.dot(probe.viewDir());
        // Projection in reverse of rayDirection. At depth 1 the full height spans 0.82842714
        // units, so viewHeight / 0.82842714 pixels make one unit. Screen x follows right and
        // screen y runs against up, and rounding to the nearest pixel keeps a round trip within
        // one pixel.
        const float pixelsPerUnit = float(probe.viewHeight()) / 0.82842714f;
        return QPoint(probe.viewWidth() / 2 + int(std::lround(d.dot(probe.right()) / depth * pixelsPerUnit)),
                      probe.viewHeight() / 2 - int(std::lround(d.dot(probe.up()) / depth * pixelsPerUnit)));
    }

    Window *window = nullptr;
    GLWidget *view = nullptr;
};

void ViewInputTest::init()
{
    window = new Window;
    window->show();
    // Waiting for exposure lets the view reach its laid-out size before that size is checked.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    view = window->findChild<GLWidget *>();
    // The corner pixel constants and the rectangles in these tests assume exactly this size.
    QCOMPARE(view->size(), QSize(800, 600));
}

void ViewInputTest::cleanup()
{
    delete window;
}

void ViewInputTest::rayDirection_data()
{
    // Exact: 0.82842714f · 0.5 is 0.414213568, tan 22.5° in single precision;
    // float(-2/3) · 0.82842714f rounds to -0.552284777, float(1/600) · 0.82842714f
    // to 0.00138071191.
    QTest::addColumn<int>("width");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<Vector3>("expected");
    QTest::newRow("centre") << 800 << QPoint(400, 300) << Vector3(0, 0, 1);
    // (700 − 400) / 600 · 0.82842714 = 0.414213568. The sign is negative because screen right is
    // world −x for the start camera.
    QTest::newRow("right edge") << 800 << QPoint(700, 300) << Vector3(-0.414213568f, 0, 1);
    QTest::newRow("top edge") << 800 << QPoint(400, 0) << Vector3(0, 0.414213568f, 1);
    QTest::newRow("top left") << 800 << QPoint(0, 0) << Vector3(0.552284777f, 0.414213568f, 1);
    // With width 801, column 400 lies on the axis, and 401 is one pixel right, float(1/600) of the
    // height's span.
    QTest::newRow("odd width, central column") << 801 << QPoint(400, 300) << Vector3(0, 0, 1);
    QTest::newRow("odd width, next column") << 801 << QPoint(401, 300) << Vector3(-0.00138071191f, 0, 1);
}

void ViewInputTest::rayDirection()
{
    QFETCH(int, width);
    QFETCH(QPoint, pixel);
    QFETCH(Vector3, expected);
    // The height stays 600 in every row, so a one-pixel step is always float(1/600) of 0.82842714.
    GLWidgetProbe(view).setViewSize(width, 600);
    COMPARE_VECTOR_EXACT(view->rayDirection(pixel.x(), pixel.y()), expected);
}

void ViewInputTest::rubberBandFromEveryCorner_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<std::vector<int>>("selected");
    const QRect both(QPoint(300, 200), QPoint(500, 400));
    const QRect neither(QPoint(500, 100), QPoint(700, 200));
    // Each rectangle is replayed from all four corners, pressing at one and releasing at the
    // diagonally opposite one. A band dragged up or to the left must therefore select the same as
    // one dragged down and to the right.
    for (const auto &[name, rect, selected] :
         {std::tuple<const char *, QRect, std::vector<int>>{"corner2", aroundCorner2, {1}},
          {"both", both, {0, 1}},
          {"neither", neither, {}}}) {
        const QPoint corners[4] = {rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft()};
        for (int i = 0; i < 4; ++i)
            QTest::addRow("%s from corner %d", name, i) << QRect(corners[i], corners[(i + 2) % 4]) << selected;
    }
}

void ViewInputTest::rubberBandFromEveryCorner()
{
    QFETCH(QRect, rect);
    QFETCH(std::vector<int>, selected);
    // QRect normalises nothing here: topLeft is where the press lands.
    band(rect.topLeft(), rect.bottomRight());
    QCOMPARE(selection(), selected);
    QVERIFY(!GLWidgetProbe(view).rubberBandActive());
    // With both selected, the centroid sits at the origin, so the two corners lie opposite each
    // other about it.
    if (selected == std::vector<int>{0, 1})
        QVERIFY(near(GLWidgetProbe(view).scene()->selectionCentroid(), Vector3(0, 0, 0), 1e-6f));
}

void ViewInputTest::clickClearsAndClickOnMarkerKeeps()
{
    band(aroundCorner2.topLeft(), aroundCorner2.bottomRight());
    QCOMPARE(selection(), std::vector<int>{1});
    // A click on the selected marker keeps the selection and leaves no drag running. A click on
    // empty space at (600, 500) is a point-sized band, which clears the selection.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, corner2Pixel);
    QCOMPARE(selection(), std::vector<int>{1});
    QVERIFY(!GLWidgetProbe(view).scene()->isDragging());
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(600, 500));
    QCOMPARE(selection(), std::vector<int>{});
}

void ViewInputTest::selectInRectangleAddsAndAPointClears()
{
    band(aroundCorner2.topLeft(), aroundCorner2.bottomRight());
    QCOMPARE(selection(), std::vector<int>{1});
    // Called directly it adds to the selection; only its caller clears first.
    const QRect aroundCorner1(corner1Pixel - QPoint(10, 10), corner1Pixel + QPoint(10, 10));
    view->selectInRectangle(aroundCorner1.left(), aroundCorner1.top(), aroundCorner1.right(), aroundCorner1.bottom());
    // The newly enclosed corner is appended after the one already selected, hence {1, 0}.
    QCOMPARE(selection(), (std::vector<int>{1, 0}));
    // Two equal corners make no region: they clear the selection themselves.
    view->selectInRectangle(corner1Pixel.x(), corner1Pixel.y(), corner1Pixel.x(), corner1Pixel.y());
    QCOMPARE(selection(), std::vector<int>{});
}

void ViewInputTest::farCornerIsTheLastMove()
{
    press(Qt::LeftButton, aroundCorner2.topLeft());
    move(aroundCorner2.bottomRight());
    GLWidgetProbe probe(view);
    QVERIFY(probe.rubberBandActive());
    QCOMPARE(QPoint(probe.rubberBandStartX(), probe.rubberBandStartY()), aroundCorner2.topLeft());
    // Sent directly: the window system path would move the mouse there first.
    QMouseEvent elsewhere(QEvent::MouseButtonRelease, QPointF(700, 550), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
    // The rectangle runs from the anchor to the last move, not to the position this release
    // reports. A band to (700, 550) would also take in corner1Pixel (480, 380).
    QApplication::sendEvent(view, &elsewhere);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, aroundCorner2.bottomRight());
    QCOMPARE(selection(), std::vector<int>{1});
}

void ViewInputTest::degenerateRectangleSelectsNothing_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    // Lines straight through the projection of corner2, in both directions.
    QTest::newRow("vertical, down") << QPoint(334, 200) << QPoint(334, 260);
    QTest::newRow("vertical, up") << QPoint(334, 260) << QPoint(334, 200);
    QTest::newRow("horizontal, right") << QPoint(300, 234) << QPoint(360, 234);
    QTest::newRow("horizontal, left") << QPoint(360, 234) << QPoint(300, 234);
}

void ViewInputTest::degenerateRectangleSelectsNothing()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    // Selecting both corners first makes the check below show the line clearing the selection, not
    // merely finding nothing.
    band(QPoint(300, 200), QPoint(500, 400));
    QCOMPARE(selection(), (std::vector<int>{0, 1}));
    band(from, to);
    QCOMPARE(selection(), std::vector<int>{});
}

void ViewInputTest::dragMovesInTheFacingPlane_data()
{
    QTest::addColumn<float>("pitch");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<int>("corner");
    // Rows move the camera below the start pose and past the pole, so the drag plane and pixelOf
    // are tested at general angles. The last column picks corner1 (0) or corner2 (1).
    QTest::newRow("start, corner2") << 0.0f << 0.0f << 1;
    QTest::newRow("start, corner1") << 0.0f << 0.0f << 0;
    QTest::newRow("orbited, corner2") << 0.4f << 2.0f << 1;
    QTest::newRow("from below, corner1") << -1.1f << -0.7f << 0;
    QTest::newRow("over the pole, corner2") << 2.2f << 0.5f << 1;
}

void ViewInputTest::dragMovesInTheFacingPlane()
{
    QFETCH(float, pitch);
    QFETCH(float, yaw);
    QFETCH(int, corner);
    GLWidgetProbe probe(view);
    probe.setCamera(pitch, yaw, 10);
    MyDot &dot = corner == 0 ? probe.corner1() : probe.corner2();
    const MyDot &other = corner == 0 ? probe.corner2() : probe.corner1();
    const Vector3 otherBefore = other.location;
    const QPoint at = pixelOf(dot.location);
    // A 12-pixel band around the marker selects only it; the press below grabs it only because it
    // is selected.
    band(at - QPoint(6, 6), at + QPoint(6, 6));
    QCOMPARE(selection(), std::vector<int>{corner});

    press(Qt::LeftButton, at);
    QVERIFY(probe.scene()->isDragging());
    QVERIFY(!probe.rubberBandActive());
    // dragNormal is read after the press has set it, and heightBefore is the marker's offset along
    // that normal, which the drag must keep.
    const Vector3 normal = probe.scene()->dragNormal;
    const float heightBefore = normal.dot(dot.location);
    const QPoint target = at + QPoint(-40, 25);
    move(target);
    release(Qt::LeftButton, target);
    QVERIFY(!probe.scene()->isDragging());

    const Vector3 moved = dot.location;
    // It stays in the plane facing the camera and lies on the target's ray.
    QCOMPARE(normal.dot(moved) + 10.0f, heightBefore + 10.0f);
    const Vector3 ray = view->rayDirection(target.x(), target.y());
    // The target's ray meets the drag plane where eye + ray·t has the same normal component as the
    // moved marker.
    const float t = normal.dot(moved - probe.eye()) / normal.dot(ray);
    const Vector3 onRay = probe.eye() + ray * t;
    COMPARE_VECTOR(moved, onRay, 1e-4f);
    QVERIFY((pixelOf(moved) - target).manhattanLength() <= 1);
    // The other corner must not move by a single bit, and the centroid of the one-marker selection
    // follows the moved marker.
    QVERIFY(near(other.location, otherBefore, 0));
    QVERIFY(near(probe.scene()->selectionCentroid(), moved, 1e-5f));
}

void ViewInputTest::dragNormalFollowsTheDominantAxis_data()
{
    QTest::addColumn<float>("pitch");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<Vector3>("normal");
    // The expected normal is the world axis along which the view direction is largest: z at the
    // start, x from the side and y from above.
    QTest::newRow("start") << 0.0f << 0.0f << Vector3(0, 0, 1);
    QTest::newRow("from the side") << 0.0f << float(M_PI / 2 - 0.2) << Vector3(1, 0, 0);
    QTest::newRow("from above") << -1.3f << 0.3f << Vector3(0, 1, 0);
    // At these angles sin and cos round to the same float, so the largest
    // components are equal and each of them gets a 1.
    const float quarter = 0.785398185f;
    QTest::newRow("x and z tie") << 0.0f << quarter << Vector3(1, 0, 1);
    QTest::newRow("x and y tie") << quarter << float(M_PI / 2) << Vector3(1, 1, 0);
    QTest::newRow("three-way tie") << 0.615479708f << quarter << Vector3(1, 1, 1);
}

void ViewInputTest::dragNormalFollowsTheDominantAxis()
{
    QFETCH(float, pitch);
    QFETCH(float, yaw);
    QFETCH(Vector3, normal);
    GLWidgetProbe probe(view);
    probe.setCamera(pitch, yaw, 10);
    // The rows' ties must be real ties of the view direction.
    const Vector3 d = probe.viewDir();
    // Counts how many components reach the largest magnitude and compares that with the number of
    // 1s in the expected normal. A row whose tie is not exact in floats therefore fails here, not
    // in the view.
    const float largest = std::max(std::fabs(d.x), std::max(std::fabs(d.y), std::fabs(d.z)));
    QCOMPARE(int(std::fabs(d.x) == largest) + int(std::fabs(d.y) == largest) + int(std::fabs(d.z) == largest),
             int(normal.x + normal.y + normal.z));
    // A click on empty space with nothing selected still leaves dragNormal set from the current
    // camera.
    press(Qt::LeftButton, QPoint(10, 10));
    release(Qt::LeftButton, QPoint(10, 10));
    COMPARE_VECTOR_EXACT(probe.scene()->dragNormal, normal);
}

void ViewInputTest::rightReleaseDuringRubberBandAppliesIt()
{
    GLWidgetProbe probe(view);
    band(QPoint(300, 200), QPoint(500, 400));
    QCOMPARE(selection(), (std::vector<int>{0, 1}));
    // The right press comes while the left is up; the left press then starts a band at the same
    // point.
    press(Qt::RightButton, aroundCorner2.topLeft());
    press(Qt::LeftButton, aroundCorner2.topLeft());
    QVERIFY(probe.rubberBandActive());
    // Releasing the right button applies that point-sized band at once, clearing the selection.
    release(Qt::RightButton, aroundCorner2.topLeft());
    // The rectangle was a point: applying it cleared the selection.
    QVERIFY(!probe.rubberBandActive());
    QCOMPARE(selection(), std::vector<int>{});
    // Later moves and the left release find no band and change nothing.
    move(aroundCorner2.bottomRight());
    release(Qt::LeftButton, aroundCorner2.bottomRight());
    QCOMPARE(selection(), std::vector<int>{});
}

void ViewInputTest::rightButtonDuringDrag_data()
{
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<bool>("grabs");
    QTest::newRow("second press on the marker") << QPoint(0, 0) << true;
    QTest::newRow("second press beside it") << QPoint(0, 60) << false;
}

void ViewInputTest::rightButtonDuringDrag()
{
    QFETCH(QPoint, offset);
    QFETCH(bool, grabs);
    GLWidgetProbe probe(view);
    band(aroundCorner2.topLeft(), aroundCorner2.bottomRight());
    // Ten pixels right of corner2Pixel, where the dragged marker is shown after the move; an
    // offset of (0, 0) presses on it again.
    const QPoint marker = corner2Pixel + QPoint(10, 0);
    press(Qt::LeftButton, corner2Pixel);
    move(marker);
    const Vector3 afterDrag = probe.corner2().location;
    QVERIFY(afterDrag.x < 1.0f); // screen right is world -x at the start
    // Releasing the right button ends the drag; the left stays held.
    press(Qt::RightButton, marker);
    release(Qt::RightButton, marker);
    QVERIFY(!probe.scene()->isDragging());
    move(marker + QPoint(20, 20));
    // With the drag ended, a further move leaves the marker exactly where it was.
    COMPARE_VECTOR_EXACT(probe.corner2().location, afterDrag);
    // A press while the left is held runs the grab test anew where it lands.
    const QPoint second = marker + offset;
    press(Qt::RightButton, second);
    // On the marker, the press starts a new drag and no band. Sixty pixels below it, the press
    // starts a band anchored where it lands.
    QCOMPARE(probe.scene()->isDragging(), grabs);
    QCOMPARE(probe.rubberBandActive(), !grabs);
    if (!grabs)
        QCOMPARE(QPoint(probe.rubberBandStartX(), probe.rubberBandStartY()), second);
    move(second + QPoint(-15, 10));
    QCOMPARE(!same(probe.corner2().location, afterDrag), grabs);
    release(Qt::RightButton, second + QPoint(-15, 10));
    release(Qt::LeftButton, second + QPoint(-15, 10));
    QVERIFY(!probe.scene()->isDragging());
    QVERIFY(!probe.rubberBandActive());
}

void ViewInputTest::secondPressAnchorsTheBandAnew()
{
    GLWidgetProbe probe(view);
    press(Qt::LeftButton, QPoint(600, 100));
    move(QPoint(700, 200));
    QVERIFY(probe.rubberBandActive());
    // Nothing is selected, so the grab test fails and the band starts here.
    press(Qt::RightButton, QPoint(650, 150));
    QVERIFY(probe.rubberBandActive());
    QVERIFY(!probe.scene()->isDragging());
    QCOMPARE(QPoint(probe.rubberBandStartX(), probe.rubberBandStartY()), QPoint(650, 150));
    QCOMPARE(QPoint(probe.lastMouseX(), probe.lastMouseY()), QPoint(650, 150));
    // Releasing the right button applies the band, so the left release afterwards finds none.
    release(Qt::RightButton, QPoint(650, 150));
    QVERIFY(!probe.rubberBandActive());
    release(Qt::LeftButton, QPoint(650, 150));
}

void ViewInputTest::grabDuringBandKeepsTheBand()
{
    GLWidgetProbe probe(view);
    band(aroundCorner2.topLeft(), aroundCorner2.bottomRight());
    const QPoint anchor(560, 460);
    press(Qt::LeftButton, anchor);
    QVERIFY(probe.rubberBandActive());
    QVERIFY(!probe.scene()->isDragging());
    // The second press lands on the marker: a drag begins and the band stays.
    press(Qt::RightButton, corner2Pixel);
    QVERIFY(probe.scene()->isDragging());
    QVERIFY(probe.rubberBandActive());
    QCOMPARE(QPoint(probe.rubberBandStartX(), probe.rubberBandStartY()), anchor);
    const Vector3 before = probe.corner2().location;
    const QPoint target = corner2Pixel + QPoint(-10, 5);
    move(target);
    QVERIFY2(!same(probe.corner2().location, before), text(probe.corner2().location));
    QVERIFY(probe.rubberBandActive());
    // During the drag, moves still update the last mouse position, and the band stays open.
    QCOMPARE(QPoint(probe.lastMouseX(), probe.lastMouseY()), target);
    // The release ends the drag, then applies the rectangle from its anchor.
    release(Qt::RightButton, target);
    QVERIFY(!probe.scene()->isDragging());
    QVERIFY(!probe.rubberBandActive());
    release(Qt::LeftButton, target);
}

void ViewInputTest::bothButtonsOrbitThenDrag()
{
    GLWidgetProbe probe(view);
    band(aroundCorner2.topLeft(), aroundCorner2.bottomRight());
    press(Qt::LeftButton, corner2Pixel);
    press(Qt::RightButton, corner2Pixel);
    QVERIFY(probe.scene()->isDragging());
    const QPoint target = corner2Pixel + QPoint(10, 0);
    move(target);
    // With both buttons held, each move orbits the camera and drags the marker. From yaw 0, a
    // 10-pixel move right makes yaw −0.2; the added 1.0f keeps the comparison away from zero.
    QCOMPARE(probe.yaw() + 1.0f, 1.0f - 0.2f);
    // The drag used the camera that the orbit had just set.
    const Vector3 ray = view->rayDirection(target.x(), target.y());
    const Vector3 moved = probe.corner2().location;
    // The drag plane here is z = 1, facing the start camera through corner2, and t carries the
    // target's ray from the eye to that plane.
    const float t = (1.0f - probe.eye().z) / ray.z;
    const Vector3 onRay = probe.eye() + ray * t;
    COMPARE_VECTOR(moved, onRay, 1e-5f);
    QCOMPARE(QPoint(probe.lastMouseX(), probe.lastMouseY()), target);
}

void ViewInputTest::zeroHeightRaysAsOnePixel()
{
    // Dividing by a zero height made every ray NaN, and NaN planes reject
    // nothing: a band then selected every corner.
    GLWidgetProbe probe(view);
    for (const QPoint &pixel : {QPoint(0, 0), QPoint(400, 0), QPoint(799, 3)}) {
        // For each pixel, the ray at height 0 must equal, bit for bit, the ray at height 1.
        probe.setViewSize(800, 1);
        const Vector3 asOne = view->rayDirection(pixel.x(), pixel.y());
        probe.setViewSize(800, 0);
        const Vector3 atZero = view->rayDirection(pixel.x(), pixel.y());
        QVERIFY2(finite(atZero), text(atZero));
        QVERIFY2(near(atZero, asOne, 0), text(atZero) + " != " + text(asOne));
    }
    // One pixel of height spans the whole field: two rows down reach 59°
    // below the centre, which holds corner1 and not corner2 above it.
    press(Qt::LeftButton, QPoint(300, 0));
    move(QPoint(500, 2));
    release(Qt::LeftButton, QPoint(500, 2));
    QCOMPARE(selection(), std::vector<int>{0});
}

void ViewInputTest::wheelRestGoesWithItsDirection_data()
{
    // The zoom steps expected, in order: +1 one notch in, -1 one notch out.
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<int>>("steps");
    const QList<int> sevenEighths{15, 15, 15, 15, 15, 15, 15};
    QTest::newRow("a notch") << QList<int>{120} << QList<int>{1};
    QTest::newRow("a notch back") << QList<int>{-120} << QList<int>{-1};
    QTest::newRow("eight eighths") << sevenEighths + QList<int>{15} << QList<int>{1};
    QTest::newRow("seven eighths") << sevenEighths << QList<int>{};
    QTest::newRow("halves") << QList<int>{60, 60, 60} << QList<int>{1};
    QTest::newRow("thirds back") << QList<int>{-40, -40, -40, -40} << QList<int>{-1};
    // Each event adds its delta to the rest, and every full 120 gives a step, with the remainder
    // kept: 100 then 260 makes 360, which is three steps.
    QTest::newRow("three notches in one event") << QList<int>{100, 260} << QList<int>{1, 1, 1};
    // On a change of sign the old rest is dropped and the new delta starts a fresh one: −60 is
    // lost when 120 arrives, so two steps in follow.
    QTest::newRow("a half back, then two notches") << QList<int>{-60, 120, 120} << QList<int>{1, 1};
    QTest::newRow("seven eighths, then a notch back") << sevenEighths + QList<int>{-120} << QList<int>{-1};
    // What the turn brings is kept: it starts the new direction's rest.
    QTest::newRow("a part back, then its rest") << QList<int>{100, -100, -20} << QList<int>{-1};
    // −200 gives one step out and leaves −80; −40 brings that to −120, a second step.
    QTest::newRow("more than a notch back") << QList<int>{90, -200, -40} << QList<int>{-1, -1};
    QTest::newRow("a notch in, a rest out") << QList<int>{-100, 130, -100} << QList<int>{1};
    // A zero, as a touchpad's scroll end sends, is no turn.
    QTest::newRow("halves around a zero") << QList<int>{60, 0, 60} << QList<int>{1};
}

void ViewInputTest::wheelRestGoesWithItsDirection()
{
    QFETCH(QList<int>, deltas);
    QFETCH(QList<int>, steps);
    // Each step in multiplies the start distance of 10 by 0.8f, and each step out divides by it,
    // in order. The exact comparison needs the view to round the same way, one operation per step.
    float expected = 10.0f;
    for (int step : steps)
        expected = step > 0 ? expected * 0.8f : expected / 0.8f;
    GLWidgetProbe probe(view);
    for (int delta : deltas)
        sendWheel(view, delta);
    COMPARE_FLOAT_EXACT(probe.distance(), expected);
}

QTEST_MAIN(ViewInputTest)
#include "ViewInputTest.moc"

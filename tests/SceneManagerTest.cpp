/*
 * Tests SceneManager's selection, centroid, grab and drag, plus the free functions
 * distanceToLineSquared and intersectRayPlane and MyDot's moveBy and isInside. Each test builds a
 * Scene, which keeps its dots in a deque and registers their addresses with a manager, then
 * selects with a Points region, which matches exact coordinates, or with Everything, which matches
 * every dot. Drag tests set dragNormal, call tryGrab with an eye and a ray, and then call dragTo
 * and stopDrag in that order. Most results are compared exactly, so float rounding inside the
 * manager is part of what is checked.
 */
#include "Flats.h"
#include "MyDot.h"
#include "SceneManager.h"
#include "VectorCompare.h"

#include <QtTest>

#include <cmath>
#include <deque>

// Lets Vector3 be a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(Vector3)

namespace {

// A region that holds exactly the listed points.
class Points : public Region
{
public:
    explicit Points(std::vector<Vector3> points) : points(std::move(points)) {}
    QString name() const override { return "points"; }
    Vector3 referencePoint() const override { return Vector3(0, 0, 0); }
    // Compares each component with ==, so a dot that has drifted by a rounding step no longer
    // matches.
    bool contains(const Vector3 &p) const override
    {
        for (const Vector3 &q : points) {
            if (q.x == p.x && q.y == p.y && q.z == p.z)
                return true;
        }
        return false;
    }

private:
    std::vector<Vector3> points;
};

class Everything : public Points
{
public:
    Everything() : Points({}) {}
    // Matches any point, so select(all) picks up every registered dot.
    bool contains(const Vector3 &) const override { return true; }
};

struct Scene
{
    // A deque keeps references to existing elements valid as emplace_back grows it, so the
    // addresses handed to manager stay good. The manager is declared after dots, so it is
    // destroyed first.
    explicit Scene(std::vector<Vector3> positions)
    {
        for (const Vector3 &p : positions)
            dots.emplace_back(p);
        for (MyDot &dot : dots)
            manager.addEntity(&dot);
    }
    std::deque<MyDot> dots;
    SceneManager manager;
};

} // namespace

using Positions = std::vector<Vector3>;
Q_DECLARE_METATYPE(Positions)
Q_DECLARE_METATYPE(std::vector<int>)

class SceneManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void selectAndCentroid_data();
    void selectAndCentroid();
    void selectionAccumulates();
    void clearSelectionKeepsCentroidAndDrag();
    void tryGrab_data();
    void tryGrab();
    void tryGrabNeedsASelection();
    void dragToFollowsTheRay();
    void dragNeedsAGrab();
    void dragSkipsNonFiniteSteps();
    void dragSkipsAStepThatOverflows();
    void dragReach_data();
    void dragReach();
    void moveSelectionWithNothingSelected();
    void distanceToLine_data();
    void distanceToLine();
    void intersect_data();
    void intersect();
    void dotFollowsItsRegion();
};

void SceneManagerTest::selectAndCentroid_data()
{
    QTest::addColumn<Positions>("positions");
    QTest::addColumn<Positions>("centroids");
    // Each row gives the centroid after each dot is added in turn: the two corners give (-1, -1,
    // -1) and then their mean, (0, 0, 0).
    QTest::newRow("the two corners") << Positions{{-1, -1, -1}, {1, 1, 1}} << Positions{{-1, -1, -1}, {0, 0, 0}};
    QTest::newRow("three points") << Positions{{0, 0, 0}, {3, 0, 0}, {0, 3, 0}}
                                  << Positions{{0, 0, 0}, {1.5f, 0, 0}, {1, 1, 0}};
    // Each step rounds s = c·k, s + p and s / (k + 1) to single precision.
    // Kept in double, or divided through the reciprocal of 3, the last step
    // would give (0.300000012, 0.433333337, 1.20000005).
    QTest::newRow("rounded at every step")
        << Positions{{0.1f, 0.1f, 0.1f}, {0.1f, 0.2f, 0.5f}, {0.7f, 1, 3}}
        << Positions{{0.1f, 0.1f, 0.1f}, {0.1f, 0.150000006f, 0.300000012f}, {0.299999982f, 0.433333308f, 1.19999993f}};
}

void SceneManagerTest::selectAndCentroid()
{
    QFETCH(Positions, positions);
    QFETCH(Positions, centroids);
    Scene scene(positions);
    scene.manager.moveSelection(Vector3(7, 7, 7)); // a stale centroid must not leak in
    std::vector<int> expected;
    // Selects one more dot on each pass; selection() must list the indices in the order they were
    // selected.
    for (std::size_t i = 0; i < positions.size(); ++i) {
        Points only({positions[i]});
        scene.manager.select(only);
        expected.push_back(int(i));
        QCOMPARE(scene.manager.selection(), expected);
        COMPARE_VECTOR_EXACT(scene.manager.selectionCentroid(), centroids[i]);
    }
    // The same region again adds nothing and keeps the centroid.
    Everything all;
    // Every dot is already selected, so no index appears twice.
    scene.manager.select(all);
    QCOMPARE(scene.manager.selection(), expected);
    COMPARE_VECTOR_EXACT(scene.manager.selectionCentroid(), centroids.back());
}

void SceneManagerTest::selectionAccumulates()
{
    Scene scene({{0, 0, 0}, {3, 0, 0}, {0, 3, 0}});
    Points first({{3, 0, 0}});
    scene.manager.select(first);
    // Selecting the same region twice leaves one entry, {1}.
    scene.manager.select(first);
    QCOMPARE(scene.manager.selection(), std::vector<int>{1});
    Points second({{0, 3, 0}, {0, 0, 0}});
    scene.manager.select(second);
    // The new indices follow the scene's dot order (0, then 2), not the order the region lists
    // them. The centroid of (3, 0, 0), (0, 0, 0) and (0, 3, 0) is (1, 1, 0).
    QCOMPARE(scene.manager.selection(), (std::vector<int>{1, 0, 2}));
    COMPARE_VECTOR_EXACT(scene.manager.selectionCentroid(), Vector3(1, 1, 0));
    scene.manager.clearSelection();
    QVERIFY(scene.manager.selection().empty());
    scene.manager.select(second);
    QCOMPARE(scene.manager.selection(), (std::vector<int>{0, 2}));
    // Built only from the fresh selection: the mean of (0, 0, 0) and (0, 3, 0).
    COMPARE_VECTOR_EXACT(scene.manager.selectionCentroid(), Vector3(0, 1.5f, 0));
}

void SceneManagerTest::clearSelectionKeepsCentroidAndDrag()
{
    Scene scene({{0, 0, 0}, {2, 4, 6}});
    Points second({{2, 4, 6}});
    scene.manager.select(second);
    scene.manager.dragNormal = Vector3(0, 0, 1);
    const Vector3 eye(0, 0, -10);
    // From (0, 0, -10), the direction (2, 4, 16) reaches (2, 4, 6) at t = 1, which is exactly on
    // the centroid.
    QVERIFY(scene.manager.tryGrab(eye, Vector3(2, 4, 16)));
    scene.manager.clearSelection();
    QVERIFY(scene.manager.selection().empty());
    COMPARE_VECTOR_EXACT(scene.manager.selectionCentroid(), Vector3(2, 4, 6));
    QVERIFY(scene.manager.isDragging());
    // Still dragging, with nothing selected: only the centroid follows the ray.
    scene.manager.dragTo(eye, Vector3(0, 0, 1));
    // The drag plane is z = 6 through the grabbed centroid, and the ray along +z from the eye
    // meets it at (0, 0, 6).
    COMPARE_VECTOR_EXACT(scene.manager.selectionCentroid(), Vector3(0, 0, 6));
    COMPARE_VECTOR_EXACT(scene.dots[1].location, Vector3(2, 4, 6));
    COMPARE_VECTOR_EXACT(scene.dots[0].location, Vector3(0, 0, 0));
}

void SceneManagerTest::tryGrab_data()
{
    QTest::addColumn<Vector3>("centroid");
    QTest::addColumn<Vector3>("direction");
    QTest::addColumn<bool>("grabs");
    // With the centroid 10 away, its squared distance from the ray is about 0.0361 here and about
    // 0.0441 on the next row, either side of the threshold 0.04.
    QTest::newRow("just inside the cone") << Vector3(0, 0, 10) << Vector3(0.019f, 0, 1) << true;
    QTest::newRow("just outside the cone") << Vector3(0, 0, 10) << Vector3(0.021f, 0, 1) << false;
    // dl is 0.0399999991, the float just below the threshold 0.04. With 0.0004
    // held as a float (0.000399999990) the threshold would be 0.0399999991
    // itself, and the strict test would fail.
    QTest::newRow("on the cone's edge") << Vector3(0, 0, 10) << Vector3(0.0200040005f, 0, 1) << true;
    // The centroid lies on the ray's line, so it is grabbed even though it sits behind the eye.
    QTest::newRow("behind the eye") << Vector3(0, 0, -10) << Vector3(0, 0, 1) << true;
    QTest::newRow("zero direction") << Vector3(0, 0, 10) << Vector3(0, 0, 0) << false;
    QTest::newRow("centroid at the eye") << Vector3(0, 0, 0) << Vector3(0, 0, 1) << false;
}

void SceneManagerTest::tryGrab()
{
    QFETCH(Vector3, centroid);
    QFETCH(Vector3, direction);
    QFETCH(bool, grabs);
    // A single dot, so after select(all) the centroid is that dot's position.
    Scene scene({centroid});
    Everything all;
    scene.manager.select(all);
    QCOMPARE(scene.manager.tryGrab(Vector3(0, 0, 0), direction), grabs);
    QCOMPARE(scene.manager.isDragging(), grabs);
}

void SceneManagerTest::tryGrabNeedsASelection()
{
    Scene scene({{0, 0, 10}});
    Everything all;
    scene.manager.select(all);
    QVERIFY(scene.manager.tryGrab(Vector3(0, 0, 0), Vector3(0, 0, 1)));
    scene.manager.clearSelection();
    QVERIFY(!scene.manager.tryGrab(Vector3(0, 0, 0), Vector3(0, 0, 1)));
    QVERIFY(!scene.manager.isDragging());
    // stopDrag with no drag under way leaves isDragging false.
    scene.manager.stopDrag();
    QVERIFY(!scene.manager.isDragging());
}

void SceneManagerTest::dragToFollowsTheRay()
{
    Scene scene({{0, 0, 0}, {5, 5, 5}});
    Points origin({{0, 0, 0}});
    scene.manager.select(origin);
    scene.manager.dragNormal = Vector3(0, 0, 1);
    QVERIFY(scene.manager.tryGrab(Vector3(0, 0, -10), Vector3(0, 0, 1)));
    // The ray (0.1, 0, 1) from (0, 0, -10) meets z = 0 at t = 10, at (1, 0, 0). The offset (1, 0,
    // 0) moves only the selected dot.
    scene.manager.dragTo(Vector3(0, 0, -10), Vector3(0.1f, 0, 1));
    COMPARE_VECTOR_EXACT(scene.dots[0].location, Vector3(1, 0, 0));
    COMPARE_VECTOR_EXACT(scene.manager.selectionCentroid(), Vector3(1, 0, 0));
    COMPARE_VECTOR_EXACT(scene.dots[1].location, Vector3(5, 5, 5));
    // After stopDrag the same ray moves nothing.
    scene.manager.stopDrag();
    scene.manager.dragTo(Vector3(0, 0, -10), Vector3(-0.3f, 0, 1));
    COMPARE_VECTOR_EXACT(scene.dots[0].location, Vector3(1, 0, 0));
}

void SceneManagerTest::dragNeedsAGrab()
{
    Scene scene({{0, 0, 0}});
    Everything all;
    scene.manager.select(all);
    scene.manager.dragNormal = Vector3(0, 0, 1);
    // No tryGrab has come first, so dragTo moves neither the dot nor the centroid.
    scene.manager.dragTo(Vector3(0, 0, -10), Vector3(0.1f, 0, 1));
    COMPARE_VECTOR_EXACT(scene.dots[0].location, Vector3(0, 0, 0));
    COMPARE_VECTOR_EXACT(scene.manager.selectionCentroid(), Vector3(0, 0, 0));
}

void SceneManagerTest::dragSkipsNonFiniteSteps()
{
    Scene scene({{0, 0, 0}, {2, 0, 0}});
    Everything all;
    scene.manager.select(all);
    scene.manager.dragNormal = Vector3(0, 0, 1);
    const Vector3 eye(0, 0, -10);
    // This ray meets z = 0 at (1, 0, 0), the centroid of the two dots.
    QVERIFY(scene.manager.tryGrab(eye, Vector3(1, 0, 10)));
    // Nearly parallel to the plane: the hit lies beyond the float range.
    scene.manager.dragTo(eye, Vector3(1, 0, 1e-38f));
    // Finite but far past the far plane: an offset of 1e31 would round the
    // corners' spread of 2 away, and the way back would collapse the box.
    scene.manager.dragTo(eye, Vector3(1, 0, 1e-30f));
    // Seen through the eye from behind: the plane is met at t < 0.
    scene.manager.dragTo(eye, Vector3(1, 0, -10));
    // Brings the hit back to the grab point. Had any earlier step been applied, the round trip
    // would show in exact comparisons.
    scene.manager.dragTo(eye, Vector3(1, 0, 10));
    // Exactly where they were, so a collapsed box cannot pass.
    QVERIFY2(near(scene.dots[0].location, Vector3(0, 0, 0), 0), text(scene.dots[0].location));
    QVERIFY2(near(scene.dots[1].location, Vector3(2, 0, 0), 0), text(scene.dots[1].location));
    QVERIFY(near(scene.manager.selectionCentroid(), Vector3(1, 0, 0), 0));
}

void SceneManagerTest::dragSkipsAStepThatOverflows()
{
    // Points near the float limit, their centroid at the origin, and a drag
    // plane x = 0 that runs through the eye: the hit is the eye itself, well
    // within reach, and the step from the centroid to it, 3e38 along z,
    // would take the first point to infinity.
    const float far = 3e38f;
    Scene scene({{0, 0, far}, {0, 0, -far}});
    Everything all;
    scene.manager.select(all);
    COMPARE_VECTOR_EXACT(scene.manager.selectionCentroid(), Vector3(0, 0, 0));
    // The plane x = 0 through the centroid also holds the eye.
    scene.manager.dragNormal = Vector3(1, 0, 0);
    const Vector3 eye(0, 0, far);
    // The ray points from the eye straight at the centroid at the origin.
    QVERIFY(scene.manager.tryGrab(eye, Vector3(0, 0, -1)));
    scene.manager.dragTo(eye, Vector3(1, 0, -1));
    // Refused whole: no point moves, the second (which would stay finite)
    // included.
    COMPARE_VECTOR_EXACT(scene.dots[0].location, Vector3(0, 0, far));
    COMPARE_VECTOR_EXACT(scene.dots[1].location, Vector3(0, 0, -far));
    COMPARE_VECTOR_EXACT(scene.manager.selectionCentroid(), Vector3(0, 0, 0));
}

void SceneManagerTest::dragReach_data()
{
    QTest::addColumn<Vector3>("direction");
    QTest::addColumn<bool>("moves");
    // Eye (0, 0, -10), plane z = 0: the hit is direction · 10 / direction.z.
    QTest::newRow("near the far plane") << Vector3(9.9f, 0, 1) << true;
    QTest::newRow("just past the far plane") << Vector3(10, 0, 1) << false;
    // The ray meets z = 0 at t = -10, behind the eye.
    QTest::newRow("behind the eye") << Vector3(0.5f, 0, -1) << false;
}

void SceneManagerTest::dragReach()
{
    QFETCH(Vector3, direction);
    QFETCH(bool, moves);
    Scene scene({{0, 0, 0}, {2, 0, 0}});
    Everything all;
    scene.manager.select(all);
    scene.manager.dragNormal = Vector3(0, 0, 1);
    const Vector3 eye(0, 0, -10);
    QVERIFY(scene.manager.tryGrab(eye, Vector3(1, 0, 10)));
    scene.manager.dragTo(eye, direction);
    // Compared exactly against the grab centroid, so any applied step counts as a move.
    const bool moved = !near(scene.manager.selectionCentroid(), Vector3(1, 0, 0), 0);
    QCOMPARE(moved, moves);
    // Out and back within reach keeps the spread to float rounding.
    scene.manager.dragTo(eye, Vector3(1, 0, 10));
    // A round trip of about 99 units may round each coordinate, so the spread is held to within
    // 1e-5 rather than exactly.
    QVERIFY2(near(scene.dots[1].location - scene.dots[0].location, Vector3(2, 0, 0), 1e-5f),
             text(scene.dots[1].location - scene.dots[0].location));
}

void SceneManagerTest::moveSelectionWithNothingSelected()
{
    Scene scene({{1, 2, 3}});
    scene.manager.moveSelection(Vector3(1, 1, 1));
    COMPARE_VECTOR_EXACT(scene.dots[0].location, Vector3(1, 2, 3));
    // No dot moves, yet the centroid ends at (1, 1, 1).
    COMPARE_VECTOR_EXACT(scene.manager.selectionCentroid(), Vector3(1, 1, 1));
}

void SceneManagerTest::distanceToLine_data()
{
    QTest::addColumn<Vector3>("point");
    QTest::addColumn<Vector3>("direction");
    QTest::addColumn<float>("expected");
    // The result is the squared distance from the line through the origin: (3, 4, 0) off the x
    // axis gives 4² = 16.
    QTest::newRow("off the x axis") << Vector3(3, 4, 0) << Vector3(2, 0, 0) << 16.0f;
    // A zero direction gives the squared length of the point: 1 + 4 + 9 = 14.
    QTest::newRow("zero direction") << Vector3(1, 2, 3) << Vector3(0, 0, 0) << 14.0f;
    // The line runs both ways, so a point behind the origin is still 1 away.
    QTest::newRow("behind the origin") << Vector3(-5, 1, 0) << Vector3(1, 0, 0) << 1.0f;
    QTest::newRow("on the line") << Vector3(2, 2, 2) << Vector3(1, 1, 1) << 0.0f;
}

void SceneManagerTest::distanceToLine()
{
    QFETCH(Vector3, point);
    QFETCH(Vector3, direction);
    QFETCH(float, expected);
    COMPARE_FLOAT_EXACT(distanceToLineSquared(point, direction), expected);
}

void SceneManagerTest::intersect_data()
{
    QTest::addColumn<Vector3>("direction");
    QTest::addColumn<Vector3>("expected");
    // The plane z = 5 is met from the origin at t = 5, at (5, 0, 5).
    QTest::newRow("oblique") << Vector3(1, 0, 1) << Vector3(5, 0, 5);
    // No hit exists, so the plane's own point (0, 0, 5) comes back; the same holds for the plane
    // behind on the next row.
    QTest::newRow("parallel gives the plane's point") << Vector3(1, 0, 0) << Vector3(0, 0, 5);
    QTest::newRow("plane behind") << Vector3(0, 0, -1) << Vector3(0, 0, 5);
}

void SceneManagerTest::intersect()
{
    QFETCH(Vector3, direction);
    QFETCH(Vector3, expected);
    COMPARE_VECTOR_EXACT(intersectRayPlane(Plane(Vector3(0, 0, 5), Vector3(0, 0, 1)), direction), expected);
}

void SceneManagerTest::dotFollowsItsRegion()
{
    MyDot dot(Vector3(1, 1, 1));
    Points region({{2, 1, 1}});
    QVERIFY(!dot.isInside(region));
    dot.moveBy(Vector3(1, 0, 0));
    // moveBy shifts the dot onto the region's only point, so the exact match in contains now
    // succeeds.
    QVERIFY(dot.isInside(region));
    COMPARE_VECTOR_EXACT(dot.position(), Vector3(2, 1, 1));
}

QTEST_APPLESS_MAIN(SceneManagerTest)
#include "SceneManagerTest.moc"

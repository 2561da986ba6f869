/*
 * Tests Flats as a pyramid given by an apex and four edge directions. It checks points inside,
 * outside, on a face and at the apex itself. Each case is repeated with the edges in reverse
 * order, and for the tilted pyramid from a rotated starting edge, so the answer must not depend on
 * winding or starting corner. A last test pins the reference point and the name.
 */
#include "Flats.h"

#include <QtTest>

Q_DECLARE_METATYPE(Vector3)

namespace {

const Vector3 eye(0, 0, 5);
// From the eye at z = 5, each direction reaches (±1, ±1, 0) after one step, so the cross-section
// at z = 0 is the square [-1, 1]².
const Vector3 d0(-1, -1, -5), d1(1, -1, -5), d2(1, 1, -5), d3(-1, 1, -5);

} // namespace

class FlatsTest : public QObject
{
    Q_OBJECT

private slots:
    void workedExample_data();
    void workedExample();
    void tiltedPyramid_data();
    void tiltedPyramid();
    void fixedAnswers();
};

void FlatsTest::workedExample_data()
{
    QTest::addColumn<Vector3>("point");
    QTest::addColumn<bool>("inside");
    QTest::newRow("origin") << Vector3(0, 0, 0) << true;
    QTest::newRow("off centre") << Vector3(0.5f, 0.5f, 0) << true;
    QTest::newRow("far ahead") << Vector3(0, 0, -100) << true;
    // (0, 1, 0) lies on the face through d2 and d3; points on a face count as inside.
    QTest::newRow("on the third plane") << Vector3(0, 1, 0) << true;
    // The apex lies on every plane, so it is inside too.
    QTest::newRow("the eye itself") << eye << true;
    QTest::newRow("above") << Vector3(0, 2, 0) << false;
    QTest::newRow("just right of it") << Vector3(1.01f, 0, 0) << false;
    // z = 6 is past the apex, opposite to where the rays point.
    QTest::newRow("behind the eye") << Vector3(0, 0, 6) << false;
}

void FlatsTest::workedExample()
{
    QFETCH(Vector3, point);
    QFETCH(bool, inside);
    // Either sense of rotation gives the same pyramid.
    QCOMPARE(Flats(eye, d0, d1, d2, d3).contains(point), inside);
    QCOMPARE(Flats(eye, d3, d2, d1, d0).contains(point), inside);
}

void FlatsTest::tiltedPyramid_data()
{
    QTest::addColumn<Vector3>("point");
    QTest::addColumn<bool>("inside");
    // The four directions sum to (0.4, 0.2, 4), so this point lies three steps down the pyramid's
    // middle.
    QTest::newRow("along the sum of the rays") << Vector3(1, 2, 3) + Vector3(0.4f, 0.2f, 4) * 3 << true;
    QTest::newRow("behind the apex") << Vector3(1, 2, 3) - Vector3(0.4f, 0.2f, 4) * 3 << false;
    QTest::newRow("beside it") << Vector3(1, 2, 3) + Vector3(5, 0.2f, 4) << false;
}

void FlatsTest::tiltedPyramid()
{
    QFETCH(Vector3, point);
    QFETCH(bool, inside);
    const Vector3 apex(1, 2, 3);
    const Vector3 a(0, 0, 1), b(0.2f, 0, 1), c(0.2f, 0.1f, 1), d(0, 0.1f, 1);
    QCOMPARE(Flats(apex, a, b, c, d).contains(point), inside);
    QCOMPARE(Flats(apex, d, c, b, a).contains(point), inside);
    // Starting from c rotates the edge order without reversing it.
    QCOMPARE(Flats(apex, c, d, a, b).contains(point), inside);
}

void FlatsTest::fixedAnswers()
{
    const Flats region(eye, d0, d1, d2, d3);
    const Vector3 reference = region.referencePoint();
    QCOMPARE(reference.x, 0.0f);
    QCOMPARE(reference.y, 0.0f);
    QCOMPARE(reference.z, 0.0f);
    QCOMPARE(region.name(), QString::fromUtf8("Выпуклая область"));
}

QTEST_APPLESS_MAIN(FlatsTest)
#include "FlatsTest.moc"

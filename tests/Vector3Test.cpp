/*
 * Checks Vector3 arithmetic, cross and dot products, normalisation and squared distance bit for
 * bit with the exact macros from VectorCompare.h. Each row pins one rounding behaviour, such as
 * dividing rather than multiplying by a reciprocal, or summing products in double before one final
 * rounding. The data-driven slots pair a _data function, which adds QTest columns and rows, with a
 * test that fetches them by name. The last test checks that the three components can be read
 * through &v.x as an array of three floats.
 */
#include "Vector3.h"
#include "VectorCompare.h"

#include <QtTest>

// Lets Vector3 serve as a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(Vector3)

class Vector3Test : public QObject
{
    Q_OBJECT

private slots:
    void componentwise();
    void divisionIsNotByReciprocal();
    void cross_data();
    void cross();
    void normalize_data();
    void normalize();
    void normalizedLeavesSource();
    void scalars_data();
    void scalars();
    void layoutIsThreeConsecutiveFloats();
};

// Every input and result here is exactly representable, so the exact comparisons hold whatever the
// rounding mode.
void Vector3Test::componentwise()
{
    COMPARE_VECTOR_EXACT(Vector3(1, 2, 3) - Vector3(0.5f, 0.5f, 0.5f), Vector3(0.5f, 1.5f, 2.5f));
    COMPARE_VECTOR_EXACT(Vector3(1, 2, 3) + Vector3(-1, 0.5f, 4), Vector3(0, 2.5f, 7));
    COMPARE_VECTOR_EXACT(Vector3(1, -2, 3) * -1.0f, Vector3(-1, 2, -3));
    COMPARE_VECTOR_EXACT(Vector3(-1.0f), Vector3(-1, -1, -1));
    Vector3 v(1, 2, 3);
    v += Vector3(1, 1, 1);
    COMPARE_VECTOR_EXACT(v, Vector3(2, 3, 4));
    v.set(7, 8, 9);
    COMPARE_VECTOR_EXACT(v, Vector3(7, 8, 9));
    // Division by zero follows IEEE rules component by component: 1/0 gives +inf, -1/0 gives -inf
    // and 0/0 gives NaN.
    const Vector3 inf = Vector3(1, -1, 0) / 0.0f;
    QVERIFY(std::isinf(inf.x) && inf.x > 0);
    QVERIFY(std::isinf(inf.y) && inf.y < 0);
    QVERIFY(std::isnan(inf.z));
}

void Vector3Test::divisionIsNotByReciprocal()
{
    // 3 · float(1/7) rounds to 0.428571463, the true quotient to 0.428571433;
    // 6 · float(1/7) to 0.857142925, 6 / 7 to 0.857142866.
    const Vector3 q = Vector3(3, 6, 7) / 7.0f;
    COMPARE_FLOAT_EXACT(q.x, 0.428571433f);
    COMPARE_FLOAT_EXACT(q.y, 0.857142866f);
    COMPARE_FLOAT_EXACT(q.z, 1.0f);
}

void Vector3Test::cross_data()
{
    QTest::addColumn<Vector3>("a");
    QTest::addColumn<Vector3>("b");
    QTest::addColumn<Vector3>("expected");
    // The first two rows fix the sign convention, since swapping the arguments flips the result.
    // In the last row x comes out as 4097·4097 − 4096·4098 = 16785409 − 16785408 = 1, and 16785409
    // is not a float.
    QTest::newRow("x, y is -z") << Vector3(1, 0, 0) << Vector3(0, 1, 0) << Vector3(0, 0, -1);
    QTest::newRow("y, x is +z") << Vector3(0, 1, 0) << Vector3(1, 0, 0) << Vector3(0, 0, 1);
    QTest::newRow("a, a is zero") << Vector3(2, -3, 5) << Vector3(2, -3, 5) << Vector3(0, 0, 0);
    // Rounding each product to single precision would give 0 here.
    QTest::newRow("products kept in double") << Vector3(0, 4096, 4097) << Vector3(0, 4097, 4098)
                                             << Vector3(1, 0, 0);
}

// The global qualifier is needed because the slot is itself named cross and would hide the free
// function.
void Vector3Test::cross()
{
    QFETCH(Vector3, a);
    QFETCH(Vector3, b);
    QFETCH(Vector3, expected);
    COMPARE_VECTOR_EXACT(::cross(a, b), expected);
}

void Vector3Test::normalize_data()
{
    QTest::addColumn<Vector3>("v");
    QTest::addColumn<Vector3>("expected");
    // A zero vector normalises to the unit x axis instead of dividing by a zero length.
    QTest::newRow("zero") << Vector3(0, 0, 0) << Vector3(1, 0, 0);
    // The squared length, 3e-46, rounds to zero as a float, so it falls into the same zero case.
    QTest::newRow("squared length underflows") << Vector3(1e-23f, 1e-23f, 1e-23f) << Vector3(1, 0, 0);
    QTest::newRow("3, 0, 4") << Vector3(3, 0, 4) << Vector3(0.6f, 0, 0.8f);
    QTest::newRow("already unit") << Vector3(0, -1, 0) << Vector3(0, -1, 0);
    // Length 5.19615221: multiplying by its reciprocal gives 0.577350259, and
    // dividing by the unrounded root 5.196152422... gives 0.577350259 too.
    QTest::newRow("divided by the rounded length") << Vector3(3, 3, 3)
                                                   << Vector3(0.577350318f, 0.577350318f, 0.577350318f);
    // 4097² + 59² is 16788890; in single precision 4097² rounds to 16785408
    // and the sum to 16788888, whose root 4097.42432 would make x 0.999896467.
    QTest::newRow("squared length rounded once") << Vector3(4097, 59, 0) << Vector3(0.999896348f, 0.0143992882f, 0);
}

void Vector3Test::normalize()
{
    QFETCH(Vector3, v);
    QFETCH(Vector3, expected);
    // The fetched row is a copy, so normalize works in place on it and leaves the table unchanged.
    v.normalize();
    COMPARE_VECTOR_EXACT(v, expected);
}

// normalized() returns a new vector and leaves its const source alone. A NaN component spreads to
// all three, so NaN input is not caught by the zero-length case.
void Vector3Test::normalizedLeavesSource()
{
    const Vector3 zero(0, 0, 0);
    COMPARE_VECTOR_EXACT(zero.normalized(), Vector3(1, 0, 0));
    COMPARE_VECTOR_EXACT(zero, Vector3(0, 0, 0));
    Vector3 nan(std::nanf(""), 0, 0);
    nan.normalize();
    QVERIFY(std::isnan(nan.x) && std::isnan(nan.y) && std::isnan(nan.z));
}

void Vector3Test::scalars_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Vector3>("a");
    QTest::addColumn<Vector3>("b");
    QTest::addColumn<float>("expected");
    QTest::newRow("dot of perpendicular") << "dot" << Vector3(1, 2, 0) << Vector3(-2, 1, 7) << 0.0f;
    QTest::newRow("dot with itself") << "dot" << Vector3(1, 2, 3) << Vector3(1, 2, 3) << 14.0f;
    // In single precision 1e8 + 1 rounds back to 1e8 and the sum is 0.
    QTest::newRow("dot accumulated in double") << "dot" << Vector3(1e8f, 1, -1e8f) << Vector3(1, 1, 1) << 1.0f;
    // Each component differs by 2, so the squared distance is 3 · 4 = 12.
    QTest::newRow("corners to corners") << "squaredDistance" << Vector3(-1, -1, -1) << Vector3(1, 1, 1) << 12.0f;
    // Single precision gives 16785408: 4097² = 16785409 rounds down, and so does 16785408 + 1.
    QTest::newRow("squared distance accumulated in double")
        << "squaredDistance" << Vector3(4097, 1, 0) << Vector3(0, 0, 0) << 16785410.0f;
    // The difference 16777217 rounds to 2^24 in single precision, whose square
    // is 2^48; squared in double, 2^48 + 2^25 + 1 rounds to 2^48 + 2^25.
    QTest::newRow("differences taken in double")
        << "squaredDistance" << Vector3(1, 0, 0) << Vector3(-16777216, 0, 0) << 281475010265088.0f;
}

// Every row is run in both argument orders, so dot and squaredDistance must give the same bits
// either way round.
void Vector3Test::scalars()
{
    QFETCH(QString, operation);
    QFETCH(Vector3, a);
    QFETCH(Vector3, b);
    QFETCH(float, expected);
    // Any operation other than "dot" is taken as squaredDistance.
    const bool dot = operation == "dot";
    COMPARE_FLOAT_EXACT(dot ? a.dot(b) : a.squaredDistance(b), expected);
    COMPARE_FLOAT_EXACT(dot ? b.dot(a) : b.squaredDistance(a), expected);
}

void Vector3Test::layoutIsThreeConsecutiveFloats()
{
    Vector3 v(1, 2, 3);
    const float *p = &v.x;
    // A size of exactly three floats rules out padding, so p[1] and p[2] land on y and z.
    QCOMPARE(sizeof(Vector3), 3 * sizeof(float));
    COMPARE_FLOAT_EXACT(p[0], 1.0f);
    COMPARE_FLOAT_EXACT(p[1], 2.0f);
    COMPARE_FLOAT_EXACT(p[2], 3.0f);
}

QTEST_APPLESS_MAIN(Vector3Test)
#include "Vector3Test.moc"

#ifndef VECTORCOMPARE_H
#define VECTORCOMPARE_H

#include "Vector3.h"

#include <QByteArray>
#include <QString>

#include <cmath>

// Componentwise within a tolerance; a tolerance of 0 asks for exact equality.
inline bool near(Vector3 a, Vector3 b, float tolerance = 0.0f)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

inline bool finite(Vector3 v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline QByteArray text(Vector3 v)
{
    return QString("(%1, %2, %3)").arg(v.x, 0, 'g', 9).arg(v.y, 0, 'g', 9).arg(v.z, 0, 'g', 9).toUtf8();
}

#define COMPARE_VECTOR(actual, expected, tolerance)                                                                   \
    QVERIFY2(near(actual, expected, tolerance), text(actual) + " != " + text(expected))

#endif

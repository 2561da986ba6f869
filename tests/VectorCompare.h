/*
 * Comparison helpers for the tests. near and text back COMPARE_VECTOR, which allows a tolerance.
 * ulpDistance, same and bitsText back COMPARE_FLOAT_EXACT and COMPARE_VECTOR_EXACT, which print
 * the hexadecimal bits on failure. The exact macros store each argument once in a local float or
 * Vector3, so an expression held in wider precision is rounded to float before it is compared.
 */
#ifndef VECTORCOMPARE_H
#define VECTORCOMPARE_H

#include "Vector3.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Componentwise within a tolerance; a tolerance of 0 asks for exact equality.
inline bool near(Vector3 a, Vector3 b, float tolerance = 0.0f)
{
    // NaN in either argument makes the difference NaN, and every comparison with NaN is false, so
    // near never accepts NaN.
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

inline bool finite(Vector3 v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline QByteArray text(Vector3 v)
{
    // Nine significant digits are enough to tell any two distinct floats apart in the message.
    return QString("(%1, %2, %3)").arg(v.x, 0, 'g', 9).arg(v.y, 0, 'g', 9).arg(v.z, 0, 'g', 9).toUtf8();
}

// How many floats lie between a and b: 0 only for equal values (the two
// zeros count as equal), the largest value when either is NaN. Unlike
// QCOMPARE, which forgives a relative error of about 1e-5.
inline std::uint64_t ulpDistance(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::numeric_limits<std::uint64_t>::max();
    // Maps the bits onto one signed integer scale. Positives keep their magnitude bits and
    // negatives take the negated magnitude, so neighbouring floats differ by 1 and +0 and -0 both
    // map to 0. For example, 1.0f and the next float up are one apart.
    auto ordered = [](float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        const std::int64_t magnitude = bits & 0x7fffffffu;
        return (bits & 0x80000000u) ? -magnitude : magnitude;
    };
    // Working in 64 bits keeps the difference of two 31-bit magnitudes of opposite sign, up to
    // about 2^32, from overflowing.
    const std::int64_t d = ordered(a) - ordered(b);
    return std::uint64_t(d < 0 ? -d : d);
}

inline bool same(Vector3 a, Vector3 b)
{
    // Equality per component, with +0 and -0 counted equal. Because ulpDistance gives NaN the
    // largest value, a NaN never matches, not even another NaN.
    return ulpDistance(a.x, b.x) == 0 && ulpDistance(a.y, b.y) == 0 && ulpDistance(a.z, b.z) == 0;
}

inline QByteArray bitsText(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Eight hex digits with zero fill show all 32 bits; 1.0f prints as 1 (0x3f800000).
    return QString("%1 (0x%2)").arg(v, 0, 'g', 9).arg(bits, 8, 16, QChar('0')).toUtf8();
}

inline QByteArray bitsText(Vector3 v)
{
    return "(" + bitsText(v.x) + ", " + bitsText(v.y) + ", " + bitsText(v.z) + ")";
}

// Exact comparisons, for results whose every rounding step is fixed.
#define COMPARE_FLOAT_EXACT(actual, expected)                                                                         \
    do {                                                                                                              \
        const float actual_ = (actual);                                                                               \
        const float expected_ = (expected);                                                                           \
        QVERIFY2(ulpDistance(actual_, expected_) == 0, bitsText(actual_) + " != " + bitsText(expected_));             \
    } while (false)

#define COMPARE_VECTOR_EXACT(actual, expected)                                                                        \
    do {                                                                                                              \
        const Vector3 actual_ = (actual);                                                                             \
        const Vector3 expected_ = (expected);                                                                         \
        QVERIFY2(same(actual_, expected_), bitsText(actual_) + " != " + bitsText(expected_));                         \
    } while (false)

// Unlike the exact macros, this one expands actual and expected twice, once in the check and once
// in the message.
#define COMPARE_VECTOR(actual, expected, tolerance)                                                                   \
    QVERIFY2(near(actual, expected, tolerance), text(actual) + " != " + text(expected))

#endif

#ifndef VECTOR3_H
#define VECTOR3_H

#include <cmath>

// Stored in single precision; every scalar built from several products is
// accumulated in double and rounded once, so results do not depend on the
// order in which a compiler happens to keep intermediates.
struct Vector3
{
    float x;
    float y;
    float z;

    Vector3() : x(0.0f), y(0.0f), z(0.0f) {}
    Vector3(float x, float y, float z) : x(x), y(y), z(z) {}
    explicit Vector3(float s) : x(s), y(s), z(s) {}

    void set(float nx, float ny, float nz)
    {
        x = nx;
        y = ny;
        z = nz;
    }

    Vector3 operator*(float s) const { return Vector3(x * s, y * s, z * s); }
    Vector3 operator/(float s) const { return Vector3(x / s, y / s, z / s); }
    Vector3 operator+(Vector3 b) const { return Vector3(x + b.x, y + b.y, z + b.z); }
    Vector3 operator-(Vector3 b) const { return Vector3(x - b.x, y - b.y, z - b.z); }

    void operator+=(const Vector3 &b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
    }

    float dot(const Vector3 &b) const
    {
        return float((double(x) * b.x + double(y) * b.y) + double(z) * b.z);
    }

    float squaredDistance(const Vector3 &b) const
    {
        const double dx = double(x) - b.x;
        const double dy = double(y) - b.y;
        const double dz = double(z) - b.z;
        return float((dx * dx + dy * dy) + dz * dz);
    }

    void normalize()
    {
        const float squared = float((double(x) * x + double(y) * y) + double(z) * z);
        if (squared == 0.0f) {
            set(1.0f, 0.0f, 0.0f);
            return;
        }
        const float length = float(std::sqrt(double(squared)));
        x = x / length;
        y = y / length;
        z = z / length;
    }

    Vector3 normalized() const
    {
        Vector3 copy = *this;
        copy.normalize();
        return copy;
    }
};

// Note the operand order: this is b × a in right-handed notation, so
// cross((1,0,0), (0,1,0)) is (0,0,-1). The selection region relies on it.
inline Vector3 cross(const Vector3 &a, const Vector3 &b)
{
    return Vector3(float(double(a.z) * b.y - double(a.y) * b.z),
                   float(double(a.x) * b.z - double(a.z) * b.x),
                   float(double(a.y) * b.x - double(a.x) * b.y));
}

#endif

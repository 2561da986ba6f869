#include "Flats.h"

#include <QObject>

Flats::Flats(Vector3 eye, Vector3 d0, Vector3 d1, Vector3 d2, Vector3 d3)
{
    const Vector3 d[4] = {d0, d1, d2, d3};
    // The sum of the corner rays points into the pyramid whatever the sense
    // of rotation, so each normal is turned toward it.
    const Vector3 inward = ((d0 + d1) + d2) + d3;
    planes.reserve(4);
    for (int i = 0; i < 4; ++i) {
        Vector3 n = cross(d[i], d[(i + 1) % 4]);
        if (n.dot(inward) < 0.0f)
            n = n * -1.0f;
        planes.push_back(Plane(eye, n));
    }
}

QString Flats::name() const
{
    return QObject::tr("Выпуклая область");
}

Vector3 Flats::referencePoint() const
{
    return Vector3(0.0f, 0.0f, 0.0f);
}

bool Flats::contains(const Vector3 &p) const
{
    for (const Plane &plane : planes) {
        if (plane.normal.dot(p - plane.point) < 0.0f)
            return false;
    }
    return true;
}

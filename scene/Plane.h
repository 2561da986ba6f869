/*
 * A plane as one point on it plus a normal; the constructor takes the point first.
 */
#ifndef PLANE_H
#define PLANE_H

#include "Vector3.h"

struct Plane
{
    Plane(Vector3 point, Vector3 normal) : normal(normal), point(point) {}

    Vector3 normal;
    Vector3 point;
};

#endif

/*
 * A named region of space that tests points and offers a reference point.
 */
#ifndef REGION_H
#define REGION_H

#include "Named.h"
#include "Vector3.h"

class Region : public Named
{
public:
    virtual Vector3 referencePoint() const = 0;
    virtual bool contains(const Vector3 &p) const = 0;
};

#endif

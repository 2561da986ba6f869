/*
 * A drawable scene object that reports its position, moves, and tests itself against a region.
 */
#ifndef ENTITY_H
#define ENTITY_H

#include "Drawable.h"
#include "Vector3.h"

class Region;

class Entity : public Drawable
{
public:
    virtual Vector3 position() const = 0;
    virtual void moveBy(Vector3 offset) = 0;
    virtual bool isInside(Region &region) const = 0;
};

#endif

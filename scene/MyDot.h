/*
 * A single point entity whose public location is what it draws, moves and tests for containment.
 */
#ifndef MYDOT_H
#define MYDOT_H

#include "Entity.h"

class MyDot : public Entity
{
public:
    explicit MyDot(Vector3 position);

    void draw() override;
    Vector3 position() const override;
    void moveBy(Vector3 offset) override;
    bool isInside(Region &region) const override;

    Vector3 location;
};

#endif

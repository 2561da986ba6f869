#include "MyDot.h"

#include "Region.h"

#include <GL/gl.h>

MyDot::MyDot(Vector3 position) : location(position) {}

void MyDot::draw()
{
    // No colour here: the scene manager sets it per selection state.
    glPointSize(6.0f);
    glEnable(GL_POINT_SMOOTH);
    glBegin(GL_POINTS);
    glVertex3fv(&location.x);
    glEnd();
    glDisable(GL_POINT_SMOOTH);
    glPointSize(1.0f);
}

Vector3 MyDot::position() const
{
    return location;
}

void MyDot::moveBy(Vector3 offset)
{
    location += offset;
}

bool MyDot::isInside(Region &region) const
{
    return region.contains(location);
}

/*
 * Interface for objects that render themselves when draw() is called.
 */
#ifndef DRAWABLE_H
#define DRAWABLE_H

class Drawable
{
public:
    virtual void draw() = 0;
    virtual ~Drawable() = default;
};

#endif

/*
 * Interface for objects that report a name as a QString.
 */
#ifndef NAMED_H
#define NAMED_H

#include <QString>

class Named
{
public:
    virtual QString name() const = 0;
    virtual ~Named() = default;
};

#endif

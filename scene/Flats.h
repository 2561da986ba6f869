#ifndef FLATS_H
#define FLATS_H

#include "Plane.h"
#include "Region.h"

#include <vector>

// The infinite pyramid with its apex at the eye and its edges along four
// corner rays, given in either sense of rotation.
class Flats : public Region
{
public:
    Flats(Vector3 eye, Vector3 d0, Vector3 d1, Vector3 d2, Vector3 d3);

    QString name() const override;
    Vector3 referencePoint() const override;
    bool contains(const Vector3 &p) const override;

private:
    std::vector<Plane> planes;
};

#endif

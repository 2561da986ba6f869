#ifndef VOLUME_H
#define VOLUME_H

#include "Vector3.h"

#include <cstddef>
#include <vector>

// Scalar data on a grid, x fastest, as a volume file holds it: values mapped
// so that the data's range is 0 … 1, and the world box the grid fills.
struct Volume
{
    int size[3] = {0, 0, 0};
    std::vector<float> values;
    // Centred on the origin; the longest side spans -1 … 1.
    Vector3 boxMin;
    Vector3 boxMax;
    // The smallest and largest value as stored (after the file's own scaling).
    float low = 0.0f;
    float high = 0.0f;

    std::size_t count() const { return std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]); }
};

#endif

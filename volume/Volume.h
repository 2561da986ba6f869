#ifndef VOLUME_H
#define VOLUME_H

#include "Vector3.h"

#include <cstddef>
#include <string>
#include <vector>

// Scalar data on a grid, x fastest, as a volume file holds it: values mapped
// so that the data's range is 0 … 1, and the world box the grid fills. A
// series holds several such grids, one after the other, mapped over the
// range of them all. Data in a patient's frame lie with the patient's
// right along x, superior along y and anterior along -z.
struct Volume
{
    int size[3] = {0, 0, 0};
    // How many grids of size[0] · size[1] · size[2] values follow each other.
    int frames = 1;
    std::vector<float> values;
    // Centred on the origin; the longest side spans -1 … 1.
    Vector3 boxMin;
    Vector3 boxMax;
    // The smallest and largest value as stored (after the file's own scaling).
    float low = 0.0f;
    float high = 0.0f;
    // The file marks its values as labels (regions), not as measurements.
    bool labels = false;
    // The type as stored ("uint8", "int16", "float32", ...) and the spacing
    // of the grid along each of its axes (the world's x, y and z, as the
    // values lie), in the file's units.
    std::string storedType;
    double spacing[3] = {1.0, 1.0, 1.0};
    // Every file that was read: the header first, then any data files.
    std::vector<std::string> files;

    // Values in one grid.
    std::size_t count() const { return std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]); }
    const float *frame(int i) const { return values.data() + std::size_t(i) * count(); }
};

#endif

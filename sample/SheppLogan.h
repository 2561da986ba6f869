#ifndef SHEPPLOGAN_H
#define SHEPPLOGAN_H

#include <cstdint>
#include <vector>

// The 3D Shepp–Logan head phantom: a sum of ellipsoids of constant density.
class SheppLogan
{
public:
    // The density at a point of the cube -1 … 1 (0 outside the head, 1 on the skull).
    static double density(double x, double y, double z);
    // n³ voxels of the cube, x fastest: the mean density over each, slightly
    // blurred, 0 … 1 as 0 … 65535.
    static std::vector<std::uint16_t> grid(int n);
};

#endif

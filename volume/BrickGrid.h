#ifndef BRICKGRID_H
#define BRICKGRID_H

#include <vector>

// The smallest and largest value of a grid in bricks of side × side × side
// cells between voxel centres. Brick b of an axis holds voxels side · b …
// side · (b + 1), its last voxel shared with the next brick, so that a
// trilinear read anywhere between those centres reads only its own voxels;
// the first and last bricks also own the half voxel beyond the outer centres,
// where clamping to the edge reads the outer voxels alone. Pure: any thread.
struct BrickGrid
{
    static constexpr int side = 8;

    int count[3] = {0, 0, 0};
    // (smallest, largest) per brick, x fastest.
    std::vector<float> ranges;

    // The grid of size[0] · size[1] · size[2] values, x fastest.
    static BrickGrid of(const float *values, const int size[3]);
    // Bricks on an axis of n voxels.
    static int bricksFor(int n);
};

#endif

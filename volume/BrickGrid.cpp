/*
 * Finds the smallest and largest value of each brick in two passes. The first pass takes the range
 * of each row segment a brick covers along x. The second pass combines, for each brick, those
 * segment ranges over the rows it spans in y and z, and voxels on a shared face count for both
 * bricks.
 */
#include "BrickGrid.h"

#include <algorithm>
#include <cstddef>

int BrickGrid::bricksFor(int n)
{
    // Rounds the n - 1 cell gaps up to whole bricks, at least 1: n = 17 gives 23 / 8 = 2 bricks, n
    // = 9 gives 1, and n = 1 gives 0, raised to 1.
    return std::max(1, (n - 1 + side - 1) / side);
}

BrickGrid BrickGrid::of(const float *values, const int size[3])
{
    BrickGrid grid;
    for (int a = 0; a < 3; ++a)
        grid.count[a] = size[a] > 0 ? bricksFor(size[a]) : 0;
    const std::size_t bricks = std::size_t(grid.count[0]) * grid.count[1] * grid.count[2];
    grid.ranges.assign(2 * bricks, 0.0f);
    if (bricks == 0)
        return grid;
    // One pass along x first, brick by brick of each row, then the rows of a
    // brick: each voxel is read once or, on a shared face, twice.
    const int nx = size[0], ny = size[1], nz = size[2];
    const int bx = grid.count[0];
    std::vector<float> rowLow(std::size_t(bx) * ny * nz), rowHigh(rowLow.size());
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y) {
            const float *row = values + (std::size_t(z) * ny + y) * nx;
            for (int b = 0; b < bx; ++b) {
                // Each segment includes its end voxel, which is also the next brick's first: with
                // nx = 17, brick 0 reads voxels 0 … 8 and brick 1 reads 8 … 16.
                const int from = b * side, to = std::min(nx - 1, from + side);
                const auto [low, high] = std::minmax_element(row + from, row + to + 1);
                const std::size_t at = (std::size_t(z) * ny + y) * bx + b;
                rowLow[at] = *low;
                rowHigh[at] = *high;
            }
        }
    for (int cz = 0; cz < grid.count[2]; ++cz)
        for (int cy = 0; cy < grid.count[1]; ++cy)
            for (int cx = 0; cx < bx; ++cx) {
                float low = rowLow[(std::size_t(cz * side) * ny + cy * side) * bx + cx];
                float high = rowHigh[(std::size_t(cz * side) * ny + cy * side) * bx + cx];
                // The bounds are inclusive and clamped at the last slice or row, as along x.
                for (int z = cz * side; z <= std::min(nz - 1, cz * side + side); ++z)
                    for (int y = cy * side; y <= std::min(ny - 1, cy * side + side); ++y) {
                        const std::size_t at = (std::size_t(z) * ny + y) * bx + cx;
                        low = std::min(low, rowLow[at]);
                        high = std::max(high, rowHigh[at]);
                    }
                const std::size_t brick = (std::size_t(cz) * grid.count[1] + cy) * bx + cx;
                grid.ranges[2 * brick] = low;
                grid.ranges[2 * brick + 1] = high;
            }
    return grid;
}

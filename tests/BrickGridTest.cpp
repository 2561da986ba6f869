#include "BrickGrid.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// The brick grid against the values a trilinear read can return: every
// read at a texture point with clamping to the edge, as OpenGL takes it,
// lies within the range of the brick that holds the point.
class BrickGridTest : public QObject
{
    Q_OBJECT

private slots:
    void gridMatchesBruteForce_data();
    void gridMatchesBruteForce();
    void everyReadLiesInItsBrick_data();
    void everyReadLiesInItsBrick();
    void sharedVoxelReachesEveryBrickAroundIt();
};

namespace {

struct Grid
{
    int size[3];
    std::vector<float> values;

    float at(int x, int y, int z) const
    {
        x = std::clamp(x, 0, size[0] - 1);
        y = std::clamp(y, 0, size[1] - 1);
        z = std::clamp(z, 0, size[2] - 1);
        return values[(std::size_t(z) * size[1] + y) * size[0] + x];
    }
};

Grid randomGrid(int nx, int ny, int nz, unsigned seed)
{
    Grid g{{nx, ny, nz}, {}};
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> share(0.0f, 1.0f);
    g.values.resize(std::size_t(nx) * ny * nz);
    for (float &v : g.values)
        v = share(random);
    return g;
}

// Trilinear at a texture coordinate in 0 … 1 per axis, texel centres at
// (i + 0.5) / n, neighbours past the edge clamped to it.
double trilinear(const Grid &g, const double t[3])
{
    int i0[3];
    double w[3];
    for (int a = 0; a < 3; ++a) {
        const double u = t[a] * g.size[a] - 0.5;
        i0[a] = int(std::floor(u));
        w[a] = u - i0[a];
    }
    double sum = 0.0;
    for (int c = 0; c < 8; ++c) {
        const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
        const double weight = (dx ? w[0] : 1.0 - w[0]) * (dy ? w[1] : 1.0 - w[1]) * (dz ? w[2] : 1.0 - w[2]);
        sum += weight * g.at(i0[0] + dx, i0[1] + dy, i0[2] + dz);
    }
    return sum;
}

void addSizes()
{
    QTest::addColumn<int>("nx");
    QTest::addColumn<int>("ny");
    QTest::addColumn<int>("nz");
    QTest::newRow("one voxel") << 1 << 1 << 1;
    QTest::newRow("two") << 2 << 2 << 2;
    QTest::newRow("one brick exactly: 9") << 9 << 9 << 9;
    QTest::newRow("a voxel past one brick: 10") << 10 << 10 << 10;
    QTest::newRow("two bricks exactly: 17") << 17 << 3 << 1;
    QTest::newRow("odd sides") << 23 << 13 << 31;
    QTest::newRow("multiples of 8") << 8 << 16 << 24;
    QTest::newRow("ch2 on a quarter scale") << 45 << 54 << 45;
}

} // namespace

void BrickGridTest::gridMatchesBruteForce_data()
{
    addSizes();
}

// Voxel by voxel, into every brick whose span of centres holds it: the
// bricks b of an axis with 8 b <= i <= 8 b + 8, the last one owning the rest.
void BrickGridTest::gridMatchesBruteForce()
{
    QFETCH(int, nx);
    QFETCH(int, ny);
    QFETCH(int, nz);
    const Grid g = randomGrid(nx, ny, nz, unsigned(nx * 10007 + ny * 101 + nz));
    const BrickGrid grid = BrickGrid::of(g.values.data(), g.size);
    int count[3];
    for (int a = 0; a < 3; ++a) {
        // The fewest bricks of 8 cells that cover n - 1 cells, at least one.
        count[a] = 1;
        while (8 * count[a] < g.size[a] - 1)
            ++count[a];
        QCOMPARE(grid.count[a], count[a]);
    }
    const std::size_t bricks = std::size_t(count[0]) * count[1] * count[2];
    QCOMPARE(grid.ranges.size(), 2 * bricks);
    std::vector<float> low(bricks, INFINITY), high(bricks, -INFINITY);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int at[3] = {x, y, z};
                std::vector<int> owners[3];
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < count[a]; ++b)
                        if (8 * b <= at[a] && (at[a] <= 8 * b + 8 || b == count[a] - 1))
                            owners[a].push_back(b);
                for (int bz : owners[2])
                    for (int by : owners[1])
                        for (int bx : owners[0]) {
                            const std::size_t i = (std::size_t(bz) * count[1] + by) * count[0] + bx;
                            low[i] = std::min(low[i], g.at(x, y, z));
                            high[i] = std::max(high[i], g.at(x, y, z));
                        }
            }
    for (std::size_t i = 0; i < bricks; ++i) {
        QCOMPARE(grid.ranges[2 * i], low[i]);
        QCOMPARE(grid.ranges[2 * i + 1], high[i]);
    }
}

void BrickGridTest::everyReadLiesInItsBrick_data()
{
    addSizes();
}

// Points all over the texture, with extra ones on the brick faces and in
// the half voxels at the edges; the brick that holds a point is the one the
// pair looks up: floor((t · n - 0.5) / 8), clamped to the grid.
void BrickGridTest::everyReadLiesInItsBrick()
{
    QFETCH(int, nx);
    QFETCH(int, ny);
    QFETCH(int, nz);
    const Grid g = randomGrid(nx, ny, nz, unsigned(nx + ny * 31 + nz * 977));
    const BrickGrid grid = BrickGrid::of(g.values.data(), g.size);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 3);
    int outside = 0;
    for (int n = 0; n < 20000; ++n) {
        double t[3];
        int b[3];
        for (int a = 0; a < 3; ++a) {
            const int cells = std::max(1, (g.size[a] - 1 + 7) / 8);
            switch (pick(random)) {
            case 0: // on a brick face, where two bricks share the voxels
                t[a] = (8.0 * std::uniform_int_distribution<int>(0, cells)(random) + 0.5) / g.size[a];
                break;
            case 1: // in the clamped half voxel at either edge
                t[a] = share(random) < 0.5 ? share(random) * 0.5 / g.size[a] : 1.0 - share(random) * 0.5 / g.size[a];
                break;
            default:
                t[a] = share(random);
            }
            t[a] = std::clamp(t[a], 0.0, 1.0);
            b[a] = std::clamp(int(std::floor((t[a] * g.size[a] - 0.5) / 8.0)), 0, grid.count[a] - 1);
        }
        const std::size_t i = (std::size_t(b[2]) * grid.count[1] + b[1]) * grid.count[0] + b[0];
        const double v = trilinear(g, t);
        if (v < double(grid.ranges[2 * i]) - 1e-6 || v > double(grid.ranges[2 * i + 1]) + 1e-6)
            ++outside;
    }
    QCOMPARE(outside, 0);
}

// One bright voxel on the corner that eight bricks share, in a grid of
// zeros: each of the eight holds it, and no other brick does.
void BrickGridTest::sharedVoxelReachesEveryBrickAroundIt()
{
    Grid g{{20, 19, 25}, {}};
    g.values.assign(std::size_t(20) * 19 * 25, 0.0f);
    g.values[(std::size_t(16) * 19 + 8) * 20 + 8] = 1.0f; // (8, 8, 16)
    const BrickGrid grid = BrickGrid::of(g.values.data(), g.size);
    QCOMPARE(grid.count[0], 3);
    QCOMPARE(grid.count[1], 3);
    QCOMPARE(grid.count[2], 3);
    for (int bz = 0; bz < 3; ++bz)
        for (int by = 0; by < 3; ++by)
            for (int bx = 0; bx < 3; ++bx) {
                const std::size_t i = (std::size_t(bz) * 3 + by) * 3 + bx;
                const bool holds = (bx == 0 || bx == 1) && (by == 0 || by == 1) && (bz == 1 || bz == 2);
                QCOMPARE(grid.ranges[2 * i], 0.0f);
                QCOMPARE(grid.ranges[2 * i + 1], holds ? 1.0f : 0.0f);
            }
}

QTEST_APPLESS_MAIN(BrickGridTest)
#include "BrickGridTest.moc"

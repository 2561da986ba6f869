#include "SheppLogan.h"

#include <algorithm>
#include <cmath>

namespace {

struct Ellipsoid
{
    double intensity;
    double a, b, c;          // semi-axes
    double x0, y0, z0;       // centre
    double phi, theta, psi;  // Euler angles in degrees, z-x-z
};

// The 3D Shepp–Logan phantom with Toft's higher-contrast intensities, as
// tabulated for MATLAB's phantom3d (M. Schabel, after L. A. Shepp and
// B. F. Logan, "The Fourier reconstruction of a head section", IEEE Trans.
// Nucl. Sci. 21, 1974, and P. Toft, "The Radon Transform", 1996).
const Ellipsoid table[] = {
    {1.0, 0.6900, 0.920, 0.810, 0.00, 0.0000, 0.00, 0.0, 0.0, 0.0},
    {-0.8, 0.6624, 0.874, 0.780, 0.00, -0.0184, 0.00, 0.0, 0.0, 0.0},
    {-0.2, 0.1100, 0.310, 0.220, 0.22, 0.0000, 0.00, -18.0, 0.0, 10.0},
    {-0.2, 0.1600, 0.410, 0.280, -0.22, 0.0000, 0.00, 18.0, 0.0, 10.0},
    {0.1, 0.2100, 0.250, 0.410, 0.00, 0.3500, -0.15, 0.0, 0.0, 0.0},
    {0.1, 0.0460, 0.046, 0.050, 0.00, 0.1000, 0.25, 0.0, 0.0, 0.0},
    {0.1, 0.0460, 0.046, 0.050, 0.00, -0.1000, 0.25, 0.0, 0.0, 0.0},
    {0.1, 0.0460, 0.023, 0.050, -0.08, -0.6050, 0.00, 0.0, 0.0, 0.0},
    {0.1, 0.0230, 0.023, 0.020, 0.00, -0.6060, 0.00, 0.0, 0.0, 0.0},
    {0.1, 0.0230, 0.046, 0.020, 0.06, -0.6050, 0.00, 0.0, 0.0, 0.0},
};

constexpr double radiansPerDegree = 3.14159265358979323846 / 180.0;
// Sub-samples per voxel and axis: the voxel holds the share of it each
// ellipsoid covers, so iso-surfaces between densities come out smooth.
constexpr int subSamples = 2;

// An ellipsoid with its Euler matrix worked out once.
struct Placed
{
    double intensity;
    double m[3][3];
    double centre[3];
    double axes[3];
};

Placed place(const Ellipsoid &e)
{
    const double cphi = std::cos(e.phi * radiansPerDegree), sphi = std::sin(e.phi * radiansPerDegree);
    const double cth = std::cos(e.theta * radiansPerDegree), sth = std::sin(e.theta * radiansPerDegree);
    const double cpsi = std::cos(e.psi * radiansPerDegree), spsi = std::sin(e.psi * radiansPerDegree);
    return Placed{e.intensity,
                  {{cpsi * cphi - cth * sphi * spsi, cpsi * sphi + cth * cphi * spsi, spsi * sth},
                   {-spsi * cphi - cth * sphi * cpsi, -spsi * sphi + cth * cphi * cpsi, cpsi * sth},
                   {sth * sphi, -sth * cphi, cth}},
                  {e.x0, e.y0, e.z0},
                  {e.a, e.b, e.c}};
}

// As phantom3d does: the point is turned by the ellipsoid's Euler matrix,
// then compared with the centre.
bool inside(const Placed &e, double x, double y, double z)
{
    double sum = 0.0;
    for (int r = 0; r < 3; ++r) {
        const double d = (e.m[r][0] * x + e.m[r][1] * y + e.m[r][2] * z - e.centre[r]) / e.axes[r];
        sum += d * d;
    }
    return sum <= 1.0;
}

double densityOf(const std::vector<Placed> &placed, double x, double y, double z)
{
    double sum = 0.0;
    for (const Placed &e : placed)
        sum += inside(e, x, y, z) ? e.intensity : 0.0;
    return sum;
}

std::vector<Placed> placedTable()
{
    std::vector<Placed> placed;
    for (const Ellipsoid &e : table)
        placed.push_back(place(e));
    return placed;
}

} // namespace

double SheppLogan::density(double x, double y, double z)
{
    return densityOf(placedTable(), x, y, z);
}

// One pass of the binomial filter 1 2 1 along an axis (stride apart), the
// edges repeated.
void blur(std::vector<double> &values, int n, std::size_t stride)
{
    const std::vector<double> source = values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int at = int(i / stride % std::size_t(n));
        const double before = source[at > 0 ? i - stride : i];
        const double after = source[at < n - 1 ? i + stride : i];
        values[i] = 0.25 * before + 0.5 * source[i] + 0.25 * after;
    }
}

std::vector<std::uint16_t> SheppLogan::grid(int n)
{
    const std::vector<Placed> placed = placedTable();
    std::vector<double> mean(std::size_t(n) * std::size_t(n) * std::size_t(n));
    const double voxel = 2.0 / n;
    // Sub-sample m of voxel i along an axis.
    const auto at = [voxel](int i, int m) { return -1.0 + voxel * (i + (m + 0.5) / subSamples); };
    std::size_t i = 0;
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int l = 0; l < n; ++l) {
                double sum = 0.0;
                for (int c = 0; c < subSamples; ++c)
                    for (int b = 0; b < subSamples; ++b)
                        for (int a = 0; a < subSamples; ++a)
                            sum += std::clamp(densityOf(placed, at(l, a), at(j, b), at(k, c)), 0.0, 1.0);
                mean[i++] = sum / (subSamples * subSamples * subSamples);
            }
        }
    }
    // The edges spread over about two voxels, as a scanner's blur would:
    // iso-surfaces at any level then follow the ellipsoids, not the voxels.
    for (std::size_t stride : {std::size_t(1), std::size_t(n), std::size_t(n) * std::size_t(n)})
        blur(mean, n, stride);
    std::vector<std::uint16_t> out(mean.size());
    for (std::size_t v = 0; v < mean.size(); ++v)
        out[v] = std::uint16_t(std::lround(std::clamp(mean[v], 0.0, 1.0) * 65535.0));
    return out;
}

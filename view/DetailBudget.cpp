#include "DetailBudget.h"

#include <algorithm>
#include <cmath>

namespace {

// Until a pass has been measured: about what llvmpipe on two cores takes
// for the default pair with the box filling the view (50 ms at 1920 × 1080).
constexpr double priorCostPerPixelMs = 2.5e-5;
// A new measurement counts as much as all earlier ones together: a few
// frames follow a change of view, one late frame does not decide.
constexpr double smoothing = 0.5;
// Coarser as soon as the budget is passed, to this share of it; finer only
// when the finer scale would take at most the lower share. Between the two
// the divisor holds, so a steady cost never makes it swing.
constexpr double coarserTarget = 0.8;
constexpr double finerCeiling = 0.6;

} // namespace

DetailBudget::DetailBudget(double budgetMs) : budget(budgetMs), costPerPixel(priorCostPerPixelMs) {}

void DetailBudget::measured(double pixels, double milliseconds)
{
    if (!(pixels > 0.0) || !(milliseconds >= 0.0) || !std::isfinite(milliseconds))
        return;
    const double sample = milliseconds / pixels;
    costPerPixel = measuredOnce ? smoothing * sample + (1.0 - smoothing) * costPerPixel : sample;
    measuredOnce = true;
}

double DetailBudget::predicted(double boxPixels, int d) const
{
    return costPerPixel * boxPixels / (double(d) * double(d));
}

int DetailBudget::movingDivisor(double boxPixels)
{
    ++held;
    const double now = predicted(boxPixels, divisor);
    if (now > budget && (held >= holdFrames || now > 2.0 * budget) && divisor < coarsestDivisor) {
        while (divisor < coarsestDivisor && predicted(boxPixels, divisor) > coarserTarget * budget)
            ++divisor;
        held = 0;
    } else if (divisor > finestDivisor && held >= 2 * holdFrames &&
               predicted(boxPixels, divisor - 1) <= finerCeiling * budget) {
        --divisor;
        held = 0;
    }
    return divisor;
}

bool DetailBudget::fits(double pixels) const
{
    return predicted(pixels, 1) <= budget;
}

int DetailBudget::rowsPerPiece(int width) const
{
    if (width <= 0)
        return 1;
    const double rows = std::floor(budget / (costPerPixel * double(width)));
    return int(std::clamp(rows, 1.0, 1e6));
}

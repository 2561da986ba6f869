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
// A piece drawn without a frame is planned from the cost of the rows of the
// one before it, which those below it need not share: it aims below the
// budget.
constexpr double unseenShare = 0.8;
// Where the rest of a frame takes nearly all of the budget, the march still
// gets this much: the picture must come, if slowly.
constexpr double minimumMarchMs = 8.0;

// The first sample as it is, later ones blended in.
void learn(double &figure, bool &known, double sample)
{
    figure = known ? smoothing * sample + (1.0 - smoothing) * figure : sample;
    known = true;
}

} // namespace

DetailBudget::DetailBudget(double budgetMs) : budget(budgetMs), costPerPixel(priorCostPerPixelMs) {}

void DetailBudget::measured(double pixels, double milliseconds)
{
    if (!(pixels >= 0.0) || !std::isfinite(pixels) || !(milliseconds >= 0.0) || !std::isfinite(milliseconds))
        return;
    if (pixels == 0.0) {
        learn(overhead, overheadMeasured, milliseconds);
        return;
    }
    const double sample = std::max(0.0, milliseconds - overhead) / pixels;
    learn(costPerPixel, measuredOnce, sample);
}

void DetailBudget::measuredMarch(double pixels, double milliseconds)
{
    if (!(pixels > 0.0) || !std::isfinite(pixels) || !(milliseconds >= 0.0) || !std::isfinite(milliseconds))
        return;
    learn(marchCostPerPixel, marchMeasured, milliseconds / pixels);
}

double DetailBudget::marchBudgetMs() const
{
    return std::max(minimumMarchMs, budget - overhead);
}

void DetailBudget::measuredStretch(double milliseconds)
{
    if (!(milliseconds >= 0.0) || !std::isfinite(milliseconds))
        return;
    learn(stretch, stretchMeasured, milliseconds);
}

double DetailBudget::movingMarchBudgetMs() const
{
    return std::max(minimumMarchMs, budget - overhead - stretch);
}

double DetailBudget::predicted(double boxPixels, int d) const
{
    return costPerPixel * boxPixels / (double(d) * double(d));
}

int DetailBudget::movingDivisor(double boxPixels)
{
    ++held;
    const double march = movingMarchBudgetMs();
    const double now = predicted(boxPixels, divisor);
    const bool coarserLeft = divisor < coarsestDivisor || smooth;
    if (now > march && (held >= holdFrames || now > 2.0 * march) && coarserLeft) {
        while (divisor < coarsestDivisor && predicted(boxPixels, divisor) > coarserTarget * march)
            ++divisor;
        // The walk stops short of the coarsest divisor only within the
        // budget; still over it there, the stretch is what is left.
        if (smooth && predicted(boxPixels, divisor) > march) {
            smooth = false;
            smoothCostPerPixel = costPerPixel;
        }
        held = 0;
    } else if (held >= 2 * holdFrames && stepFiner(boxPixels, march)) {
        held = 0;
    }
    return divisor;
}

// One step finer where that step would take at most the lower share of the
// march's budget: a blocky stretch turns smooth before the divisor falls.
bool DetailBudget::stepFiner(double boxPixels, double march)
{
    if (!smooth) {
        const double coarsest = double(coarsestDivisor) * double(coarsestDivisor);
        smooth = smoothCostPerPixel * boxPixels / coarsest <= finerCeiling * march;
        return smooth;
    }
    if (divisor == finestDivisor || predicted(boxPixels, divisor - 1) > finerCeiling * march)
        return false;
    --divisor;
    return true;
}

bool DetailBudget::fits(double pixels) const
{
    return predicted(pixels, 1) <= marchBudgetMs();
}

int DetailBudget::rowsPerPiece(int width, int height) const
{
    return rowsWithin(marchBudgetMs(), costPerPixel, width, height);
}

int DetailBudget::rowsPerUnseenPiece(int width, int height, int previousRows) const
{
    const int rows = rowsWithin(unseenShare * budget, marchCostPerPixelMs(), width, height);
    return previousRows > 0 ? std::min(rows, 2 * previousRows) : rows;
}

int DetailBudget::rowsWithin(double milliseconds, double perPixel, int width, int height) const
{
    const int fewest = std::max(1, (height + maximumPieces - 1) / maximumPieces);
    if (width <= 0)
        return fewest;
    const double rows = std::floor(milliseconds / (perPixel * double(width)));
    return std::max(fewest, int(std::min(rows, 1e6)));
}

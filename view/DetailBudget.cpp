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
// budget. That leaves room for a slice gone long: with slices of an eighth
// of 27 ms, rows ten times dearer than planned end a tick at 52 ms at most,
// within the 55 ms tick.
constexpr double unseenShare = 0.8;
// Where the rest of a frame takes nearly all of the budget, the march still
// gets this much: the picture must come, if slowly.
constexpr double minimumMarchMs = 8.0;
// A frame that marches counts at least this share of its time as march. The
// rest of a frame is learned from frames that march nothing, which come
// only when the view holds still, and a start's first ones are slow: a
// moving frame that takes less than that rest shows it stale, and rather
// than a march of nothing, which would drive the cost of a pixel to zero,
// the rest is learned down from it.
constexpr double leastMarchShare = 0.1;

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
    const double march = std::max(milliseconds - overhead, leastMarchShare * milliseconds);
    if (overheadMeasured && milliseconds - march < overhead)
        learn(overhead, overheadMeasured, milliseconds - march);
    learn(costPerPixel, measuredOnce, march / pixels);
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
    if (smooth)
        learn(smoothStretch, smoothStretchMeasured, milliseconds);
    else
        learn(blockyStretch, blockyStretchMeasured, milliseconds);
}

// A blocky stretch not measured yet costs at most what a smooth one does.
double DetailBudget::stretchFor(bool smoothly) const
{
    return smoothly || !blockyStretchMeasured ? smoothStretch : blockyStretch;
}

double DetailBudget::movingMarchFor(bool smoothly) const
{
    return std::max(minimumMarchMs, budget - overhead - stretchFor(smoothly));
}

double DetailBudget::movingMarchBudgetMs() const
{
    return movingMarchFor(smooth);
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
        if (smooth && predicted(boxPixels, divisor) > march)
            smooth = false;
        held = 0;
    } else if (held >= 2 * holdFrames && stepFiner(boxPixels)) {
        held = 0;
    }
    return divisor;
}

// Smooth and finer, to the finest divisor whose march would take at most
// the lower share of its budget. A blocky frame tells what a pixel costs as
// a smooth one does, as the stretch is measured apart; what a smooth
// stretch costs is what it took when the stretch was last smooth.
bool DetailBudget::stepFiner(double boxPixels)
{
    const double march = movingMarchFor(true);
    if (!smooth && predicted(boxPixels, coarsestDivisor) > finerCeiling * march)
        return false;
    const bool wasSmooth = smooth;
    smooth = true;
    int finer = divisor;
    while (finer > finestDivisor && predicted(boxPixels, finer - 1) <= finerCeiling * march)
        --finer;
    const bool changed = !wasSmooth || finer != divisor;
    divisor = finer;
    return changed;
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

int DetailBudget::rowsPerSlice(int width, double spentMs, int rowsLeft, bool pictureStarts) const
{
    const double slice = budget / slicesPerBudget;
    if (rowsLeft <= 0 || (spentMs > 0.0 && spentMs + slice > unseenShare * budget))
        return 0;
    // Dearer rows ahead cost the tick what the slice was planned to take,
    // times how much dearer they are, once: the slice after it is planned
    // with half of that learned.
    const double perPixel = pictureStarts ? std::max(marchCostPerPixelMs(), costPerPixel) : marchCostPerPixelMs();
    if (width <= 0 || !(perPixel > 0.0))
        return rowsLeft;
    const double rows = std::floor(slice / (perPixel * double(width)));
    return std::clamp(int(std::min(rows, 1e6)), 1, rowsLeft);
}

int DetailBudget::rowsWithin(double milliseconds, double perPixel, int width, int height) const
{
    const int fewest = std::max(1, (height + maximumPieces - 1) / maximumPieces);
    if (width <= 0)
        return fewest;
    const double rows = std::floor(milliseconds / (perPixel * double(width)));
    return std::max(fewest, int(std::min(rows, 1e6)));
}

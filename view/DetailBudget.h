#ifndef DETAILBUDGET_H
#define DETAILBUDGET_H

// How much of the box a frame can march within the time of a frame: the
// scale of the coarse picture while the view moves, and the pieces in which
// the full picture is drawn once it holds still. It learns from what the
// box's passes actually cost, so it fits any pair, size and machine.
class DetailBudget
{
public:
    // Half the 55 ms tick: room for the copies, the dots and the swap.
    static constexpr double defaultBudgetMs = 27.0;
    // Coarse pictures are never finer than half the view per axis, nor
    // coarser than this.
    static constexpr int finestDivisor = 2;
    static constexpr int coarsestDivisor = 8;
    // A divisor is held this many frames before it may change again.
    static constexpr int holdFrames = 4;

    explicit DetailBudget(double budgetMs = defaultBudgetMs);

    // A pass that marched this many pixels of the box took this long.
    void measured(double pixels, double milliseconds);

    // The divisor per axis for the next moving frame of a box that covers
    // this many pixels of the full view. Held for a few frames, and changed
    // only when the cost leaves the band around the budget.
    int movingDivisor(double boxPixels);
    // Whether a full picture of this many pixels fits one frame.
    bool fits(double pixels) const;
    // How many rows of this width the next piece of a refinement may take,
    // at least one.
    int rowsPerPiece(int width) const;

    double budgetMs() const { return budget; }
    double costPerPixelMs() const { return costPerPixel; }

private:
    double predicted(double boxPixels, int divisor) const;

    double budget;
    double costPerPixel;
    bool measuredOnce = false;
    int divisor = finestDivisor;
    int held = 0;
};

#endif

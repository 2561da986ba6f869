#ifndef DETAILBUDGET_H
#define DETAILBUDGET_H

// How much of the box a frame can march within a frame's time: the scale
// of the coarse picture while the view moves, and the pieces of the full
// picture once it holds still. It learns from what whole frames took, so it
// fits any pair, size and machine. The rules and their reasons:
// docs/speed.md.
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

    // A frame that marched this many pixels of the box took this long. Its
    // march is a tenth of it at least: where the rest of a frame, learned
    // from frames that march nothing, leaves less, that rest is learned
    // down from this frame.
    void measured(double pixels, double milliseconds);
    // A march alone, drawn without a frame around it, took this long. Such
    // marches plan the next ones by themselves, and frames by frames: a
    // frame's stretch does not cost what the copy of the frames that march
    // nothing measured, and that gap, shared out over the few pixels of a
    // coarse picture, makes a pixel of a frame seem several times dearer
    // than one of a march alone.
    void measuredMarch(double pixels, double milliseconds);
    // What a frame's march may take: the budget less the rest of a frame.
    double marchBudgetMs() const;
    // A moving frame's stretch of its coarse picture took this long beyond
    // what a frame that marches nothing takes: a moving frame's march has
    // that much less. Smooth and blocky stretches are learned apart, each
    // from frames of its own kind, as the planned frame was stretched.
    void measuredStretch(double milliseconds);
    double movingMarchBudgetMs() const;

    // The divisor per axis for the next moving frame of a box that covers
    // this many pixels of the full view. Held for a few frames, and changed
    // only when the cost leaves the band around the budget; finer, it goes
    // straight to the finest divisor inside the band, so one slow frame
    // costs a few coarse frames, not a slow climb back. Past the coarsest
    // divisor the next step is a blocky stretch (movingSmooth()).
    int movingDivisor(double boxPixels);
    // Whether the coarse picture of the frame movingDivisor() last planned
    // is stretched smoothly, or in blocks, which are cheaper to stretch over
    // a large view: the one cost left once the march is at its coarsest.
    bool movingSmooth() const { return smooth; }
    // Whether a full picture of this many pixels fits one frame.
    bool fits(double pixels) const;
    // How many rows of this width the next piece of a refinement of a box
    // this high may take: at least one, and enough that it ends within
    // maximumPieces frames whatever the rest of a frame costs.
    int rowsPerPiece(int width, int height) const;
    // The same for a piece drawn without a frame: it has most of the
    // budget, and at most twice the rows of the piece before it (none for
    // the first), as rows cost what they show: a piece of empty rows above
    // would plan a long one below, where the box is.
    int rowsPerUnseenPiece(int width, int height, int previousRows = 0) const;
    static constexpr int maximumPieces = 16;
    // Such a piece is drawn in slices, each timed before the next is
    // planned, so that rows dearer than those above cost the tick at most a
    // slice gone long: the rows of the next slice of a tick that has taken
    // this long so far, with this many of its rows left; none once the
    // tick's time is used up. The first slice of a tick gets a row at least.
    // The first of a picture goes by the dearer of the pieces' figure, which
    // an earlier picture may have left, and the frames' of this one.
    int rowsPerSlice(int width, double spentMs, int rowsLeft, bool pictureStarts = false) const;
    static constexpr int slicesPerBudget = 8;

    double budgetMs() const { return budget; }
    double costPerPixelMs() const { return costPerPixel; }
    // What a pixel of a march alone cost; the frames' figure until one is measured.
    double marchCostPerPixelMs() const { return marchMeasured ? marchCostPerPixel : costPerPixel; }
    double overheadMs() const { return overhead; }
    // The stretch of the kind movingSmooth() gives.
    double stretchMs() const { return stretchFor(smooth); }

private:
    double predicted(double boxPixels, int divisor) const;
    double stretchFor(bool smoothly) const;
    double movingMarchFor(bool smoothly) const;
    bool stepFiner(double boxPixels);
    int rowsWithin(double milliseconds, double perPixel, int width, int height) const;

    double budget;
    double costPerPixel;
    bool measuredOnce = false;
    double marchCostPerPixel = 0.0;
    bool marchMeasured = false;
    double overhead = 0.0;
    bool overheadMeasured = false;
    double smoothStretch = 0.0;
    bool smoothStretchMeasured = false;
    double blockyStretch = 0.0;
    bool blockyStretchMeasured = false;
    int divisor = finestDivisor;
    bool smooth = true;
    int held = 0;
};

#endif

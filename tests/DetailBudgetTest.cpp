#include "DetailBudget.h"

#include <QtTest>

// Costs are injected as the measurements of passes; the expected divisors
// and rows are worked out by hand from the budget of 27 ms.
class DetailBudgetTest : public QObject
{
    Q_OBJECT

private slots:
    void divisorForACost_data();
    void divisorForACost();
    void divisorHolds();
    void divisorFallsBackSlowly();
    void blocksPastTheCoarsestScale();
    void startUpFramesLeaveNoLastingScale();
    void slowFrameInAnOrbit_data();
    void slowFrameInAnOrbit();
    void rowsPerPiece_data();
    void rowsPerPiece();
    void restOfTheFrameLeavesLessForTheMarch();
    void stretchLeavesLessForTheMovingMarch();
    void pieceWithoutAFrameHasMostOfTheBudget();
    void ticksWithinTheBudgetWhateverARowCosts_data();
    void ticksWithinTheBudgetWhateverARowCosts();
    void badMeasurementsIgnored();
};

namespace {

constexpr double view4k = 3840.0 * 2160.0;
constexpr double view800 = 800.0 * 600.0;

} // namespace

void DetailBudgetTest::divisorForACost_data()
{
    QTest::addColumn<double>("pixels");
    QTest::addColumn<double>("costPerPixel");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<bool>("smooth");
    // 800 × 600 at 2.5e-5 ms a pixel: 3 ms at half size, today's scale.
    QTest::newRow("small window") << view800 << 2.5e-5 << 2 << true;
    // 4K: 51.8 ms at 1/2 is over; 23.0 ms at 1/3 is over 0.8 × 27; 13.0 ms at 1/4.
    QTest::newRow("4K") << view4k << 2.5e-5 << 4 << true;
    // Eight times dearer: 25.9 ms at 1/8, within the budget.
    QTest::newRow("coarsest") << view4k << 2e-4 << 8 << true;
    // Ten times dearer: 1/8 gives 32.4 ms, and no coarser scale is taken,
    // so the stretch turns blocky.
    QTest::newRow("past the coarsest") << view4k << 2.5e-4 << 8 << false;
    // 1920 × 1080 at 5e-5: 25.9 ms at 1/2 fits.
    QTest::newRow("just fits") << 1920.0 * 1080.0 << 5e-5 << 2 << true;
}

void DetailBudgetTest::divisorForACost()
{
    QFETCH(double, pixels);
    QFETCH(double, costPerPixel);
    QFETCH(int, divisor);
    QFETCH(bool, smooth);
    DetailBudget budget;
    budget.measured(1e6, costPerPixel * 1e6);
    int chosen = 0;
    for (int frame = 0; frame < DetailBudget::holdFrames; ++frame)
        chosen = budget.movingDivisor(pixels);
    QCOMPARE(chosen, divisor);
    QCOMPARE(budget.movingSmooth(), smooth);
}

// A cost a little over the budget waits for the held frames; one far over
// it does not.
void DetailBudgetTest::divisorHolds()
{
    DetailBudget budget;
    // 800 × 600 at 2e-4: 24 ms at 1/2.
    budget.measured(view800, view800 * 2e-4);
    QCOMPARE(budget.movingDivisor(view800), 2);
    // 30 ms at 1/2: over by a little.
    budget.measured(view800, view800 * 2.5e-4 * 2 - view800 * 2e-4);
    QCOMPARE(budget.costPerPixelMs(), 2.5e-4);
    for (int frame = 2; frame < DetailBudget::holdFrames; ++frame)
        QCOMPARE(budget.movingDivisor(view800), 2);
    // 30 ms at 1/2, 13.3 at 1/3.
    QCOMPARE(budget.movingDivisor(view800), 3);

    DetailBudget spike;
    QCOMPARE(spike.movingDivisor(view800), 2);
    // 60 ms at 1/2, over twice the budget: coarser at once, to 26.7 at 1/3,
    // 15 at 1/4 (the first under 0.8 × 27).
    spike.measured(view800, view800 * 5e-4);
    QCOMPARE(spike.movingDivisor(view800), 4);
}

// Finer only after twice the held frames, and only where the finer scale
// stays well inside the budget.
void DetailBudgetTest::divisorFallsBackSlowly()
{
    DetailBudget budget;
    budget.measured(view4k, view4k * 2.5e-5);
    // 51.8 ms at 1/2: over, but not twice over, so 1/2 is held first.
    for (int frame = 1; frame < DetailBudget::holdFrames; ++frame)
        QCOMPARE(budget.movingDivisor(view4k), 2);
    QCOMPARE(budget.movingDivisor(view4k), 4);
    // 4K at 1.5e-5: 1/3 gives 13.8 ms, at most 0.6 × 27 = 16.2.
    budget.measured(view4k, view4k * 1.5e-5 * 2 - view4k * 2.5e-5);
    QCOMPARE(budget.costPerPixelMs(), 1.5e-5);
    for (int frame = 1; frame < 2 * DetailBudget::holdFrames; ++frame)
        QCOMPARE(budget.movingDivisor(view4k), 4);
    QCOMPARE(budget.movingDivisor(view4k), 3);
    // 1/2 would take 31.1 ms: 3 holds for good.
    for (int frame = 0; frame < 10 * DetailBudget::holdFrames; ++frame)
        QCOMPARE(budget.movingDivisor(view4k), 3);
    // At 2e-5: 41.5 ms at 1/2, 18.4 at 1/3, under 0.8 × 27; from there
    // 1/2 is far over 0.6 × 27 and 1/3 under 27, so nothing moves.
    DetailBudget steady;
    steady.measured(view4k, view4k * 2e-5);
    for (int frame = 0; frame < DetailBudget::holdFrames; ++frame)
        steady.movingDivisor(view4k);
    for (int frame = 0; frame < 10 * DetailBudget::holdFrames; ++frame)
        QCOMPARE(steady.movingDivisor(view4k), 3);
    // Cheaper, so that 1/2 would take 20 ms: inside the budget, but over
    // 0.6 × 27, so 1/3 holds.
    for (int i = 0; i < 60; ++i)
        steady.measured(view4k, 20.0 * 4);
    QCOMPARE(steady.costPerPixelMs(), 80.0 / view4k);
    for (int frame = 0; frame < 10 * DetailBudget::holdFrames; ++frame)
        QCOMPARE(steady.movingDivisor(view4k), 3);
}

// The blocky stretch is one step past the coarsest scale, and is held and
// left as a scale is. A blocky frame tells what a pixel costs as a smooth
// one does, the stretch being measured apart, so the smooth stretch comes
// back once a smooth frame, with the smooth stretch of when it was last
// smooth, would take at most 0.6 of what is left of the budget: the
// blocky stretch being cheaper cannot swing it back.
void DetailBudgetTest::blocksPastTheCoarsestScale()
{
    DetailBudget budget;
    budget.measured(1e6, 2e-4 * 1e6);
    // 25.9 ms at 1/8.
    QCOMPARE(budget.movingDivisor(view4k), 8);
    QVERIFY(budget.movingSmooth());
    // A smooth stretch of 5 ms leaves 22: over, but not twice over, so
    // smooth for the held frames.
    budget.measuredStretch(5.0);
    QCOMPARE(budget.movingMarchBudgetMs(), 22.0);
    for (int frame = 1; frame < DetailBudget::holdFrames; ++frame) {
        QCOMPARE(budget.movingDivisor(view4k), 8);
        QVERIFY(budget.movingSmooth());
    }
    QCOMPARE(budget.movingDivisor(view4k), 8);
    QVERIFY(!budget.movingSmooth());
    // Until a blocky stretch is measured it counts as a smooth one.
    QCOMPARE(budget.movingMarchBudgetMs(), 22.0);
    budget.measuredStretch(0.0);
    QCOMPARE(budget.stretchMs(), 0.0);
    QCOMPARE(budget.movingMarchBudgetMs(), 27.0);
    // A box of 0.55 of the view: 14.3 ms at 1/8, within 0.6 × 27 of a
    // blocky frame but not within 0.6 × 22 of a smooth one.
    for (int frame = 0; frame < 10 * DetailBudget::holdFrames; ++frame) {
        QCOMPARE(budget.movingDivisor(0.55 * view4k), 8);
        QVERIFY(!budget.movingSmooth());
    }
    // Half the cost, measured by blocky frames: 13.0 ms at 1/8 over the
    // whole view, within 0.6 × 22, so smooth at once after so many frames.
    budget.measured(1e6, 0.0);
    QCOMPARE(budget.costPerPixelMs(), 1e-4);
    QCOMPARE(budget.movingDivisor(view4k), 8);
    QVERIFY(budget.movingSmooth());
    QCOMPARE(budget.stretchMs(), 5.0);
    // A box of a quarter of the view: after twice the held frames, straight
    // to 1/4 (13.0 ms, where 1/3 would take 23.0), not a step to 1/7.
    for (int frame = 1; frame < 2 * DetailBudget::holdFrames; ++frame)
        QCOMPARE(budget.movingDivisor(view4k / 4), 8);
    QCOMPARE(budget.movingDivisor(view4k / 4), 4);
    QVERIFY(budget.movingSmooth());
}

// The figures a start measured: its first full frame of the start box, some
// 170 × 170 pixels, took 380 ms, its first kept frame 11, its first moving
// frame 78, and every frame after it 6 ms, whatever its scale. Each of those
// frames fits the budget four times over, at half size too: the scale comes
// back to it, smooth, within twice the held frames and a frame, and stays
// there. The cost of a pixel stays what such frames can have cost: a march
// at half size in a frame of 6 ms takes at most those 6 ms, and not nothing
// either; the rest of a frame is at most a frame.
void DetailBudgetTest::startUpFramesLeaveNoLastingScale()
{
    const double box = 170.0 * 170.0;
    DetailBudget budget;
    budget.measured(box, 380.0);
    budget.measured(0, 11.0);
    int divisor = budget.movingDivisor(box);
    budget.measured(box / (divisor * divisor), 78.0);
    int back = -1;
    for (int frame = 0; frame < 3000; ++frame) {
        divisor = budget.movingDivisor(box);
        const bool halfAndSmooth = divisor == 2 && budget.movingSmooth();
        if (back < 0 && halfAndSmooth)
            back = frame;
        QVERIFY2(back < 0 || halfAndSmooth,
                 qPrintable(QString("frame %1: 1/%2%3 after half size at frame %4")
                                .arg(frame)
                                .arg(divisor)
                                .arg(budget.movingSmooth() ? "" : " in blocks")
                                .arg(back)));
        budget.measured(box / (divisor * divisor), 6.0);
    }
    QVERIFY2(back >= 0 && back <= 2 * DetailBudget::holdFrames + 1,
             qPrintable(QString("half size at frame %1").arg(back)));
    const double halfSize = budget.costPerPixelMs() * box / 4;
    QVERIFY2(halfSize > 0.1 && halfSize <= 6.0, qPrintable(QString("%1 ms predicted at half size").arg(halfSize)));
    QVERIFY2(budget.overheadMs() <= 6.0, qPrintable(QString("the rest of a frame at %1 ms").arg(budget.overheadMs())));
}

void DetailBudgetTest::slowFrameInAnOrbit_data()
{
    QTest::addColumn<double>("pixels");
    QTest::addColumn<double>("perPixel");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<double>("slowMs");
    // 5 ms of the rest of a frame leave 22 for the march; at 2.5e-5 a pixel
    // 800 × 600 takes 3 ms at 1/2. 4K at 2e-5 takes 41.5 ms at 1/2, 18.4 at
    // 1/3, over 0.8 × 22, and 10.4 at 1/4, where 1/3 stays over 0.6 × 22.
    QTest::newRow("800 x 600, 1/2") << view800 << 2.5e-5 << 2 << 200.0;
    QTest::newRow("800 x 600, 1/2, a second") << view800 << 2.5e-5 << 2 << 1000.0;
    QTest::newRow("4K, 1/4") << view4k << 2e-5 << 4 << 300.0;
}

// An orbit at a steady cost, one frame of it far slower: the scale may
// turn coarser for that frame, but it is back where it was within twice the
// held frames and a frame or two, and stays there.
void DetailBudgetTest::slowFrameInAnOrbit()
{
    QFETCH(double, pixels);
    QFETCH(double, perPixel);
    QFETCH(int, divisor);
    QFETCH(double, slowMs);
    const double rest = 5.0;
    DetailBudget budget;
    budget.measured(0, rest);
    budget.measured(1e6, rest + perPixel * 1e6);
    const auto frame = [&](double extraMs) {
        const int d = budget.movingDivisor(pixels);
        budget.measured(pixels / (d * d), rest + perPixel * pixels / (d * d) + extraMs);
        return d;
    };
    for (int i = 0; i < 3 * DetailBudget::holdFrames; ++i)
        frame(0.0);
    QCOMPARE(frame(0.0), divisor);
    frame(slowMs);
    int back = -1;
    for (int i = 0; i < 20 * DetailBudget::holdFrames; ++i) {
        const int d = frame(0.0);
        if (back < 0 && d == divisor)
            back = i;
        QVERIFY2(back < 0 || (d == divisor && budget.movingSmooth()),
                 qPrintable(QString("frame %1 after the slow one: 1/%2").arg(i).arg(d)));
    }
    QVERIFY2(back >= 0 && back <= 2 * DetailBudget::holdFrames + 1,
             qPrintable(QString("back at 1/%1 at frame %2 after the slow one").arg(divisor).arg(back)));
}

void DetailBudgetTest::rowsPerPiece_data()
{
    QTest::addColumn<double>("costPerPixel");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rows");
    // 27 / (2.5e-5 × 3840) = 281.25
    QTest::newRow("4K") << 2.5e-5 << 3840 << 2160 << 281;
    // 27 / (1e-2 × 3840) is below one row: 2160 / 16 rows all the same.
    QTest::newRow("very dear") << 1e-2 << 3840 << 2160 << 135;
    QTest::newRow("very dear, rounded up") << 1e-2 << 3840 << 2161 << 136;
    QTest::newRow("very dear, a low box") << 1e-2 << 3840 << 10 << 1;
    QTest::newRow("no width") << 2.5e-5 << 0 << 32 << 2;
}

void DetailBudgetTest::rowsPerPiece()
{
    QFETCH(double, costPerPixel);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, rows);
    DetailBudget budget;
    budget.measured(1e6, costPerPixel * 1e6);
    QCOMPARE(budget.rowsPerPiece(width, height), rows);
}

// Frames that march nothing tell what the rest of a frame costs; the march
// gets what the budget leaves, and the marched frames are counted without it.
void DetailBudgetTest::restOfTheFrameLeavesLessForTheMarch()
{
    DetailBudget budget;
    budget.measured(0, 12.0);
    QCOMPARE(budget.overheadMs(), 12.0);
    QCOMPARE(budget.marchBudgetMs(), 15.0);
    // 32 ms for 800 × 600 is 20 of march: 4.1666e-5 a pixel.
    budget.measured(view800, 32.0);
    QCOMPARE(budget.costPerPixelMs(), 20.0 / view800);
    // Half of 480000 pixels: 10 ms, within 15.
    QVERIFY(budget.fits(view800 / 2));
    QVERIFY(!budget.fits(view800));
    // The rest alone over the budget: the march still gets 8 ms.
    budget.measured(0, 50.0);
    QCOMPARE(budget.overheadMs(), 31.0);
    QCOMPARE(budget.marchBudgetMs(), 8.0);
}

// A moving frame's stretch, beyond the rest of a frame, comes out of the
// moving march's share alone: a still picture has no stretch.
void DetailBudgetTest::stretchLeavesLessForTheMovingMarch()
{
    DetailBudget budget;
    budget.measured(0, 12.0);
    budget.measuredStretch(5.0);
    QCOMPARE(budget.marchBudgetMs(), 15.0);
    QCOMPARE(budget.movingMarchBudgetMs(), 10.0);
    // 800 × 600 at 1e-4: 12 ms at 1/2, within 15 but not within 10; 5.3
    // at 1/3, after the held frames.
    budget.measured(view800, 12.0 + view800 * 1e-4);
    QCOMPARE(budget.costPerPixelMs(), 1e-4);
    for (int frame = 1; frame < DetailBudget::holdFrames; ++frame)
        QCOMPARE(budget.movingDivisor(view800), 2);
    QCOMPARE(budget.movingDivisor(view800), 3);
    QVERIFY(budget.fits(view800 / 4));
    QVERIFY(!budget.fits(view800 / 3));
}

// A piece drawn while the view shows what it shows has no copies, dots or
// swap around it: its time is march alone, it plans the pieces after it,
// not the frames, and it may take most of the budget, 0.8 of it, but no
// more than twice the rows of the piece before it.
void DetailBudgetTest::pieceWithoutAFrameHasMostOfTheBudget()
{
    DetailBudget budget;
    const double prior = budget.costPerPixelMs();
    // Unmeasured, pieces go by the frames' figure.
    QCOMPARE(budget.marchCostPerPixelMs(), prior);
    budget.measured(0, 12.0);
    budget.measuredMarch(1e6, 20.0);
    QCOMPARE(budget.marchCostPerPixelMs(), 20.0 / 1e6);
    QCOMPARE(budget.costPerPixelMs(), prior);
    // 21.6 / (2e-5 × 3840) = 281.25, and 15 / (2.5e-5 × 3840) = 156.25.
    QCOMPARE(prior, 2.5e-5);
    QCOMPARE(budget.rowsPerUnseenPiece(3840, 2160), 281);
    QCOMPARE(budget.rowsPerPiece(3840, 2160), 156);
    // After a piece of 135 rows, 270; after one of 150, the 281 hold.
    QCOMPARE(budget.rowsPerUnseenPiece(3840, 2160, 135), 270);
    QCOMPARE(budget.rowsPerUnseenPiece(3840, 2160, 150), 281);
    // As dear as the sixteenth of the box at most, as in a frame.
    budget.measuredMarch(1e6, 1e6 * 1e-2);
    QCOMPARE(budget.rowsPerUnseenPiece(3840, 2160), 135);
}

void DetailBudgetTest::ticksWithinTheBudgetWhateverARowCosts_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("perPixel");
    QTest::addColumn<int>("dearerFrom");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("earlierPerPixel");
    // The rows above cost what the frames measured; from a row down, ten
    // times as much, or a tenth. Pieces of an earlier picture may have left
    // their cost of a pixel.
    QTest::newRow("1920 x 1080, tenfold half way") << 1920 << 1080 << 2e-5 << 540 << 10.0 << 0.0;
    QTest::newRow("4K, tenfold a quarter down") << 3840 << 2160 << 2.5e-5 << 540 << 10.0 << 0.0;
    QTest::newRow("800 x 600, tenfold near the top") << 800 << 600 << 5e-5 << 37 << 10.0 << 0.0;
    QTest::newRow("800 x 600, dear rows, tenfold") << 800 << 600 << 5e-4 << 300 << 10.0 << 0.0;
    QTest::newRow("1920 x 1080, a tenth half way") << 1920 << 1080 << 2e-4 << 540 << 0.1 << 0.0;
    QTest::newRow("after a picture ten times cheaper") << 1920 << 1080 << 2e-4 << 0 << 1.0 << 2e-5;
}

// A still picture drawn unseen, tick by tick, the slices of each as the
// budget plans them and timed at what their rows cost. No tick runs past the
// 55 ms of a tick, and one of rows of a single cost, known from the rows
// before it, stays within the 27 ms of the budget.
void DetailBudgetTest::ticksWithinTheBudgetWhateverARowCosts()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, perPixel);
    QFETCH(int, dearerFrom);
    QFETCH(double, factor);
    QFETCH(double, earlierPerPixel);
    DetailBudget budget;
    if (earlierPerPixel > 0.0)
        budget.measuredMarch(1e6, earlierPerPixel * 1e6);
    budget.measured(1e6, perPixel * 1e6);
    const auto rowMs = [&](int row) { return width * perPixel * (row >= dearerFrom ? factor : 1.0); };
    int refined = 0, previous = 0, previousFirst = -1, ticks = 0;
    while (refined < height && ticks < 1000) {
        const int first = refined;
        const int tickRows = budget.rowsPerUnseenPiece(width, height, previous);
        double spent = 0.0;
        int drawn = 0;
        for (int rows; refined < height && (rows = budget.rowsPerSlice(width, spent, tickRows - drawn, refined == 0)) > 0;) {
            rows = std::min(rows, height - refined);
            double ms = 0.0;
            for (int row = refined; row < refined + rows; ++row)
                ms += rowMs(row);
            budget.measuredMarch(double(rows) * width, ms);
            spent += ms;
            refined += rows;
            drawn += rows;
        }
        QVERIFY2(drawn > 0, qPrintable(QString("tick %1 drew nothing").arg(ticks)));
        // Above the change, or below it after a tick that was below it too.
        const bool oneCost = factor == 1.0 || refined <= dearerFrom || previousFirst >= dearerFrom;
        const QString tick = QString("tick %1, rows %2 to %3: %4 ms").arg(ticks).arg(first).arg(refined).arg(spent);
        QVERIFY2(spent <= 55.0, qPrintable(tick));
        QVERIFY2(!oneCost || spent <= 27.0, qPrintable(tick));
        previous = drawn;
        previousFirst = first;
        ++ticks;
    }
    QCOMPARE(refined, height);
}

void DetailBudgetTest::badMeasurementsIgnored()
{
    DetailBudget budget;
    const double prior = budget.costPerPixelMs();
    budget.measured(-5, 10);
    budget.measured(std::numeric_limits<double>::infinity(), 10);
    budget.measured(100, std::numeric_limits<double>::quiet_NaN());
    budget.measured(100, std::numeric_limits<double>::infinity());
    budget.measured(100, -1);
    budget.measuredStretch(-1);
    budget.measuredStretch(std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(budget.costPerPixelMs(), prior);
    QCOMPARE(budget.overheadMs(), 0.0);
    QCOMPARE(budget.stretchMs(), 0.0);
    QVERIFY(budget.fits(view800));
    QVERIFY(!budget.fits(view4k));
}

QTEST_APPLESS_MAIN(DetailBudgetTest)
#include "DetailBudgetTest.moc"

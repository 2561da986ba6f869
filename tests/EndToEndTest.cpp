/*
 * Runs the viewer as a separate process and checks its screen pixels end to end. At start it
 * expects lit volume inside the box's screen rectangle, pure black around it, and unmarked
 * greenish dots at both corners. A rubber-band drag then selects one corner, and a second drag
 * moves it. The test finishes with a clean close, exit code 0, a matching start line on standard
 * output and nothing on standard error.
 */
#include "ViewerProcess.h"

#include <QtTest>

namespace {

// The start camera projects (1, 1, 1) and (-1, -1, -1) here in the view.
const QPoint corner2Pixel(334, 234);
const QPoint corner1Pixel(480, 380);
// The rectangle spans both corner pixels; its right and bottom edges are inclusive, so it holds
// 161 × 161 = 25921 pixels.
const QRect boxOnScreen(QPoint(320, 220), QPoint(480, 380));

// Green must beat red and blue each by more than 30: (100, 140, 100) passes, (100, 130, 100) does
// not.
bool isGreenish(QRgb pixel)
{
    return qGreen(pixel) > qRed(pixel) + 30 && qGreen(pixel) > qBlue(pixel) + 30;
}

// Pure green fails because red and blue must both exceed 40.
bool isLit(QRgb pixel)
{
    return qRed(pixel) > 40 && qBlue(pixel) > 40;
}

// Both loops run to bottom() and right() inclusive, matching QRect's own edges.
int count(const QImage &image, const QRect &area, bool (*test)(QRgb))
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// Saves a picture beside the test for the failure message to point at.
QString kept(const QImage &image, const QString &name)
{
    // The path is relative to the process's current directory, so the file lands wherever the test
    // is run from.
    const QString path = QDir::current().absoluteFilePath(name);
    image.save(path);
    return path;
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void startShowsTheBoxAndSelectDragReshapesIt();
};

void EndToEndTest::startShowsTheBoxAndSelectDragReshapesIt()
{
    ViewerProcess viewer(SHADER_DIR);
    QVERIFY(viewer.start());
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    // The grab is given the same lit-pixel threshold that the check below asserts.
    const QImage start =
        viewer.grabSettledView([](const QImage &image) { return count(image, boxOnScreen, isLit) > 200; });
    QCOMPARE(start.size(), QSize(800, 600));
    QVERIFY2(count(start, boxOnScreen, isLit) > 200, "no lit volume inside the box");
    // Top band y 0..199, bottom band y 400..599, left band x 0..299 and right band x 500..799
    // together cover everything outside x 300..499, y 200..399, a margin around the box.
    const QRect outside[] = {QRect(0, 0, 800, 200), QRect(0, 400, 800, 200), QRect(0, 0, 300, 600),
                             QRect(500, 0, 300, 600)};
    for (const QRect &area : outside) {
        const int black = count(start, area, isBlack);
        // Every pixel in each band must be black; on the first band that fails, the frame is saved
        // for inspection.
        if (black != area.width() * area.height())
            QFAIL(qPrintable(QString("%1 of %2 pixels black outside the box; see %3")
                                 .arg(black)
                                 .arg(area.width() * area.height())
                                 .arg(kept(start, "end_to_end_start.png"))));
    }
    QVERIFY(isGreenish(start.pixel(corner1Pixel)));
    QVERIFY(isGreenish(start.pixel(corner2Pixel)));
    // Unselected dots are translucent and carry no marker.
    QVERIFY(!isBrightGreen(start.pixel(corner2Pixel + QPoint(5, 0))));

    // The drag spans 320..350 by 220..250, which encloses corner2Pixel (334, 234) but not
    // corner1Pixel (480, 380).
    QVERIFY(viewer.xdotool({"mousemove", "--window", "VIEW", "320", "220", "mousedown", "1", "mousemove",
                            "--window", "VIEW", "340", "240", "mousemove", "--window", "VIEW", "350", "250",
                            "mouseup", "1"}));
    const QImage selected =
        viewer.grabSettledView([](const QImage &image) { return isBrightGreen(image.pixel(corner2Pixel)); });
    QVERIFY(isBrightGreen(selected.pixel(corner2Pixel)));
    QVERIFY2(isBrightGreen(selected.pixel(corner2Pixel + QPoint(5, 0))), "no marker at the selection");
    QVERIFY(!isBrightGreen(selected.pixel(corner1Pixel)));

    // The target is (334 − 30, 234 + 40) = (304, 274), reached through one intermediate move.
    const QPoint target = corner2Pixel + QPoint(-30, 40);
    QVERIFY(viewer.xdotool({"mousemove", "--window", "VIEW", QString::number(corner2Pixel.x()),
                            QString::number(corner2Pixel.y()), "mousedown", "1", "mousemove", "--window", "VIEW",
                            QString::number(corner2Pixel.x() - 15), QString::number(corner2Pixel.y() + 20),
                            "mousemove", "--window", "VIEW", QString::number(target.x()),
                            QString::number(target.y()), "mouseup", "1"}));
    // A frame is accepted once the bright-green centre found near the target lies within Manhattan
    // distance 2 of it.
    auto markerAt = [target](const QImage &image) {
        return (centreOf(image, target, 12, isBrightGreen) - target).manhattanLength() <= 2;
    };
    const QImage dragged = viewer.grabSettledView(markerAt);
    const QPoint marker = centreOf(dragged, target, 12, isBrightGreen);
    QVERIFY2((marker - target).manhattanLength() <= 2,
             qPrintable(QString("marker at %1,%2").arg(marker.x()).arg(marker.y())));
    // The old spot must no longer show the selection colour, so the dot moved rather than being
    // copied.
    QVERIFY(!isBrightGreen(dragged.pixel(corner2Pixel)));
    QVERIFY2(differing(selected, dragged, boxOnScreen) > 200, "the box did not change");

    QVERIFY2(viewer.close(), qPrintable(viewer.report()));
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));
    const QString out = viewer.standardOutput();
    QVERIFY2(QRegularExpression(cleanStart).match(out).hasMatch(), qPrintable(out));
    QCOMPARE(viewer.standardError(), QString());
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "EndToEndTest.moc"

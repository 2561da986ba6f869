#include "TestPairs.h"
#include "ViewerProcess.h"

#include <QtTest>

#include <cmath>
#include <functional>

// The real viewer driven through X as a desktop user drives it: on scaled
// displays, and with drags that run far past the view's edge.
class DesktopInputTest : public QObject
{
    Q_OBJECT

private slots:
    void scaledDisplay_data();
    void scaledDisplay();
    void dragPastTheEdgeAndBack_data();
    void dragPastTheEdgeAndBack();
    void viewportFillsTheView_data();
    void viewportFillsTheView();
};

namespace {

// The start camera shows (1, 1, 1) at this offset from the centre of a view
// of the given height, in the view's own (logical) pixels: depth 11,
// 2·tan(22.5°) across the height.
QPoint startCorner2(QSize logical)
{
    const int offset = int(std::lround(logical.height() / (0.82842714 * 11.0)));
    return QPoint(logical.width() / 2 - offset, logical.height() / 2 - offset);
}

bool isBandGrey(QRgb p)
{
    return qRed(p) > 100 && qRed(p) < 160 && std::abs(qRed(p) - qGreen(p)) < 4 && std::abs(qRed(p) - qBlue(p)) < 4;
}

// Widest run of pixels passing the test on the row through a point.
int runWidth(const QImage &image, QPoint at, bool (*test)(QRgb))
{
    if (!image.valid(at) || !test(image.pixel(at)))
        return 0;
    int left = at.x(), right = at.x();
    while (image.valid(left - 1, at.y()) && test(image.pixel(left - 1, at.y())))
        --left;
    while (image.valid(right + 1, at.y()) && test(image.pixel(right + 1, at.y())))
        ++right;
    return right - left + 1;
}

QString xy(QPoint p)
{
    return QString("%1,%2").arg(p.x()).arg(p.y());
}

// xdotool words that move the pointer to a point of the view, in device
// pixels, which is what X addresses.
QStringList moveTo(QPointF device)
{
    return {"mousemove", "--window", "VIEW", QString::number(std::lround(device.x())),
            QString::number(std::lround(device.y()))};
}

} // namespace

void DesktopInputTest::scaledDisplay_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("scale 1") << 1.0;
    QTest::newRow("scale 1.5") << 1.5;
    QTest::newRow("scale 2") << 2.0;
}

void DesktopInputTest::scaledDisplay()
{
    QFETCH(double, scale);
    ViewerProcess viewer(SHADER_DIR);
    QVERIFY(viewer.start({"QT_SCALE_FACTOR=" + QString::number(scale)}));
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    const QImage start = viewer.grabSettledView(showsVolume);
    const QSize logical(int(std::lround(start.width() / scale)), int(std::lround(start.height() / scale)));
    QVERIFY2(logical.width() >= 300 && logical.height() >= 300, qPrintable(QString("view of %1 x %2 device pixels")
                                                                              .arg(start.width())
                                                                              .arg(start.height())));
    auto device = [scale](QPoint p) { return QPointF(p) * scale; };
    const QPoint corner = startCorner2(logical);
    // Even logical coordinates land on whole device pixels at 1.5 too.
    const QPoint from = QPoint(corner.x() - 60, corner.y() - 60) / 2 * 2;
    const QPoint to = corner + QPoint(8, 8);

    // The band, drawn while the button is still held.
    QVERIFY(viewer.xdotool(moveTo(device(from)) + QStringList{"mousedown", "1"} + moveTo(device(from + QPoint(20, 20))) +
                           moveTo(device(to))));
    const int rowY = int(std::lround(device(from + QPoint(0, 10)).y()));
    auto bandEdge = [&](const QImage &image) {
        // Its left edge runs through black space left of the box, under the pointer's x.
        int nearest = 1 << 20;
        for (int x = 0; x < image.width(); ++x) {
            if (isBandGrey(image.pixel(x, rowY)) && std::abs(x - device(from).x()) < std::abs(nearest - device(from).x()))
                nearest = x;
        }
        return nearest;
    };
    const QImage banding =
        viewer.waitForView([&](const QImage &image) { return std::abs(bandEdge(image) - device(from).x()) <= scale; });
    QVERIFY2(std::abs(bandEdge(banding) - device(from).x()) <= scale,
             qPrintable(QString("band edge at x %1, pointer at %2").arg(bandEdge(banding)).arg(device(from).x())));
    QVERIFY(viewer.xdotool({"mouseup", "1"}));

    // The band held corner2 alone: opaque dot and marker, 12 logical pixels wide.
    const QImage selected = viewer.waitForView([&](const QImage &image) {
        return isBrightGreen(image.pixel(device(corner + QPoint(4, 0)).toPoint()));
    });
    const QPoint marker = centreOf(selected, device(corner).toPoint(), int(12 * scale), isBrightGreen);
    QVERIFY2((QPointF(marker) - device(corner)).manhattanLength() <= 2 * scale,
             qPrintable("marker at " + xy(marker) + ", corner at " + xy(device(corner).toPoint())));
    const int markerWidth = runWidth(selected, marker, isBrightGreen);
    QVERIFY2(std::abs(markerWidth - 12 * scale) <= 2, qPrintable(QString("marker %1 px wide").arg(markerWidth)));

    // Dragged by the marker, it lands under the pointer.
    const QPoint target = corner + QPoint(-40, 30);
    QVERIFY(viewer.xdotool(moveTo(device(corner)) + QStringList{"mousedown", "1"} +
                           moveTo(device(corner + QPoint(-20, 14))) + moveTo(device(target)) +
                           QStringList{"mouseup", "1"}));
    auto landing = [&](const QImage &image) {
        return centreOf(image, device(target).toPoint(), int(12 * scale), isBrightGreen);
    };
    const QImage dragged = viewer.waitForView([&](const QImage &image) {
        return (QPointF(landing(image)) - device(target)).manhattanLength() <= scale + 1;
    });
    const QPoint landed = landing(dragged);
    QVERIFY2((QPointF(landed) - device(target)).manhattanLength() <= scale + 1,
             qPrintable("marker at " + xy(landed) + ", pointer at " + xy(device(target).toPoint())));

    QVERIFY2(viewer.close(), qPrintable(viewer.report()));
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));
    QVERIFY2(QRegularExpression(cleanStart).match(viewer.standardOutput()).hasMatch(), qPrintable(viewer.report()));
}

void DesktopInputTest::dragPastTheEdgeAndBack_data()
{
    QTest::addColumn<QPoint>("orbit");
    QTest::addColumn<QList<QPoint>>("targets");
    // Pitch 0.3, yaw -0.7: the ray through (1192, 216) runs along the drag plane,
    // and a step there leaves the box where the step before put it.
    // X keeps the pointer on the screen, so beyond the view means right of it or below.
    QTest::newRow("to the horizon") << QPoint(35, -15) << QList<QPoint>{{600, 250}, {1192, 216}};
    QTest::newRow("start camera, inside and beyond")
        << QPoint(0, 0) << QList<QPoint>{{700, 120}, {1500, 300}, {1800, 1100}};
    QTest::newRow("from above, beyond two edges")
        << QPoint(-20, 60) << QList<QPoint>{{400, 1150}, {1850, 300}, {1850, 1150}};
    QTest::newRow("oblique, sweeping past the horizon")
        << QPoint(50, 25) << QList<QPoint>{{900, 300}, {1100, 250}, {1300, 200}, {1600, 150}};
}

void DesktopInputTest::dragPastTheEdgeAndBack()
{
    QFETCH(QPoint, orbit);
    QFETCH(QList<QPoint>, targets);
    ViewerProcess viewer(SHADER_DIR);
    QVERIFY(viewer.start());
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    const QImage first = viewer.grabSettledView(showsVolume);
    QCOMPARE(first.size(), QSize(800, 600));
    const QPoint centre(400, 300);

    if (!orbit.isNull()) {
        QVERIFY(viewer.xdotool(moveTo(centre) + QStringList{"mousedown", "3"} + moveTo(centre + orbit / 2) +
                               moveTo(centre + orbit) + QStringList{"mouseup", "3"}));
    }
    // A band over the whole view selects both corners and shows the marker
    // at their midpoint, the origin, which is the view's centre; a click on
    // empty space clears it again. Once the marker has come or gone, every
    // earlier input has been handled and drawn.
    const QPoint empty(795, 595);
    auto markerShown = [&](const QImage &image) { return isBrightGreen(image.pixel(centre)); };
    // The view with the marker shown, or a null image.
    auto selectBoth = [&] {
        if (!viewer.xdotool(moveTo(QPoint(2, 2)) + QStringList{"mousedown", "1"} + moveTo(QPoint(400, 300)) +
                            moveTo(QPoint(797, 597)) + QStringList{"mouseup", "1"}))
            return QImage();
        const QImage image = viewer.waitForView(markerShown);
        if (!markerShown(image)) {
            image.save(QDir::current().absoluteFilePath("drag_select.png"));
            return QImage();
        }
        return image;
    };
    // The box is drawn coarse for the frames the drag moved it in: the
    // picture to compare is the one the view settles on.
    auto deselect = [&] {
        QImage image;
        if (viewer.xdotool(moveTo(empty) + QStringList{"click", "1"}))
            image = viewer.grabSettledView([&](const QImage &i) { return !markerShown(i); });
        return image;
    };
    QVERIFY2(!selectBoth().isNull(), "no marker at the centre; see drag_select.png");
    const QImage before = deselect();
    QVERIFY2(!before.isNull() && !markerShown(before), "the selection was not cleared");
    const QImage selected = selectBoth();
    QVERIFY2(!selected.isNull(), "no marker at the centre; see drag_select.png");

    // Moves queued together reach the view as one; the pauses let each
    // target arrive as a drag step of its own.
    QStringList words = moveTo(centre) + QStringList{"mousedown", "1"};
    for (const QPoint &target : targets)
        words << moveTo(target) << "sleep" << "0.3";
    const bool dragged = viewer.xdotool(words);
    // Held at the last target, the box is no longer where it was: a round
    // trip that never moved it would pass the comparison below.
    const auto away = [&](const QImage &image) { return differing(image, selected) > 2000; };
    const QImage held = viewer.waitForView(away, 20000);
    // The button goes up whatever happened, or it stays held for the next row.
    const bool back = viewer.xdotool(moveTo(centre) + QStringList{"sleep", "0.3", "mouseup", "1"});
    QVERIFY(dragged && back);
    if (!away(held)) {
        selected.save(QDir::current().absoluteFilePath("drag_selected.png"));
        held.save(QDir::current().absoluteFilePath("drag_held.png"));
        QFAIL(qPrintable(QString("%1 pixels changed during the drag; see drag_selected.png and drag_held.png\n%2")
                             .arg(differing(held, selected))
                             .arg(viewer.report())));
    }
    const QImage after = deselect();
    QVERIFY2(!after.isNull() && !markerShown(after), "the selection was not cleared");
    // The same box in the same place; a collapsed or shifted box changes thousands of pixels.
    const int changed = differing(before, after);
    if (changed > 40) {
        before.save(QDir::current().absoluteFilePath("drag_before.png"));
        after.save(QDir::current().absoluteFilePath("drag_after.png"));
        QFAIL(qPrintable(QString("%1 pixels changed after the round trip; see drag_before.png and drag_after.png")
                             .arg(changed)));
    }

    QVERIFY2(viewer.close(), qPrintable(viewer.report()));
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));
}

void DesktopInputTest::viewportFillsTheView_data()
{
    QTest::addColumn<double>("scale");
    // At 1.25 and 1.5 the view's logical size times the scale is fractional.
    QTest::newRow("scale 1.25") << 1.25;
    QTest::newRow("scale 1.5") << 1.5;
    QTest::newRow("scale 2") << 2.0;
}

// The eye close to a face of a box filled with one colour: every device
// pixel of the view, the last column and row too, shows the face.
void DesktopInputTest::viewportFillsTheView()
{
    QFETCH(double, scale);
    QTemporaryDir dir;
    QVERIFY(TestPairs::write(dir.filePath("vrB.h"), TestPairs::vertex()));
    QVERIFY(TestPairs::write(dir.filePath("frB.h"), TestPairs::flat("0.0, 0.0, 1.0")));
    ViewerProcess viewer(dir.path());
    QVERIFY(viewer.start({"QT_SCALE_FACTOR=" + QString::number(scale)}));
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    // Nine steps in bring the eye from 10 to 1.34, 0.34 from the face.
    QVERIFY(viewer.xdotool(moveTo(QPointF(100, 100)) + QStringList{"click", "--repeat", "9", "--delay", "50", "4"}));
    auto blue = [](QRgb p) { return qBlue(p) == 255 && qRed(p) == 0 && qGreen(p) == 0; };
    const QImage image = viewer.waitForView([&](const QImage &i) { return !i.isNull() && blue(i.pixel(1, 1)); });
    QVERIFY2(!image.isNull() && blue(image.pixel(1, 1)), qPrintable(viewer.report()));
    const QSize size = image.size();
    int unfilled = 0;
    for (int x = 0; x < size.width(); ++x)
        unfilled += blue(image.pixel(x, size.height() - 1)) ? 0 : 1;
    for (int y = 0; y < size.height(); ++y)
        unfilled += blue(image.pixel(size.width() - 1, y)) ? 0 : 1;
    QVERIFY2(unfilled == 0, qPrintable(QString("%1 pixels of the last row and column of a %2 x %3 view not drawn")
                                           .arg(unfilled)
                                           .arg(size.width())
                                           .arg(size.height())));
}

QTEST_GUILESS_MAIN(DesktopInputTest)
#include "DesktopInputTest.moc"

/*
 * Renders the shipped shader pairs in this process through ShaderView and checks the frames it
 * reads back. Each test builds a view, checks ready, sets camera, corners or sliders, and then
 * calls frame(). The helpers project the box's corners with the probe's eye and axes, so a test
 * can tell where the box should appear, and tell pair pixels from the green corner dots. Some
 * tests compare two frames by changed shares; the last two compare with reference pictures pixel
 * for pixel and save the current frame in the working folder on any difference.
 */
#include "PictureCompare.h"
#include "ShaderView.h"

#include <QtTest>

#include <QSet>

#include <cmath>

// Lets Vector3 serve as a data column type in the test tables.
Q_DECLARE_METATYPE(Vector3)

// Pictures of the shipped pairs, read back from the frame the view's own
// paint() draws.
class ShaderPictureTest : public QObject
{
    Q_OBJECT

private slots:
    void startViewStaysInsideBox_data();
    void startViewStaysInsideBox();
    void swappedCornersShowTheVolume_data();
    void swappedCornersShowTheVolume();
    void movingTheFarFaceCrops();
    void levelsChangeThePicture_data();
    void levelsChangeThePicture();
    void volumeSampleStaysFixed_data();
    void volumeSampleStaysFixed();
    void slicesOfTheScanStayFixed();
};

namespace {

// The cube from -1 to 1 on every axis, used as the box and as corner arguments.
const Vector3 low(-1.0f, -1.0f, -1.0f);
const Vector3 high(1.0f, 1.0f, 1.0f);

// Where a world point lands in the view, as the projection draws it.
QPointF project(const GLWidgetProbe &probe, Vector3 p)
{
    // Depth along the view direction divides the offsets, and t is the tangent of half a 45-degree
    // vertical field, widened by the aspect ratio for x. A point on the view axis gives x = y = 0
    // and lands at (w/2, h/2).
    const Vector3 d = p - probe.eye();
    const float depth = d.dot(probe.viewDir());
    const double t = std::tan(22.5 * M_PI / 180.0);
    const double w = probe.viewWidth(), h = probe.viewHeight();
    const double x = d.dot(probe.right()) / depth / (t * w / h);
    const double y = d.dot(probe.up()) / depth / t;
    // Image rows grow downward, so y is flipped.
    return QPointF(w * 0.5 * (1.0 + x), h * 0.5 * (1.0 - y));
}

QRectF projectedBox(const GLWidgetProbe &probe, Vector3 a, Vector3 b)
{
    QRectF r;
    for (int i = 0; i < 8; ++i) {
        // Each bit of i picks a or b on one axis: i = 5 (binary 101) gives (a.x, b.y, a.z).
        const Vector3 c((i & 1) ? a.x : b.x, (i & 2) ? a.y : b.y, (i & 4) ? a.z : b.z);
        const QPointF p = project(probe, c);
        // Each point becomes a tiny rectangle because a zero-size QRectF is null and united()
        // would skip it.
        r = r.isNull() ? QRectF(p, QSizeF(0.01, 0.01)) : r.united(QRectF(p, QSizeF(0.01, 0.01)));
    }
    return r;
}

// The corner dots are pure green; anything with red or blue is the pair's.
bool drawnByPair(QRgb p)
{
    return qRed(p) > 0 || qBlue(p) > 0;
}

bool lit(QRgb p)
{
    // Any pixel with a channel sum above 30 of 765 counts as lit.
    return qRed(p) + qGreen(p) + qBlue(p) > 30;
}

// Share of pixels whose red channel differs by more than the tolerance.
double changedShare(const QImage &a, const QImage &b, int tolerance)
{
    // Expects images of the same size; the result runs from 0 to 1. On 800 by 600, 960 changed
    // pixels give 0.002.
    long changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            changed += std::abs(qRed(a.pixel(x, y)) - qRed(b.pixel(x, y))) > tolerance;
    return double(changed) / double(a.width() * a.height());
}

void addFolders()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("default") << QString(SHADER_DIR);
    QTest::newRow("cloud") << QString(SHADER_DIR "/cloud");
    QTest::newRow("shells") << QString(SHADER_DIR "/shells");
}

} // namespace

void ShaderPictureTest::startViewStaysInsideBox_data()
{
    addFolders();
}

// With the default camera the projected box must lie inside the frame. Outside it, past a
// 1.5-pixel margin for edge pixels, the pair may draw nothing.
void ShaderPictureTest::startViewStaysInsideBox()
{
    QFETCH(QString, folder);
    ShaderView view(folder);
    QVERIFY(view.ready);
    const QImage image = view.frame();
    const QRectF box = projectedBox(view.probe, low, high);
    QVERIFY(QRectF(image.rect()).contains(box));
    const QRectF margin = box.adjusted(-1.5, -1.5, 1.5, 1.5);

    long inside = 0, litInside = 0, outside = 0;
    QSet<int> shades;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Pixel centres, not corners, decide whether a pixel is inside.
            const QPointF centre(x + 0.5, y + 0.5);
            if (box.contains(centre)) {
                ++inside;
                if (lit(p)) {
                    ++litInside;
                    shades.insert(qRed(p));
                }
            } else if (!margin.contains(centre) && drawnByPair(p)) {
                ++outside;
            }
        }
    }
    QCOMPARE(outside, 0L);
    // A lit structure with gaps: neither an empty nor a flat filled box.
    QVERIFY2(litInside > inside / 5, qPrintable(QString("%1 of %2 lit").arg(litInside).arg(inside)));
    // Between a fifth and 95 percent of the box lit, in more than 40 distinct reds.
    QVERIFY2(litInside < inside * 19 / 20, qPrintable(QString("%1 of %2 lit").arg(litInside).arg(inside)));
    QVERIFY2(shades.size() > 40, qPrintable(QString("%1 shades").arg(shades.size())));
}

void ShaderPictureTest::swappedCornersShowTheVolume_data()
{
    QTest::addColumn<Vector3>("first");
    QTest::addColumn<Vector3>("second");
    QTest::newRow("x") << Vector3(1, -1, -1) << Vector3(-1, 1, 1);
    QTest::newRow("y") << Vector3(-1, 1, -1) << Vector3(1, -1, 1);
    QTest::newRow("z") << Vector3(-1, -1, 1) << Vector3(1, 1, -1);
    QTest::newRow("x and y") << Vector3(1, 1, -1) << Vector3(-1, -1, 1);
    QTest::newRow("all") << high << low;
}

// Corners given in the reverse order on one or more axes must draw the same box. Under half the
// pixels may change at all, and fewer than 0.2 percent by more than 24 in red.
void ShaderPictureTest::swappedCornersShowTheVolume()
{
    QFETCH(Vector3, first);
    QFETCH(Vector3, second);
    ShaderView view(SHADER_DIR);
    QVERIFY(view.ready);
    view.setCamera(0.35f, 0.6f, 6.0f);
    const QImage plain = view.frame();
    view.setCorners(first, second);
    const QImage swapped = view.frame();
    // The same box, whichever faces survive culling.
    QVERIFY(changedShare(plain, swapped, 0) < 0.5);
    QVERIFY2(changedShare(plain, swapped, 24) < 0.002, qPrintable(QString::number(changedShare(plain, swapped, 24))));
}

// Stretching the box from z = 1 to z = 1.8 keeps what was drawn nearly the same: under 1 percent
// of its pixels change by more than 12 in red or blue. Over 500 pixels appear where nothing was
// drawn before. More than 5000 drawn pixels before ensure the box fills enough of the view.
void ShaderPictureTest::movingTheFarFaceCrops()
{
    ShaderView view(SHADER_DIR);
    QVERIFY(view.ready);
    view.setCamera(0.3f, 0.4f, 8.0f);
    const QImage before = view.frame();
    // The eye sits on the low side on every axis; z = 1 faces away from it.
    view.setCorners(low, Vector3(1.0f, 1.0f, 1.8f));
    const QImage after = view.frame();

    long met = 0, moved = 0, grown = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            const QRgb a = before.pixel(x, y);
            const QRgb b = after.pixel(x, y);
            if (!drawnByPair(a)) {
                grown += drawnByPair(b);
                continue;
            }
            ++met;
            // The step follows the diagonal, so hits move by a fraction of a step.
            moved += std::abs(qRed(a) - qRed(b)) > 12 || std::abs(qBlue(a) - qBlue(b)) > 12;
        }
    }
    QVERIFY(met > 5000);
    QVERIFY2(moved < met / 100, qPrintable(QString("%1 of %2 changed").arg(moved).arg(met)));
    // What lies behind the old far face now shows.
    QVERIFY2(grown > 500, qPrintable(QString("%1 new").arg(grown)));
}

void ShaderPictureTest::levelsChangeThePicture_data()
{
    QTest::addColumn<int>("fromA");
    QTest::addColumn<int>("fromB");
    QTest::addColumn<int>("toA");
    QTest::addColumn<int>("toB");
    // Each row gives the slider pair before and after the change.
    QTest::newRow("single surface, low") << 1 << 1 << 3 << 3;
    QTest::newRow("single surface, high") << 600 << 600 << 1000 << 1000;
    QTest::newRow("band, lower edge") << 20 << 500 << 60 << 500;
    QTest::newRow("band, upper edge") << 1 << 200 << 1 << 1000;
}

void ShaderPictureTest::levelsChangeThePicture()
{
    QFETCH(int, fromA);
    QFETCH(int, fromB);
    QFETCH(int, toA);
    QFETCH(int, toB);
    ShaderView view(SHADER_DIR);
    QVERIFY(view.ready);
    view.setCamera(0.0f, 0.0f, 4.0f);
    view.setSliders(fromA, fromB);
    const QImage before = view.frame();
    view.setSliders(toA, toB);
    const QImage after = view.frame();
    // More than 2 percent of the pixels must change red by more than 32.
    QVERIFY2(changedShare(before, after, 32) > 0.02, qPrintable(QString::number(changedShare(before, after, 32))));
}

void ShaderPictureTest::volumeSampleStaysFixed_data()
{
    QTest::addColumn<bool>("iso");
    QTest::addColumn<int>("sliderA");
    QTest::addColumn<int>("sliderB");
    QTest::addColumn<QString>("picture");
    QTest::newRow("iso-surface, 3/3") << true << 300 << 300 << "pair-volume-iso.png";
    QTest::newRow("emission and absorption, 0.01/0.01") << false << 1 << 1 << "pair-volume-cloud-low.png";
    QTest::newRow("emission and absorption, 1.5/3") << false << 150 << 300 << "pair-volume-cloud-band.png";
}

// The phantom through the volume pair from the benchmark's oblique far view,
// pixel for pixel the README's picture (saved by this test when it differs).
void ShaderPictureTest::volumeSampleStaysFixed()
{
    QFETCH(bool, iso);
    QFETCH(int, sliderA);
    QFETCH(int, sliderB);
    QFETCH(QString, picture);
    QTemporaryDir folder;
    for (const char *name : {"vrB.h", "frB.h", "volume.nrrd"})
        QVERIFY(QFile::copy(QString(VOLUME_SAMPLE "/") + name, folder.filePath(name)));
    if (!iso) {
        QFile fragment(folder.filePath("frB.h"));
        QVERIFY(fragment.open(QIODevice::ReadWrite));
        QByteArray text = fragment.readAll();
        QVERIFY(text.contains("\n#define ISO_SURFACE\n"));
        // Commenting out the define switches the fragment shader away from its ISO_SURFACE branch;
        // the check above fails the row if the line is absent.
        text.replace("\n#define ISO_SURFACE\n", "\n// #define ISO_SURFACE\n");
        QVERIFY(fragment.resize(0) && fragment.write(text) == text.size());
    }
    ShaderView view(folder.path());
    QVERIFY(view.ready);
    view.setCamera(0.55f, 0.8f, 6.0f);
    view.setSliders(sliderA, sliderB);
    // Both images go to RGB32 so differing() compares like formats.
    const QImage image = view.frame().convertToFormat(QImage::Format_RGB32);
    const QImage expected = QImage(QString(DOCS_DIR "/") + picture).convertToFormat(QImage::Format_RGB32);
    // A size mismatch counts every pixel as differing.
    const int changed = image.size() == expected.size() ? differing(image, expected) : image.width() * image.height();
    if (changed != 0)
        image.save(QDir::current().absoluteFilePath(picture));
    QVERIFY2(changed == 0, qPrintable(QString("%1 pixels differ; see %2 in %3").arg(changed).arg(picture, QDir::currentPath())));
}

// The Colin27 brain through the slices pair from the benchmark's oblique
// near view, the box's near corner at the middle of the head, pixel for
// pixel the README's picture.
void ShaderPictureTest::slicesOfTheScanStayFixed()
{
    // The scan is an external file; without it the test fails with a hint on how to install it.
    QVERIFY2(QFile::exists(SCAN), "no " SCAN ": scripts/deps --test installs mricron-data");
    QTemporaryDir folder;
    for (const char *name : {"vrB.h", "frB.h"})
        QVERIFY(QFile::copy(QString(SHADER_DIR "/slices/") + name, folder.filePath(name)));
    QVERIFY(QFile::copy(SCAN, folder.filePath("volume.nii.gz")));
    ShaderView view(folder.path());
    QVERIFY(view.ready);
    // Corners and camera are set before sliders and frame(); the box's near corner sits inside the
    // head, as the comment above says.
    view.setCorners(Vector3(0.0f, -1.0f, -1.0f), Vector3(1.0f, 0.1f, 0.1f));
    view.setCamera(-0.5f, 2.4f, 2.4f);
    view.setSliders(20, 500);
    const QImage image = view.frame().convertToFormat(QImage::Format_RGB32);
    const QString picture = "pair-slices-ch2.png";
    const QImage expected = QImage(QString(DOCS_DIR "/") + picture).convertToFormat(QImage::Format_RGB32);
    const int changed = image.size() == expected.size() ? differing(image, expected) : image.width() * image.height();
    if (changed != 0)
        image.save(QDir::current().absoluteFilePath(picture));
    QVERIFY2(changed == 0, qPrintable(QString("%1 pixels differ; see %2 in %3").arg(changed).arg(picture, QDir::currentPath())));
}

QTEST_MAIN(ShaderPictureTest)
#include "ShaderPictureTest.moc"

#include "PictureCompare.h"
#include "ShaderProgram.h"
#include "ShaderView.h"
#include "VolumeFiles.h"

#include <QtTest>

#include <QTemporaryDir>

#include <cmath>
#include <functional>

using namespace volumefiles;

// The shipped volume pair beside volumes made here: the march that leaps
// over bricks against the same pair given no brick grid, thin features
// that a leap must not lose, a still picture drawn again, and the light
// that goes with the camera.
class VolumePairTest : public QObject
{
    Q_OBJECT

private slots:
    void leapsKeepThePicture_data();
    void leapsKeepThePicture();
    void bricksReachThePair();
    void stillPictureIsReproduced_data();
    void stillPictureIsReproduced();
    void lightFollowsTheCamera();
    void defaultPairKeepsItsLight();
};

namespace {

struct Sizes
{
    int x, y, z;
};

// A float NRRD of the grid, x fastest, unit spacing.
QByteArray nrrdOf(Sizes n, const std::function<double(int, int, int)> &value)
{
    QVector<double> v;
    v.reserve(n.x * n.y * n.z);
    for (int z = 0; z < n.z; ++z)
        for (int y = 0; y < n.y; ++y)
            for (int x = 0; x < n.x; ++x)
                v << value(x, y, z);
    return nrrdHeader({"type: float", "dimension: 3", QString("sizes: %1 %2 %3").arg(n.x).arg(n.y).arg(n.z),
                       "endian: little", "encoding: raw"}) +
           samples<float>(v, false);
}

const Sizes odd{41, 37, 35};

// Bright voxels beside brick corners (every 8 voxels): one on a corner
// that eight bricks share, one a voxel off another, in empty space.
double loneVoxels(int x, int y, int z)
{
    return (x == 8 && y == 24 && z == 16) || (x == 39 && y == 33 && z == 32) ? 1.0 : 0.0;
}

// A shell one voxel thick around the middle, and the lone voxels.
double shell(int x, int y, int z)
{
    const double r = std::sqrt(std::pow(x - 20.0, 2) + std::pow(y - 18.0, 2) + std::pow(z - 17.0, 2));
    return std::fabs(r - 12.0) <= 0.5 ? 1.0 : loneVoxels(x, y, z);
}

// A solid block beside empty bricks, a whole brick of it full. Its outer
// layer, on the bricks' shared faces, lies just above the iso level: the
// surface is a hair off the face, where the step into the brick meets it.
double block(int x, int y, int z)
{
    if (x < 8 || x > 32 || y < 8 || y > 32 || z < 8 || z > 32)
        return loneVoxels(x, y, z);
    return x == 8 || x == 32 || y == 8 || y == 32 || z == 8 || z == 32 ? 0.31 : 1.0;
}

// A smooth ball in the middle of a cube grid: the same seen from any yaw.
double ball(int x, int y, int z)
{
    const double r = std::sqrt(std::pow(x - 16.0, 2) + std::pow(y - 16.0, 2) + std::pow(z - 16.0, 2));
    return std::clamp(0.5 + (10.0 - r) / 3.0, 0.0, 1.0);
}

// The shipped pair in emission–absorption mode or as an iso-surface,
// optionally without its brick grid, beside the volume.
bool makePair(const QTemporaryDir &dir, bool iso, bool leaps, const QByteArray &volume)
{
    for (const char *name : {"vrB.h", "frB.h"}) {
        QFile source(QString(SHADER_DIR "/volume/") + name);
        if (!source.open(QIODevice::ReadOnly))
            return false;
        QByteArray text = source.readAll();
        if (QByteArray(name) == "frB.h") {
            if (!text.contains("\n#define ISO_SURFACE\n") || !text.contains("\nuniform vec3 volumeBrickCount;\n"))
                return false;
            if (!iso)
                text.replace("\n#define ISO_SURFACE\n", "\n// #define ISO_SURFACE\n");
            // A pair that never gets a grid marches every step.
            if (!leaps)
                text.replace("\nuniform vec3 volumeBrickCount;\n", "\nconst vec3 volumeBrickCount = vec3(0.0);\n");
        }
        if (!write(dir.filePath(name), text))
            return false;
    }
    return write(dir.filePath("volume.nrrd"), volume);
}

QImage picture(const QString &folder, float pitch, float yaw, float distance, int sliderA, int sliderB)
{
    ShaderView view(folder);
    if (!view.ready)
        return QImage();
    view.setCamera(pitch, yaw, distance);
    view.setSliders(sliderA, sliderB);
    return view.frame().convertToFormat(QImage::Format_RGB32);
}

double psnr(const QImage &a, const QImage &b)
{
    double sum = 0.0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += double(d) * d;
        }
    const double mse = sum / (3.0 * a.width() * a.height());
    return mse == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Drawn by the pair: the corner dots are pure green.
bool lit(QRgb p)
{
    return qRed(p) > 8 || qBlue(p) > 8;
}

} // namespace

void VolumePairTest::leapsKeepThePicture_data()
{
    QTest::addColumn<bool>("iso");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<float>("pitch");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("distance");
    for (bool iso : {true, false})
        for (const char *shape : {"shell", "lone voxels", "block"}) {
            const QString what = QString(iso ? "iso-surface, " : "emission and absorption, ") + shape;
            QTest::newRow(qPrintable(what + ", oblique")) << iso << QString(shape) << 0.35f << 0.6f << 4.0f;
            QTest::newRow(qPrintable(what + ", from below, near")) << iso << QString(shape) << -0.5f << 2.4f << 2.6f;
        }
}

// Only empty bricks are left out: the pictures agree, and every pixel the
// full march lights is lit by the leaping one.
void VolumePairTest::leapsKeepThePicture()
{
    QFETCH(bool, iso);
    QFETCH(QString, shape);
    QFETCH(float, pitch);
    QFETCH(float, yaw);
    QFETCH(float, distance);
    const QByteArray volume = nrrdOf(odd, shape == "shell" ? shell : shape == "block" ? block : loneVoxels);
    QTemporaryDir leaping, marching;
    QVERIFY(makePair(leaping, iso, true, volume));
    QVERIFY(makePair(marching, iso, false, volume));
    // The medium's band ends just under the block's value: the full brick
    // glows in the fade above the band.
    const int sliderA = iso ? 300 : 20, sliderB = iso ? 300 : shape == "block" ? 995 : 1000;
    const QImage leaped = picture(leaping.path(), pitch, yaw, distance, sliderA, sliderB);
    const QImage marched = picture(marching.path(), pitch, yaw, distance, sliderA, sliderB);
    QVERIFY(!leaped.isNull() && !marched.isNull());
    long shown = 0, lost = 0;
    for (int y = 0; y < marched.height(); ++y)
        for (int x = 0; x < marched.width(); ++x) {
            if (!lit(marched.pixel(x, y)))
                continue;
            ++shown;
            lost += !lit(leaped.pixel(x, y));
        }
    // The features are in the picture at all: a lone voxel covers a few pixels.
    QVERIFY2(shown >= (shape == "lone voxels" ? 4 : 2000), qPrintable(QString("%1 pixels lit").arg(shown)));
    QVERIFY2(lost == 0, qPrintable(QString("%1 of %2 lit pixels lost").arg(lost).arg(shown)));
    const double db = psnr(leaped, marched);
    QVERIFY2(db >= 45.0, qPrintable(QString("PSNR %1 dB").arg(db)));
    // Nor are surfaces moved: what differs, differs as rounding does.
    const QString unlikeness = unlike(leaped, marched, 2);
    QVERIFY2(unlikeness.isEmpty(), qPrintable(unlikeness));
}

// The pair gets the grid on its own unit: each brick's range read back from
// the texture, against the voxels between its outer centres, counted here.
void VolumePairTest::bricksReachThePair()
{
    QTemporaryDir dir;
    QVERIFY(makePair(dir, true, true, nrrdOf(odd, shell)));
    ShaderView view(dir.path());
    QVERIFY(view.ready);
    view.frame();
    const GLuint program = view.probe.shader()->programHandle();
    GLint unit = -1;
    glGetUniformiv(program, glGetUniformLocation(program, "volumeBricks"), &unit);
    QCOMPARE(unit, 2);
    float count[3] = {0.0f, 0.0f, 0.0f};
    glGetUniformfv(program, glGetUniformLocation(program, "volumeBrickCount"), count);
    // 40, 36 and 34 cells between the outer centres, 8 to a brick.
    QCOMPARE(count[0], 5.0f);
    QCOMPARE(count[1], 5.0f);
    QCOMPARE(count[2], 5.0f);
    QVector<float> ranges(2 * 5 * 5 * 5);
    glActiveTexture(GL_TEXTURE0 + unit);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RG, GL_FLOAT, ranges.data());
    glActiveTexture(GL_TEXTURE0);
    for (int b = 0; b < 125; ++b) {
        const int bx = b % 5, by = b / 5 % 5, bz = b / 25;
        float low = INFINITY, high = -INFINITY;
        for (int z = 8 * bz; z <= std::min(odd.z - 1, 8 * bz + 8); ++z)
            for (int y = 8 * by; y <= std::min(odd.y - 1, 8 * by + 8); ++y)
                for (int x = 8 * bx; x <= std::min(odd.x - 1, 8 * bx + 8); ++x) {
                    low = std::min(low, float(shell(x, y, z)));
                    high = std::max(high, float(shell(x, y, z)));
                }
        QCOMPARE(ranges[2 * b], low);
        QCOMPARE(ranges[2 * b + 1], high);
    }
}

void VolumePairTest::stillPictureIsReproduced_data()
{
    QTest::addColumn<bool>("iso");
    QTest::newRow("iso-surface") << true;
    QTest::newRow("emission and absorption") << false;
}

// Each pixel's first sample is offset by the same share of a step in every
// frame: after the view moved (and drew coarse) and came back, the still
// picture is the same to the bit.
void VolumePairTest::stillPictureIsReproduced()
{
    QFETCH(bool, iso);
    QTemporaryDir dir;
    QVERIFY(makePair(dir, iso, true, nrrdOf(odd, shell)));
    ShaderView view(dir.path());
    QVERIFY(view.ready);
    view.setSliders(iso ? 300 : 20, iso ? 300 : 1000);
    view.setCamera(0.35f, 0.6f, 4.0f);
    const QImage first = view.frame();
    view.setCamera(0.1f, 1.3f, 3.0f);
    view.frame(1);
    view.setCamera(0.35f, 0.6f, 4.0f);
    view.frame(1);
    const QImage again = view.frame();
    long shown = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            shown += lit(first.pixel(x, y));
    QVERIFY(shown > 2000);
    QCOMPARE(differing(first, again), 0);
}

// A ball seen from two yaws a quarter turn apart is the same picture when
// the light turns with the camera; a light fixed in the world would fall
// on another side of it.
void VolumePairTest::lightFollowsTheCamera()
{
    QTemporaryDir dir;
    QVERIFY(makePair(dir, true, true, nrrdOf({33, 33, 33}, ball)));
    const QImage front = picture(dir.path(), 0.3f, 0.0f, 4.0f, 500, 1000);
    const QImage side = picture(dir.path(), 0.3f, float(M_PI / 2), 4.0f, 500, 1000);
    QVERIFY(!front.isNull() && !side.isNull());
    // The corner dots move with the yaw: a few pixels about either picture's are left out.
    QImage a = front, b = side;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    const QPoint p(std::clamp(x + dx, 0, a.width() - 1), std::clamp(y + dy, 0, a.height() - 1));
                    if (qGreen(front.pixel(p)) > qRed(front.pixel(p)) + 40 ||
                        qGreen(side.pixel(p)) > qRed(side.pixel(p)) + 40) {
                        a.setPixel(x, y, 0);
                        b.setPixel(x, y, 0);
                    }
                }
    long shown = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            shown += lit(a.pixel(x, y));
    QVERIFY2(shown > 20000, qPrintable(QString("%1 pixels lit").arg(shown)));
    const double db = psnr(a, b);
    QVERIFY2(db >= 40.0, qPrintable(QString("PSNR %1 dB").arg(db)));
}

// The default pair's light stays fixed in the world: its picture from an
// oblique view is the one drawn before the volume pair's light turned.
void VolumePairTest::defaultPairKeepsItsLight()
{
    const QImage image = picture(SHADER_DIR, 0.55f, 0.8f, 6.0f, 20, 500);
    const QImage expected = QImage(DOCS_DIR "/pair-default-world-light.png").convertToFormat(QImage::Format_RGB32);
    QVERIFY(!image.isNull() && !expected.isNull());
    const int changed = image.size() == expected.size() ? differing(image, expected) : image.width() * image.height();
    if (changed != 0)
        image.save(QDir::current().absoluteFilePath("pair-default-world-light.png"));
    QVERIFY2(changed == 0, qPrintable(QString("%1 pixels differ; see pair-default-world-light.png in %2")
                                          .arg(changed)
                                          .arg(QDir::currentPath())));
}

QTEST_MAIN(VolumePairTest)
#include "VolumePairTest.moc"

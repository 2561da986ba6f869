#include "ShaderView.h"
#include "ShaderProgram.h"
#include "VolumeFiles.h"

#include <QtTest>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

Q_DECLARE_METATYPE(Vector3)

using namespace volumefiles;

// The slices pair on a volume of known bytes, seen along z: each pixel
// compared is worked out here from the voxels, the box and the window.
class SlicesPairTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void facesShowTheWindowedData_data();
    void facesShowTheWindowedData();
    void movingACornerMovesTheSlice();

private:
    QTemporaryDir dir;
};

namespace {

// A cube of 4 × 4 × 4 voxels of one: the world box -1 … 1 on every axis.
constexpr int side = 4;
constexpr double faceOn = 4.0;

// No two neighbours alike, and every voxel another value from the layer
// behind it.
double voxelValue(int i, int j, int k)
{
    return double((i * 61 + j * 23 + k * 97 + 11) % 251);
}

QVector<double> voxels()
{
    QVector<double> out;
    for (int k = 0; k < side; ++k)
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i)
                out << voxelValue(i, j, k);
    return out;
}

struct Window
{
    double low, high; // shares of the data's range
};

Window windowOf(int sliderA, int sliderB)
{
    // A slider step is 0.01 of level, a level of 10 the whole range.
    return {sliderA * 0.001, sliderB * 0.001};
}

// Black at low, white at high, linear between; equal ones are a threshold.
double greyOf(double share, Window w)
{
    if (std::fabs(w.high - w.low) < 1e-6)
        return share >= w.low ? 1.0 : 0.0;
    return std::clamp((share - w.low) / (w.high - w.low), 0.0, 1.0);
}

// The data at texture point u, as a share of its range: between the voxel
// centres linear and clamped at the edges, or the voxel the point lies in.
double shareAt(const double u[3], bool nearest)
{
    static const QVector<double> values = voxels();
    const double low = *std::min_element(values.begin(), values.end());
    const double high = *std::max_element(values.begin(), values.end());
    int index[3][2];
    double weight[3];
    for (int a = 0; a < 3; ++a) {
        if (nearest) {
            index[a][0] = index[a][1] = std::min(int(std::floor(u[a] * side)), side - 1);
            weight[a] = 0.0;
            continue;
        }
        const double at = std::clamp(u[a] * side - 0.5, 0.0, double(side - 1));
        index[a][0] = int(std::floor(at));
        index[a][1] = std::min(index[a][0] + 1, side - 1);
        weight[a] = at - index[a][0];
    }
    double value = 0.0;
    for (int c = 0; c < 8; ++c) {
        const int bit[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
        double w = 1.0;
        for (int a = 0; a < 3; ++a)
            w *= bit[a] ? weight[a] : 1.0 - weight[a];
        value += w * voxelValue(index[0][bit[0]], index[1][bit[1]], index[2][bit[2]]);
    }
    return (value - low) / (high - low);
}

const double halfHeight = std::tan(22.5 * M_PI / 180.0);

// The ray through a pixel's centre, from the eye at z = -distance looking
// along +z, with world x running to the left of the picture.
void rayThrough(double px, double py, QSize size, double ray[3])
{
    const double aspect = double(size.width()) / size.height();
    ray[0] = -(2.0 * (px + 0.5) / size.width() - 1.0) * halfHeight * aspect;
    ray[1] = (1.0 - 2.0 * (py + 0.5) / size.height()) * halfHeight;
    ray[2] = 1.0;
}

QPointF project(Vector3 p, QSize size, double distance)
{
    const double depth = p.z + distance;
    const double aspect = double(size.width()) / size.height();
    return QPointF(size.width() * 0.5 * (1.0 - p.x / depth / (halfHeight * aspect)),
                   size.height() * 0.5 * (1.0 - p.y / depth / halfHeight));
}

// What the slices show through a pixel: where its ray enters the box cut to
// the data, or leaves it if the eye is inside, and by which face (-1 where
// it misses).
struct Entry
{
    int face = -1;
    double u[3] = {0.0, 0.0, 0.0};
};

Entry entryAt(double px, double py, QSize size, double distance, Vector3 c1, Vector3 c2)
{
    const double eye[3] = {0.0, 0.0, -distance};
    const double a[3] = {c1.x, c1.y, c1.z}, b[3] = {c2.x, c2.y, c2.z};
    double ray[3];
    rayThrough(px, py, size, ray);
    double enter = 0.0, leave = INFINITY;
    int enterFace = -1, leaveFace = -1;
    for (int axis = 0; axis < 3; ++axis) {
        const double low = std::max(std::min(a[axis], b[axis]), -1.0);
        const double high = std::min(std::max(a[axis], b[axis]), 1.0);
        double t0 = (low - eye[axis]) / ray[axis], t1 = (high - eye[axis]) / ray[axis];
        if (ray[axis] == 0.0) {
            t0 = eye[axis] >= low ? -INFINITY : INFINITY;
            t1 = eye[axis] <= high ? INFINITY : -INFINITY;
        }
        if (std::min(t0, t1) > enter) {
            enter = std::min(t0, t1);
            enterFace = axis;
        }
        if (std::max(t0, t1) < leave) {
            leave = std::max(t0, t1);
            leaveFace = axis;
        }
    }
    if (enter >= leave)
        return Entry();
    Entry e;
    e.face = enterFace >= 0 ? enterFace : 3 + leaveFace;
    const double t = enterFace >= 0 ? enter : leave;
    for (int axis = 0; axis < 3; ++axis)
        e.u[axis] = std::clamp((eye[axis] + ray[axis] * t + 1.0) / 2.0, 0.0, 1.0);
    return e;
}

// Every fifth pixel whose neighbours enter by the same face, away from the
// corner dots, within 1/255 of the grey worked out for it; black where the
// ray misses the data. Empty, or what differs.
QString compare(const QImage &image, double distance, Vector3 c1, Vector3 c2, Window w, bool labels, int *compared)
{
    const QSize size = image.size();
    const QPointF dots[2] = {project(c1, size, distance), project(c2, size, distance)};
    *compared = 0;
    for (int y = 2; y < size.height() - 2; y += 5) {
        for (int x = 2; x < size.width() - 2; x += 5) {
            if (QLineF(dots[0], QPointF(x, y)).length() < 10 || QLineF(dots[1], QPointF(x, y)).length() < 10)
                continue;
            const Entry e = entryAt(x, y, size, distance, c1, c2);
            bool edge = false;
            for (int d = 0; d < 4; ++d)
                edge = edge || entryAt(x + (d == 0) * 2 - (d == 1) * 2, y + (d == 2) * 2 - (d == 3) * 2, size,
                                       distance, c1, c2)
                                   .face != e.face;
            if (edge)
                continue;
            const double share = e.face < 0 ? 0.0 : shareAt(e.u, labels);
            // A threshold decides nothing within rounding of its level.
            if (e.face >= 0 && std::fabs(w.high - w.low) < 1e-6 && std::fabs(share - w.low) < 0.01)
                continue;
            const int expected = e.face < 0 ? 0 : int(std::lround(greyOf(share, w) * 255.0));
            const QRgb p = image.pixel(x, y);
            ++*compared;
            if (std::abs(qRed(p) - expected) > 1 || std::abs(qGreen(p) - expected) > 1 ||
                std::abs(qBlue(p) - expected) > 1)
                return QString("pixel %1, %2: (%3, %4, %5), not %6")
                    .arg(x)
                    .arg(y)
                    .arg(qRed(p))
                    .arg(qGreen(p))
                    .arg(qBlue(p))
                    .arg(expected);
        }
    }
    return QString();
}

// The uniform the view sets from the volume file's label mark.
void setLabels(ShaderView &view, bool labels)
{
    view.widget.makeCurrent();
    const GLuint program = view.probe.shader()->programHandle();
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, "volumeLabels"), labels ? 1.0f : 0.0f);
}

} // namespace

void SlicesPairTest::initTestCase()
{
    QVERIFY(dir.isValid());
    for (const char *name : {"vrB.h", "frB.h"})
        QVERIFY(QFile::copy(QString(SHADER_DIR "/slices/") + name, dir.filePath(name)));
    QVERIFY(write(dir.filePath("volume.nrrd"),
                  nrrdHeader({"type: uchar", "dimension: 3", "sizes: 4 4 4", "encoding: raw"}) +
                      samples<uint8_t>(voxels(), false)));
}

void SlicesPairTest::facesShowTheWindowedData_data()
{
    QTest::addColumn<int>("sliderA");
    QTest::addColumn<int>("sliderB");
    QTest::addColumn<Vector3>("corner1");
    QTest::addColumn<Vector3>("corner2");
    QTest::addColumn<bool>("labels");
    QTest::addColumn<double>("distance");
    const Vector3 low(-1, -1, -1), high(1, 1, 1);
    // The near face on the data's first layer, between voxel centres.
    QTest::newRow("whole range") << 1 << 1000 << low << high << false << faceOn;
    QTest::newRow("narrow window") << 300 << 700 << low << high << false << faceOn;
    QTest::newRow("equal levels threshold") << 450 << 450 << low << high << false << faceOn;
    // Faces on voxel centres along z and x: the eye at x = 0 sees the face
    // x = 0.25 beside the near one.
    QTest::newRow("corner inside the data")
        << 100 << 900 << Vector3(0.25f, -0.75f, -0.25f) << Vector3(1.0f, 0.75f, 1.0f) << false << faceOn;
    // Faces outside the data show its edge; rays that miss it, black.
    QTest::newRow("box beyond the data")
        << 1 << 1000 << Vector3(-0.5f, -1.6f, -2.0f) << Vector3(2.0f, 0.6f, 0.5f) << false << faceOn;
    QTest::newRow("corners crossed") << 200 << 800 << Vector3(1.0f, 0.75f, 1.0f) << Vector3(0.25f, -0.75f, -0.25f)
                                     << false << faceOn;
    // A label map is read at voxel centres: no pixel shows a blend.
    QTest::newRow("labels") << 1 << 1000 << low << high << true << faceOn;
    // From inside the data, through faces that turn to the eye with the
    // corners crossed, the walls ahead.
    QTest::newRow("eye inside the data") << 1 << 1000 << Vector3(1.0f, -1.0f, -1.0f) << Vector3(-1.0f, 1.0f, 1.0f)
                                         << false << 0.5;
    QTest::newRow("labels, corner inside the data")
        << 100 << 900 << Vector3(0.25f, -0.75f, -0.25f) << Vector3(1.0f, 0.75f, 1.0f) << true << faceOn;
}

void SlicesPairTest::facesShowTheWindowedData()
{
    QFETCH(int, sliderA);
    QFETCH(int, sliderB);
    QFETCH(Vector3, corner1);
    QFETCH(Vector3, corner2);
    QFETCH(bool, labels);
    QFETCH(double, distance);
    ShaderView view(dir.path());
    QVERIFY(view.ready);
    view.setCamera(0.0f, 0.0f, float(distance));
    view.setSliders(sliderA, sliderB);
    view.setCorners(corner1, corner2);
    setLabels(view, labels);
    const QImage image = view.widget.frame();
    int compared = 0;
    const QString differs = compare(image, distance, corner1, corner2, windowOf(sliderA, sliderB), labels, &compared);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QVERIFY2(compared > 5000, qPrintable(QString::number(compared)));
}

// The near corner dragged through the data: the face, and the voxel layer
// it shows, go with it.
void SlicesPairTest::movingACornerMovesTheSlice()
{
    ShaderView view(dir.path());
    QVERIFY(view.ready);
    view.setCamera(0.0f, 0.0f, float(faceOn));
    view.setSliders(1, 1000);
    const Window w = windowOf(1, 1000);
    const QSize size(view.widget.width(), view.widget.height());
    const QImage before = view.widget.frame();
    // The far corner's dot beyond the data, off every voxel's centre.
    const Vector3 far(1.0f, 1.0f, 3.0f);
    int changed = 0;
    for (int layer = 0; layer < side; ++layer) {
        // On the layer's centres, seen through the voxels' centres.
        const Vector3 near(-1.0f, -1.0f, -1.0f + 0.5f * (float(layer) + 0.5f));
        view.setCorners(near, far);
        const QImage image = view.widget.frame();
        for (int j = 0; j < side; ++j) {
            for (int i = 0; i < side; ++i) {
                const Vector3 centre(-0.75f + 0.5f * float(i), -0.75f + 0.5f * float(j), near.z);
                const QPointF at = project(centre, size, faceOn);
                const QPoint p(int(std::floor(at.x())), int(std::floor(at.y())));
                const Entry e = entryAt(p.x(), p.y(), size, faceOn, near, far);
                QCOMPARE(e.face, 2);
                const int expected = int(std::lround(greyOf(shareAt(e.u, false), w) * 255.0));
                QVERIFY2(std::abs(qRed(image.pixel(p)) - expected) <= 1,
                         qPrintable(QString("layer %1, voxel %2, %3: %4, not %5")
                                        .arg(layer)
                                        .arg(i)
                                        .arg(j)
                                        .arg(qRed(image.pixel(p)))
                                        .arg(expected)));
                changed += layer > 0 && qRed(image.pixel(p)) != qRed(before.pixel(p));
            }
        }
    }
    QCOMPARE(changed, 3 * side * side);
}

QTEST_MAIN(SlicesPairTest)
#include "SlicesPairTest.moc"

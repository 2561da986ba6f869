#include "ShaderView.h"
#include "ShaderProgram.h"
#include "VolumeFiles.h"
#include "VolumeReader.h"

#include <QtTest>

#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace volumefiles;

// How a scan is laid in the world: one head of known content, stored the
// ways the formats allow, must land upright and facing the start camera
// every time, and show the same picture through a pair that needs no
// levels; a series is read whole; the reader tells what it read.
class VolumeLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void marksLandWhereThePatientHasThem_data();
    void marksLandWhereThePatientHasThem();
    void seriesIsReadWhole_data();
    void seriesIsReadWhole();
    void labelMapsAreMarked_data();
    void labelMapsAreMarked();
    void fieldsTellWhatWasRead_data();
    void fieldsTellWhatWasRead();
    void progressIsReported_data();
    void progressIsReported();
};

namespace {

// The head: 8 × 6 × 5 voxels along the patient's right, anterior and
// superior axes, 2.5, 2 and 3 mm apart, the first voxel at (-10, 5, -7) mm
// (RAS), a faint pattern of 20 … 59 and three marks.
const int headSize[3] = {8, 6, 5};
const double headStep[3] = {2.5, 2.0, 3.0};
const double headOrigin[3] = {-10.0, 5.0, -7.0};
const double headLow = 20.0, headHigh = 250.0;

struct Mark
{
    const char *name;
    int at[3]; // voxel along right, anterior, superior
    double value;
};
// The left mark sits near the patient's left (low right), the anterior one
// at the front, the superior one at the top.
const Mark marks[3] = {{"left", {1, 2, 2}, 250.0}, {"anterior", {5, 5, 1}, 200.0}, {"superior", {4, 1, 4}, 150.0}};

double headValue(const int at[3])
{
    for (const Mark &m : marks) {
        if (m.at[0] == at[0] && m.at[1] == at[1] && m.at[2] == at[2])
            return m.value;
    }
    return 20.0 + (3 * at[0] + 5 * at[1] + 7 * at[2]) % 40;
}

// The head as a file stores it: stored axis j runs along the patient's
// axis |order[j]| - 1 (0 right, 1 anterior, 2 superior), toward left,
// posterior or inferior where order[j] is negative. The values in stored
// order, each stored axis's step in RAS mm and the RAS point of voxel 0.
struct StoredHead
{
    int size[3];
    QVector<double> values;
    double direction[3][3];
    double origin[3];
};

StoredHead storeHead(const QVector<int> &order)
{
    StoredHead s;
    std::memcpy(s.origin, headOrigin, sizeof s.origin);
    for (int j = 0; j < 3; ++j) {
        const int axis = std::abs(order[j]) - 1;
        s.size[j] = headSize[axis];
        for (int k = 0; k < 3; ++k)
            s.direction[j][k] = k == axis ? (order[j] > 0 ? headStep[axis] : -headStep[axis]) : 0.0;
        if (order[j] < 0)
            s.origin[axis] += (headSize[axis] - 1) * headStep[axis];
    }
    for (int c = 0; c < s.size[2]; ++c)
        for (int b = 0; b < s.size[1]; ++b)
            for (int a = 0; a < s.size[0]; ++a) {
                const int index[3] = {a, b, c};
                int at[3];
                for (int j = 0; j < 3; ++j) {
                    const int axis = std::abs(order[j]) - 1;
                    at[axis] = order[j] > 0 ? index[j] : headSize[axis] - 1 - index[j];
                }
                s.values << headValue(at);
            }
    return s;
}

// NIfTI-1 of uint8 placed by its sform.
QByteArray headNiftiSform(const QVector<int> &order)
{
    const StoredHead s = storeHead(order);
    QVector<float> sform;
    for (int row = 0; row < 3; ++row)
        sform << float(s.direction[0][row]) << float(s.direction[1][row]) << float(s.direction[2][row])
              << float(s.origin[row]);
    const Grid grid{s.size[0], s.size[1], s.size[2], headStep[std::abs(order[0]) - 1],
                    headStep[std::abs(order[1]) - 1], headStep[std::abs(order[2]) - 1]};
    return nifti1(grid, 2, 8, samples<uint8_t>(s.values, false), false, 0.0f, 0.0f, sform);
}

// NIfTI-1 of int16, big-endian, placed by its qform alone: the rotation's
// b, c, d and qfac, the sign of the third axis.
QByteArray headNiftiQform(const QVector<int> &order, const QVector<float> &quatern, float qfac)
{
    const StoredHead s = storeHead(order);
    const Grid grid{s.size[0], s.size[1], s.size[2], headStep[std::abs(order[0]) - 1],
                    headStep[std::abs(order[1]) - 1], headStep[std::abs(order[2]) - 1]};
    QByteArray file = nifti1(grid, 4, 16, samples<int16_t>(s.values, true), true, 0.0f, 0.0f, {}, quatern);
    put(file, nifti1PixdimOffset, bytes<float>(qfac, true));
    return file;
}

QString vector(const double *v, int n)
{
    QStringList parts;
    for (int k = 0; k < n; ++k)
        parts << QString::number(v[k], 'g', 17);
    return "(" + parts.join(',') + ")";
}

QByteArray storedSamples(const QString &type, const QVector<double> &values)
{
    if (type == "short")
        return samples<int16_t>(values, false);
    if (type == "float")
        return samples<float>(values, false);
    return samples<uint8_t>(values, false);
}

// A NRRD header for the head in a patient space: "RAS", "LAS" or "LPS"
// (the space's x and y run toward the patient's left and posterior where
// its name says so).
QByteArray headNrrdHeader(const StoredHead &s, const QString &space, const QString &type, const QString &encoding,
                          const QString &dataFile = {})
{
    const double toSpace[3] = {space.startsWith('L') ? -1.0 : 1.0, space.at(1) == 'P' ? -1.0 : 1.0, 1.0};
    const QString name = QString(space.at(0) == 'L' ? "left-" : "right-") +
                         (space.at(1) == 'P' ? "posterior-" : "anterior-") + "superior";
    QStringList directions;
    for (int j = 0; j < 3; ++j) {
        const double d[3] = {toSpace[0] * s.direction[j][0], toSpace[1] * s.direction[j][1], s.direction[j][2]};
        directions << vector(d, 3);
    }
    const double origin[3] = {toSpace[0] * s.origin[0], toSpace[1] * s.origin[1], s.origin[2]};
    QStringList fields{"type: " + type,
                       "dimension: 3",
                       "space: " + name,
                       QString("sizes: %1 %2 %3").arg(s.size[0]).arg(s.size[1]).arg(s.size[2]),
                       "space directions: " + directions.join(' '),
                       "kinds: domain domain domain",
                       "endian: little",
                       "encoding: " + encoding,
                       "space origin: " + vector(origin, 3)};
    if (!dataFile.isEmpty())
        fields << "data file: " + dataFile;
    return nrrdHeader(fields);
}

QByteArray headNrrd(const QVector<int> &order, const QString &space, const QString &type, bool gzipped)
{
    const StoredHead s = storeHead(order);
    const QByteArray data = storedSamples(type, s.values);
    return headNrrdHeader(s, space, type, gzipped ? "gzip" : "raw") + (gzipped ? gzip(data) : data);
}

// A folder with a pair and the files of a row.
bool makeFolder(const QTemporaryDir &dir, const QString &pair, const QString &name, const QByteArray &content,
                const QString &extraName = {}, const QByteArray &extra = {})
{
    for (const char *file : {"vrB.h", "frB.h"}) {
        if (!QFile::copy(pair + "/" + file, dir.filePath(file)))
            return false;
    }
    if (!extraName.isEmpty() && !write(dir.filePath(extraName), extra))
        return false;
    return write(dir.filePath(name), content);
}

Vector3 uniform3(GLuint program, const char *name)
{
    float v[3] = {NAN, NAN, NAN};
    glGetUniformfv(program, glGetUniformLocation(program, name), v);
    return Vector3(v[0], v[1], v[2]);
}

bool same(Vector3 a, Vector3 b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

QString text(Vector3 v)
{
    return QString("(%1, %2, %3)").arg(v.x, 0, 'g', 9).arg(v.y, 0, 'g', 9).arg(v.z, 0, 'g', 9);
}

// What the view shows of a folder's volume from the start camera: the
// picture, the texture read back and the uniforms that place it. The one
// place this suite has the view load a volume.
struct Shown
{
    bool ready = false;
    QImage picture;
    QVector<float> texels;
    int size[3] = {0, 0, 0};
    Vector3 boxMin, boxMax;
    float range[2] = {NAN, NAN};
};

Shown look(const QString &folder)
{
    Shown shown;
    ShaderView view(folder);
    view.widget.makeCurrent();
    const GLuint texture = view.probe.volume()->texture();
    shown.ready = view.ready && texture != 0;
    if (!shown.ready)
        return shown;
    const GLuint program = view.probe.shader()->programHandle();
    glUseProgram(program);
    const Vector3 size = uniform3(program, "volumeSize");
    shown.size[0] = int(size.x);
    shown.size[1] = int(size.y);
    shown.size[2] = int(size.z);
    shown.boxMin = uniform3(program, "volumeMin");
    shown.boxMax = uniform3(program, "volumeMax");
    const GLint range = glGetUniformLocation(program, "volumeRange");
    if (range != -1)
        glGetUniformfv(program, range, shown.range);
    shown.texels.resize(shown.size[0] * shown.size[1] * shown.size[2]);
    glBindTexture(GL_TEXTURE_3D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_FLOAT, shown.texels.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    shown.picture = view.frame();
    return shown;
}

// Where the patient's RAS point lands in the world: right along x,
// superior along y, anterior along -z; the head's box centred, its longest
// side from -1 to 1.
Vector3 worldOfVoxel(const int at[3])
{
    double centre[3], longest = 0.0;
    for (int k = 0; k < 3; ++k) {
        centre[k] = headOrigin[k] + (headSize[k] - 1) * headStep[k] / 2.0;
        longest = std::max(longest, headSize[k] * headStep[k]);
    }
    double d[3];
    for (int k = 0; k < 3; ++k)
        d[k] = (headOrigin[k] + at[k] * headStep[k] - centre[k]) / (longest / 2.0);
    return Vector3(float(d[0]), float(d[2]), float(-d[1]));
}

// Where a world point shows from the start camera: the eye at (0, 0, -10)
// looking along +z, world x to the left of the picture, a 45° field of view
// over the height.
QPointF onScreen(Vector3 p, QSize size)
{
    const double t = std::tan(22.5 * M_PI / 180.0);
    const double depth = p.z + 10.0;
    const double aspect = double(size.width()) / size.height();
    return QPointF(size.width() * 0.5 * (1.0 - p.x / depth / (t * aspect)),
                   size.height() * 0.5 * (1.0 - p.y / depth / t));
}

// The brightest grey within a few pixels of a point.
int peakNear(const QImage &image, QPointF at, int radius)
{
    int peak = 0;
    for (int y = int(at.y()) - radius; y <= int(at.y()) + radius; ++y)
        for (int x = int(at.x()) - radius; x <= int(at.x()) + radius; ++x)
            if (image.rect().contains(x, y))
                peak = std::max(peak, qRed(image.pixel(x, y)));
    return peak;
}

QByteArray referenceHead()
{
    return headNiftiSform({1, 2, 3});
}

} // namespace

void VolumeLayoutTest::marksLandWhereThePatientHasThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("extraName");
    QTest::addColumn<QByteArray>("extra");

    QTest::newRow("nifti sform") << "volume.nii" << referenceHead() << QString() << QByteArray();
    // Stored from the patient's right to left, as many scanners write it.
    QTest::newRow("nifti sform, stored leftward (LAS)") << "volume.nii" << headNiftiSform({-1, 2, 3}) << QString()
                                                        << QByteArray();
    // Coronal slices: right, then superior, then back to front reversed.
    QTest::newRow("nifti gzip sform, coronal slices")
        << "volume.nii.gz" << gzip(headNiftiSform({1, 3, -2})) << QString() << QByteArray();
    QTest::newRow("nifti qform only") << "volume.nii" << headNiftiQform({1, 2, 3}, {0.0f, 0.0f, 0.0f}, 1.0f)
                                      << QString() << QByteArray();
    // Leftward by a half turn about the anterior axis (c = 1) with the
    // third axis flipped back (qfac -1).
    QTest::newRow("nifti qform, stored leftward (LAS)")
        << "volume.nii" << headNiftiQform({-1, 2, 3}, {0.0f, 1.0f, 0.0f}, -1.0f) << QString() << QByteArray();
    QTest::newRow("nrrd RAS") << "volume.nrrd" << headNrrd({1, 2, 3}, "RAS", "uchar", false) << QString()
                              << QByteArray();
    // The same stored order: the space's x runs leftward.
    QTest::newRow("nrrd LAS") << "volume.nrrd" << headNrrd({1, 2, 3}, "LAS", "uchar", false) << QString()
                              << QByteArray();
    // Stored along the space's own axes: leftward, backward, upward.
    QTest::newRow("nrrd LPS") << "volume.nrrd" << headNrrd({-1, -2, 3}, "LPS", "uchar", false) << QString()
                              << QByteArray();
    QTest::newRow("nrrd LPS gzip short, sagittal slices")
        << "volume.nrrd" << headNrrd({-2, -3, -1}, "LPS", "short", true) << QString() << QByteArray();
    const StoredHead swapped = storeHead({2, 1, 3});
    QTest::newRow("nhdr detached float, RAS, anterior fastest")
        << "volume.nhdr" << headNrrdHeader(swapped, "RAS", "float", "raw", "head.raw") << "head.raw"
        << storedSamples("float", swapped.values);
    const StoredHead lps = storeHead({-1, -2, 3});
    QTest::newRow("nhdr detached gzip, LAS") << "volume.nhdr"
                                             << headNrrdHeader(lps, "LAS", "uchar", "gzip", "head.raw.gz")
                                             << "head.raw.gz" << gzip(storedSamples("uchar", lps.values));
}

// Each mark's voxel lies where its patient point says, and the pictures of
// every file agree bit for bit with the reference's, whose bright spots lie
// where the start camera sees the marks.
void VolumeLayoutTest::marksLandWhereThePatientHasThem()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, extraName);
    QFETCH(QByteArray, extra);
    QTemporaryDir dir, referenceDir;
    QVERIFY(makeFolder(dir, MIP_PAIR, name, content, extraName, extra));
    QVERIFY(makeFolder(referenceDir, MIP_PAIR, "volume.nii", referenceHead()));
    const Shown shown = look(dir.path());
    if (!shown.ready) {
        VolumeReader reader(1024, VolumeReader::defaultMaxBytes);
        reader.read(dir.filePath(name).toStdString());
        QFAIL(qPrintable("no volume shown: " + QString::fromStdString(reader.why())));
    }

    // Sides 20, 12, 15 mm along right, anterior, superior: world x, z, y.
    QCOMPARE(QVector<int>({shown.size[0], shown.size[1], shown.size[2]}), QVector<int>({8, 5, 6}));
    QVERIFY2(same(shown.boxMax, Vector3(1.0f, 0.75f, 0.6f)), qPrintable(text(shown.boxMax)));
    QVERIFY2(same(shown.boxMin, Vector3(-1.0f, -0.75f, -0.6f)), qPrintable(text(shown.boxMin)));
    for (const Mark &mark : marks) {
        const float level = float((mark.value - headLow) / (headHigh - headLow));
        QVector<int> found;
        for (int i = 0; i < shown.texels.size(); ++i) {
            if (shown.texels[i] == level)
                found << i;
        }
        QVERIFY2(found.size() == 1, qPrintable(QString("%1 mark: %2 voxels").arg(mark.name).arg(found.size())));
        const int index[3] = {found[0] % shown.size[0], found[0] / shown.size[0] % shown.size[1],
                              found[0] / (shown.size[0] * shown.size[1])};
        const Vector3 extent = shown.boxMax - shown.boxMin;
        const Vector3 centre(shown.boxMin.x + (index[0] + 0.5f) / shown.size[0] * extent.x,
                             shown.boxMin.y + (index[1] + 0.5f) / shown.size[1] * extent.y,
                             shown.boxMin.z + (index[2] + 0.5f) / shown.size[2] * extent.z);
        const Vector3 expected = worldOfVoxel(mark.at);
        QVERIFY2(std::sqrt(centre.squaredDistance(expected)) < 1e-5f,
                 qPrintable(QString("%1 mark at %2, not %3").arg(mark.name, text(centre), text(expected))));
    }

    const Shown reference = look(referenceDir.path());
    QVERIFY(reference.ready);
    QCOMPARE(shown.picture.size(), reference.picture.size());
    QVERIFY2(shown.picture == reference.picture, "the picture differs from the reference file's");

    // From the start camera each mark shows as a bright spot where its
    // point projects, at about its own grey (a sample may fall a quarter
    // voxel from its centre); the pattern around it stays below 45.
    const QImage &image = reference.picture;
    QPointF spot[3];
    for (int m = 0; m < 3; ++m) {
        spot[m] = onScreen(worldOfVoxel(marks[m].at), image.size());
        const double grey = (marks[m].value - headLow) / (headHigh - headLow) * 255.0;
        const int peak = peakNear(image, spot[m], 2);
        QVERIFY2(peak >= 0.7 * grey && peak <= grey + 1.0,
                 qPrintable(QString("%1 mark at (%2, %3): grey %4, not about %5")
                                .arg(marks[m].name)
                                .arg(spot[m].x())
                                .arg(spot[m].y())
                                .arg(peak)
                                .arg(grey)));
    }
    // The front view of an upright head: the superior mark above the
    // others, the left mark right of the middle, the brightest pixel
    // the left mark's.
    QVERIFY(spot[2].y() < spot[0].y() && spot[2].y() < spot[1].y());
    QVERIFY(spot[0].x() > image.width() / 2.0);
    QPoint brightest;
    int top = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) > top) {
                top = qRed(image.pixel(x, y));
                brightest = QPoint(x, y);
            }
    QVERIFY2(QLineF(brightest, spot[0]).length() < 3.0,
             qPrintable(QString("brightest at (%1, %2)").arg(brightest.x()).arg(brightest.y())));
}

void VolumeLayoutTest::seriesIsReadWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // Each grid's values in the order the texture holds them (x fastest).
    QTest::addColumn<QVector<QVector<double>>>("grids");
    QTest::addColumn<QString>("storedType");

    // The second grid holds the series' largest value, the third its
    // smallest.
    const QVector<QVector<double>> grids{{7, 0, 25, 19, 200, 3, 128, 64, 1, 250, 99, 42},
                                         {17, 10, 35, 29, 210, 13, 138, 74, 11, 255, 109, 52},
                                         {5, 1, 2, 3, 4, 6, 8, 9, 10, 12, 14, 15}};
    QVector<double> flat;
    for (const QVector<double> &g : grids)
        flat += g;
    Grid series{3, 2, 2, 1.0, 1.0, 1.0};
    series.nt = 3;
    QTest::newRow("nifti, four dimensions")
        << "volume.nii" << nifti1(series, 2, 8, samples<uint8_t>(flat, false), false) << grids << "uint8";
    // Dimensions five to seven may be there, each of one.
    QByteArray seven = nifti1(series, 2, 8, samples<uint8_t>(flat, false), false);
    put(seven, nifti1DimOffset, bytes<int16_t>(7, false));
    QTest::newRow("nifti, seven dimensions") << "volume.nii" << seven << grids << "uint8";

    // The series first, fastest: value t of voxel i at t + 3 i.
    QVector<double> interleaved;
    for (int i = 0; i < 12; ++i)
        for (int t = 0; t < 3; ++t)
            interleaved << grids[t][i];
    QTest::newRow("nrrd, series axis first by its kind")
        << "volume.nrrd"
        << nrrdHeader({"type: short", "dimension: 4", "sizes: 3 3 2 2", "kinds: list domain domain domain",
                       "endian: little", "encoding: raw"}) +
               samples<int16_t>(interleaved, false)
        << grids << "int16";
    QTest::newRow("nrrd, series axis first by its missing direction")
        << "volume.nrrd"
        << nrrdHeader({"type: short", "dimension: 4", "sizes: 3 3 2 2", "space: scanner-xyz",
                       "space directions: none (1,0,0) (0,1,0) (0,0,1)", "endian: little", "encoding: gzip"}) +
               gzip(samples<int16_t>(interleaved, false))
        << grids << "int16";
    // Between the grid's second and third axes: voxel (x, y, z) of grid t
    // at x + 3 y + 6 t + 18 z.
    QVector<double> between;
    for (int z = 0; z < 2; ++z)
        for (int t = 0; t < 3; ++t)
            for (int i = 0; i < 6; ++i)
                between << grids[t][z * 6 + i];
    QTest::newRow("nrrd, series axis third, in time")
        << "volume.nrrd"
        << nrrdHeader({"type: float", "dimension: 4", "sizes: 3 2 3 2", "space: scanner-xyz-time",
                       "space directions: (1,0,0,0) (0,1,0,0) (0,0,0,2.5) (0,0,1,0)", "endian: little",
                       "encoding: raw"}) +
               samples<float>(between, false)
        << grids << "float32";
    QTest::newRow("nrrd, series axis last, no kinds")
        << "volume.nrrd"
        << nrrdHeader({"type: uchar", "dimension: 4", "sizes: 3 2 2 3", "encoding: raw"}) +
               samples<uint8_t>(flat, false)
        << grids << "uint8";
}

// The texture holds the first grid, mapped over the whole series' range;
// the reader holds every grid, mapped alike.
void VolumeLayoutTest::seriesIsReadWhole()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QVector<QVector<double>>, grids);
    QFETCH(QString, storedType);
    double low = grids[0][0], high = grids[0][0];
    for (const QVector<double> &g : grids)
        for (double v : g) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    const auto mapped = [&](double v) { return float((v - low) / (high - low)); };

    QTemporaryDir dir;
    QVERIFY(makeFolder(dir, SLICE_PAIR, name, content));
    const Shown shown = look(dir.path());
    QVERIFY(shown.ready);
    QCOMPARE(QVector<int>({shown.size[0], shown.size[1], shown.size[2]}), QVector<int>({3, 2, 2}));
    QCOMPARE(shown.range[0], float(low));
    QCOMPARE(shown.range[1], float(high));
    QCOMPARE(shown.texels.size(), grids[0].size());
    for (int i = 0; i < grids[0].size(); ++i)
        QCOMPARE(shown.texels[i], mapped(grids[0][i]));

    VolumeReader reader(64, VolumeReader::defaultMaxBytes);
    const std::optional<Volume> volume = reader.read(dir.filePath(name).toStdString());
    QVERIFY2(volume, reader.why().c_str());
    QCOMPARE(volume->frames, grids.size());
    QCOMPARE(volume->values.size(), std::size_t(grids.size() * grids[0].size()));
    QCOMPARE(volume->low, float(low));
    QCOMPARE(volume->high, float(high));
    QCOMPARE(QString::fromStdString(volume->storedType), storedType);
    for (int t = 0; t < grids.size(); ++t)
        for (int i = 0; i < grids[t].size(); ++i)
            QVERIFY2(volume->frame(t)[i] == mapped(grids[t][i]),
                     qPrintable(QString("grid %1, voxel %2: %3").arg(t).arg(i).arg(volume->frame(t)[i])));
}

void VolumeLayoutTest::labelMapsAreMarked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("labels");
    const Grid one{2, 2, 2, 1.0, 1.0, 1.0};
    const QByteArray data = samples<uint8_t>({0, 1, 2, 3, 0, 1, 2, 3}, false);
    QByteArray label = nifti1(one, 2, 8, data, false);
    put(label, nifti1IntentOffset, bytes<int16_t>(1002, false));
    QByteArray labelBig = nifti1(one, 2, 8, data, true);
    put(labelBig, nifti1IntentOffset, bytes<int16_t>(1002, true));
    // 1007: a vector, not labels.
    QByteArray vector = nifti1(one, 2, 8, data, false);
    put(vector, nifti1IntentOffset, bytes<int16_t>(1007, false));
    QTest::newRow("nifti labels") << "volume.nii" << label << true;
    QTest::newRow("nifti labels, big-endian, gzip") << "volume.nii.gz" << gzip(labelBig) << true;
    QTest::newRow("nifti, no intent") << "volume.nii" << nifti1(one, 2, 8, data, false) << false;
    QTest::newRow("nifti, another intent") << "volume.nii" << vector << false;
    QTest::newRow("nrrd") << "volume.nrrd"
                          << nrrdHeader({"type: uchar", "dimension: 3", "sizes: 2 2 2", "encoding: raw"}) + data
                          << false;
}

void VolumeLayoutTest::labelMapsAreMarked()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, labels);
    QTemporaryDir dir;
    QVERIFY(write(dir.filePath(name), content));
    VolumeReader reader(64, VolumeReader::defaultMaxBytes);
    const std::optional<Volume> volume = reader.read(dir.filePath(name).toStdString());
    QVERIFY2(volume, reader.why().c_str());
    QCOMPARE(volume->labels, labels);
}

void VolumeLayoutTest::fieldsTellWhatWasRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("extraName");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("storedType");
    // Along the world's x, y and z.
    QTest::addColumn<QVector<double>>("spacing");
    // The files read, from the folder.
    QTest::addColumn<QStringList>("files");

    const QVector<double> v{7, 0, 25, 19, 100, 3, 12, 64, 1, 50, 99, 42};
    const QStringList nrrdTypes{"signed char", "uchar", "short", "ushort", "int", "uint", "float", "double"};
    const QStringList names{"int8", "uint8", "int16", "uint16", "int32", "uint32", "float32", "float64"};
    const int sizes[] = {1, 1, 2, 2, 4, 4, 4, 8};
    for (int i = 0; i < nrrdTypes.size(); ++i) {
        QByteArray data;
        for (double x : v) {
            switch (i) {
            case 0: data += bytes<int8_t>(int8_t(x), false); break;
            case 1: data += bytes<uint8_t>(uint8_t(x), false); break;
            case 2: data += bytes<int16_t>(int16_t(x), false); break;
            case 3: data += bytes<uint16_t>(uint16_t(x), false); break;
            case 4: data += bytes<int32_t>(int32_t(x), false); break;
            case 5: data += bytes<uint32_t>(uint32_t(x), false); break;
            case 6: data += bytes<float>(float(x), false); break;
            default: data += bytes<double>(x, false); break;
            }
        }
        QCOMPARE(data.size(), sizes[i] * v.size());
        QTest::addRow("nrrd %s", qPrintable(nrrdTypes[i]))
            << "volume.nrrd"
            << nrrdHeader({"type: " + nrrdTypes[i], "dimension: 3", "sizes: 3 2 2", "endian: little",
                           "encoding: raw", "spacings: 1 2 0.5"}) +
                   data
            << QString() << QByteArray() << names[i] << QVector<double>{1, 2, 0.5} << QStringList{"volume.nrrd"};
    }
    // Grid x runs anterior by 2, y right by 3, z inferior by 1.5: right,
    // superior and anterior take 3, 1.5 and 2.
    QTest::newRow("nrrd RAS, turned") << "volume.nrrd"
                                      << nrrdHeader({"type: uchar", "dimension: 3", "sizes: 3 2 2",
                                                     "space: RAS", "space directions: (0,2,0) (3,0,0) (0,0,-1.5)",
                                                     "encoding: raw"}) +
                                             samples<uint8_t>(v, false)
                                      << QString() << QByteArray() << "uint8" << QVector<double>{3, 1.5, 2}
                                      << QStringList{"volume.nrrd"};
    QTest::newRow("nhdr detached") << "volume.nhdr"
                                   << nrrdHeader({"type: ushort", "dimension: 3", "sizes: 3 2 2", "endian: big",
                                                  "encoding: gzip", "data file: volume.raw.gz"})
                                   << "volume.raw.gz" << gzip(samples<uint16_t>(v, true)) << "uint16"
                                   << QVector<double>{1, 1, 1} << QStringList{"volume.nhdr", "volume.raw.gz"};
    // The sform's grid x runs inferior by 2, y right by 1, z anterior by 3.
    const QVector<float> sform{0, 1, 0, 0, 0, 0, 3, 0, -2, 0, 0, 0};
    QTest::newRow("nifti sform") << "volume.nii"
                                 << nifti1(Grid{3, 2, 2, 1, 1, 1}, 16, 32, samples<float>(v, false), false, 0.0f,
                                           0.0f, sform)
                                 << QString() << QByteArray() << "float32" << QVector<double>{1, 2, 3}
                                 << QStringList{"volume.nii"};
    QTest::newRow("nifti-2 pixdim") << "volume.nii.gz"
                                    << gzip(nifti2(Grid{3, 2, 2, 0.5, 0.25, 4}, 768, 32, samples<uint32_t>(v, false),
                                                   false))
                                    << QString() << QByteArray() << "uint32" << QVector<double>{0.5, 0.25, 4}
                                    << QStringList{"volume.nii.gz"};
}

void VolumeLayoutTest::fieldsTellWhatWasRead()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, extraName);
    QFETCH(QByteArray, extra);
    QFETCH(QString, storedType);
    QFETCH(QVector<double>, spacing);
    QFETCH(QStringList, files);
    QTemporaryDir dir;
    QVERIFY(write(dir.filePath(name), content));
    if (!extraName.isEmpty())
        QVERIFY(write(dir.filePath(extraName), extra));
    VolumeReader reader(64, VolumeReader::defaultMaxBytes);
    const std::optional<Volume> volume = reader.read(dir.filePath(name).toStdString());
    QVERIFY2(volume, reader.why().c_str());
    QCOMPARE(QString::fromStdString(volume->storedType), storedType);
    QCOMPARE(QVector<double>({volume->spacing[0], volume->spacing[1], volume->spacing[2]}), spacing);
    QStringList read;
    for (const std::string &file : volume->files)
        read << QString::fromStdString(file);
    QStringList expected;
    for (const QString &file : files)
        expected << dir.filePath(file);
    QCOMPARE(read, expected);
    QCOMPARE(volume->frames, 1);
    QVERIFY(!volume->labels);
}

void VolumeLayoutTest::progressIsReported_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    const Grid cube{64, 64, 64, 1.0, 1.0, 1.0};
    QVector<double> v;
    for (int i = 0; i < 64 * 64 * 64; ++i)
        v << double(i % 251);
    QTest::newRow("nifti gzip") << "volume.nii.gz" << gzip(nifti1(cube, 4, 16, samples<int16_t>(v, false), false));
    // An odd count of slices, so that the last slice's share comes less
    // than a hundredth after the one reported before it.
    QTest::newRow("nrrd, 63 slices") << "volume.nrrd"
                                     << nrrdHeader({"type: short", "dimension: 3", "sizes: 64 64 63",
                                                    "endian: little", "encoding: raw"}) +
                                            samples<int16_t>(v.mid(0, 64 * 64 * 63), false);
}

// Now and then, from the start to the whole, never back, never per voxel.
void VolumeLayoutTest::progressIsReported()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(write(dir.filePath(name), content));
    VolumeReader reader(64, VolumeReader::defaultMaxBytes);
    QVector<double> shares;
    reader.setProgress([&shares](double share) { shares << share; });
    QVERIFY2(reader.read(dir.filePath(name).toStdString()), reader.why().c_str());
    QVERIFY2(shares.size() >= 10 && shares.size() <= 1000, qPrintable(QString::number(shares.size())));
    QCOMPARE(shares.last(), 1.0);
    for (int i = 0; i < shares.size(); ++i) {
        QVERIFY(shares[i] >= 0.0 && shares[i] <= 1.0);
        QVERIFY(i == 0 || shares[i] >= shares[i - 1]);
    }
    // Half of the reports are not at the very end.
    QVERIFY2(shares[shares.size() / 2] < 0.9, qPrintable(QString::number(shares[shares.size() / 2])));
}

QTEST_MAIN(VolumeLayoutTest)
#include "VolumeLayoutTest.moc"

/*
 * Tests how volume files next to a slice-drawing test pair become a 3D texture and shader uniforms
 * in a ShaderView, and what happens when a file cannot be loaded. Each case writes its files into
 * a temporary folder with the volumefiles helpers and builds a view on that folder. ErrorCapture
 * redirects file descriptor 2 while the view starts or reloads, so anything the view prints to
 * standard error can be compared. The checks then read the texture, its parameters and the
 * program's uniforms straight from OpenGL, and sometimes sample rendered pixels. initTestCase must
 * run first: it stores the texture-size limit that badFileIsReported writes into one of its
 * headers.
 */
#include "ShaderView.h"
#include "ShaderProgram.h"
#include "VolumeFiles.h"

#include <QtTest>

#include <QTemporaryDir>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Lets Vector3 be used as a QTest data column and read with QFETCH.
Q_DECLARE_METATYPE(Vector3)

using namespace volumefiles;

// Volume files of known values beside a test pair that shows one slice: the
// texture read back from OpenGL, the uniforms the pair receives, and what a
// bad file prints while the frames go on.
class VolumeTextureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void valuesReachTheTexture_data();
    void valuesReachTheTexture();
    void sliceShowsTheVolume();
    void newProgramGetsTheVolume();
    void badFileIsReported_data();
    void badFileIsReported();
    void badFileKeepsTheLastGood();

private:
    // Largest 3D texture side the driver reports, filled in by initTestCase; badFileIsReported
    // writes one more than this into a header to go past the limit.
    int maxAxis = 0;
};

namespace {

// Standard error as the view prints it while it starts, from the file
// descriptor itself: the view writes with stdio.
class ErrorCapture
{
public:
    // Sends descriptor 2 to a temporary file. stderr is flushed first so text buffered earlier is
    // not caught, and the old descriptor is kept in saved so finish can put it back.
    ErrorCapture()
    {
        file.open();
        std::fflush(stderr);
        saved = dup(2);
        dup2(file.handle(), 2);
    }
    // Flushes again so anything the view has buffered reaches the file, then puts the old
    // descriptor back and closes the copy. It returns the whole capture as UTF-8. It is called
    // once, before any QVERIFY, so a failing check still leaves stderr restored.
    QString finish()
    {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        file.seek(0);
        return QString::fromUtf8(file.readAll());
    }

private:
    // Deleted together with the capture; its handle is the descriptor that stands in for 2 until
    // finish.
    QTemporaryFile file;
    // Duplicate of the original descriptor 2, made in the constructor and closed in finish.
    int saved = -1;
};

// A folder with the slice pair and the files of a row.
bool makeFolder(const QTemporaryDir &dir, const QString &name, const QByteArray &content,
                const QString &extraName = {}, const QByteArray &extra = {}, const QString &pairFolder = SLICE_PAIR)
{
    // Both pair files must copy; the first one that fails stops the whole folder with false.
    for (const char *pair : {"vrB.h", "frB.h"}) {
        if (!QFile::copy(pairFolder + "/" + pair, dir.filePath(pair)))
            return false;
    }
    // An extra file, such as detached data, is written only when it has a name. It goes in before
    // the main file.
    if (!extraName.isEmpty() && !write(dir.filePath(extraName), extra))
        return false;
    // The file the view opens, written last; the result tells whether every step worked.
    return write(dir.filePath(name), content);
}

// Stored sizes 3, 2, 2 with spacings of 1, the grid that most rows' twelve values fill.
const Grid cube3x2x2{3, 2, 2, 1.0, 1.0, 1.0};

// Turns a braced list into a QVector so values can be written inline.
QVector<double> rowValues(std::initializer_list<double> v)
{
    return QVector<double>(v);
}

// Header fields in rest are separated by '|'. For example, "endian: big|encoding: raw" adds two
// lines after the fixed type, dimension and "sizes: 3 2 2" lines, and then data is appended
// unchanged.
QByteArray nrrd(const QString &type, const QString &rest, const QByteArray &data)
{
    return nrrdHeader(QStringList{"type: " + type, "dimension: 3", "sizes: 3 2 2"} + rest.split('|')) + data;
}

// Reads level 0 of the texture as one float per texel, x fastest. count must be at least width ×
// height × depth, because glGetTexImage writes the whole level into out.
QVector<float> readTexture(GLuint texture, int count)
{
    QVector<float> out(count);
    glBindTexture(GL_TEXTURE_3D, texture);
    // Packs rows with no padding, so texel i of the level lands at out[i].
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_FLOAT, out.data());
    // Unbinds so the state the view set up is not left altered.
    glBindTexture(GL_TEXTURE_3D, 0);
    return out;
}

Vector3 uniform3(GLuint program, const char *name)
{
    // Starts as NaN, so if the uniform is not found and nothing is written, near fails instead of
    // matching by chance.
    float v[3] = {NAN, NAN, NAN};
    glGetUniformfv(program, glGetUniformLocation(program, name), v);
    return Vector3(v[0], v[1], v[2]);
}

// Every component must agree to within 1e-6 in absolute terms; any NaN makes the comparison false.
bool near(Vector3 a, Vector3 b)
{
    return std::fabs(a.x - b.x) < 1e-6f && std::fabs(a.y - b.y) < 1e-6f && std::fabs(a.z - b.z) < 1e-6f;
}

// Formats a vector for failure messages.
QString show(Vector3 v)
{
    return QString("(%1, %2, %3)").arg(v.x).arg(v.y).arg(v.z);
}

// Anything but black: the corner dots, drawn whatever the pair shows.
bool showsDots(const QImage &image)
{
    // Ignores alpha through the 0xffffff mask; the first pixel with any colour makes the answer
    // true.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != 0)
                return true;
    return false;
}

} // namespace

// Opens a visible GL widget just to get a current context, because the limit can only be queried
// with one.
void VolumeTextureTest::initTestCase()
{
    QGLWidget probe;
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));
    probe.makeCurrent();
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxAxis);
    // Every fixture here stays below 16 voxels on an axis, so a limit above 16 is needed; it also
    // gives MAX_AXIS a real value to build on.
    QVERIFY(maxAxis > 16);
}

// Each row names a volume file, its optional companion file, the values as they should come out,
// the expected half-extent of the box, and how the axes are turned.
void VolumeTextureTest::valuesReachTheTexture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("extraName");
    QTest::addColumn<QByteArray>("extra");
    // The stored values, after the file's own scaling, x fastest.
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<Vector3>("boxMax");
    // Where each grid axis runs in the texture: 1, 2, 3 for x, y, z, negative
    // when it runs the other way.
    QTest::addColumn<QVector<int>>("turn");
    // No turn: grid x, y, z go to texture x, y, z, each in its own direction.
    const QVector<int> straight{1, 2, 3};

    // Twelve values per type, one for each voxel of the 3 × 2 × 2 grid, covering the type's
    // extremes where it has them (255, 127 and -128, 32767 and -32768, 65535).
    const QVector<double> u8 = rowValues({7, 0, 255, 19, 200, 3, 128, 64, 1, 250, 99, 42});
    const QVector<double> s8 = rowValues({-128, 0, 127, -1, 1, 5, -50, 60, 2, 3, 4, -7});
    const QVector<double> s16 = rowValues({-300, 12, 5000, -1, 0, 77, 32767, -32768, 9, 10, 11, 12});
    const QVector<double> u16 = rowValues({0, 65535, 256, 1, 40000, 12345, 2, 3, 511, 512, 9999, 7});
    const QVector<double> f = rowValues({-1.5, 0.25, 3.0, 1e-3, -0.125, 7.75, 2.5, 0.0, 100.0, -20.0, 0.5, 1.0});
    // Sides 3, 2, 2 voxels of one: the x side spans -1 … 1.
    const Vector3 plain(1.0f, 2.0f / 3.0f, 2.0f / 3.0f);

    QTest::newRow("nrrd raw uchar") << "volume.nrrd" << nrrd("uchar", "encoding: raw", samples<uint8_t>(u8, false))
                                    << QString() << QByteArray() << u8 << plain << straight;
    // Spacings 1, 2, 0.5: sides 3, 4, 1.
    QTest::newRow("nrrd raw short, big-endian, spacings")
        << "volume.nrrd"
        << nrrd("short", "endian: big|encoding: raw|spacings: 1 2 0.5", samples<int16_t>(s16, true)) << QString()
        << QByteArray() << s16 << Vector3(0.75f, 1.0f, 0.25f) << straight;
    // The grid's x runs anterior by 2, its y right by 3 and its z inferior
    // by 1; the world has right along x, superior along y and anterior
    // along -z: sides 6, 2, 6 along x, y, z.
    QTest::newRow("nrrd raw ushort, little-endian, oriented")
        << "volume.nrrd"
        << nrrd("ushort",
                "endian: little|encoding: raw|space: right-anterior-superior|"
                "space directions: (0,2,0) (3,0,0) (0,0,-1)",
                samples<uint16_t>(u16, false))
        << QString() << QByteArray() << u16 << Vector3(1.0f, 1.0f / 3.0f, 1.0f) << QVector<int>{-3, 1, -2};
    // The same directions in a scanner's space lie along its own axes.
    QTest::newRow("nrrd raw ushort, scanner space")
        << "volume.nrrd"
        << nrrd("ushort",
                "endian: little|encoding: raw|space: scanner-xyz|"
                "space directions: (0,2,0) (3,0,0) (0,0,-1)",
                samples<uint16_t>(u16, false))
        << QString() << QByteArray() << u16 << Vector3(1.0f, 1.0f, 1.0f / 3.0f) << QVector<int>{2, 1, -3};
    QTest::newRow("nrrd gzip float") << "volume.nrrd"
                                     << nrrd("float", "endian: little|encoding: gzip", gzip(samples<float>(f, false)))
                                     << QString() << QByteArray() << f << plain << straight;
    // Differences that are no float: the mapping must divide in double to
    // round once (found by comparing both ways over random doubles).
    const QVector<double> between =
        rowValues({-1.5, 0.25, 3.0, 1e-3, -0.125, 7.75, 2.5, 99.902612319725279, 100.0, 86.299554920046006,
                   82.658411456342449, 1.0});
    QTest::newRow("nrrd raw double, between floats")
        << "volume.nrrd" << nrrd("double", "endian: little|encoding: raw", samples<double>(between, false))
        << QString() << QByteArray() << between << plain << straight;
    QTest::newRow("nhdr detached raw signed char")
        << "volume.nhdr" << nrrdHeader({"type: signed char", "dimension: 3", "sizes: 3 2 2", "encoding: raw",
                                        "data file: volume.raw"})
        << "volume.raw" << samples<int8_t>(s8, false) << s8 << plain << straight;
    QTest::newRow("nhdr detached gzip double, big-endian")
        << "volume.nhdr" << nrrdHeader({"type: double", "dimension: 3", "sizes: 3 2 2", "endian: big",
                                        "encoding: gzip", "data file: volume.raw.gz"})
        << "volume.raw.gz" << gzip(samples<double>(f, true)) << f << plain << straight;

    // pixdim 2, 1, 1: sides 6, 2, 2.
    const Grid wide{3, 2, 2, 2.0, 1.0, 1.0};
    // Sides 6, 2, 2 divided by the longest side, 6.
    const Vector3 wideBox(1.0f, 1.0f / 3.0f, 1.0f / 3.0f);
    QTest::newRow("nifti-1 int16, little-endian, pixdim")
        << "volume.nii" << nifti1(wide, 4, 16, samples<int16_t>(s16, false), false) << QString() << QByteArray()
        << s16 << wideBox << straight;
    QTest::newRow("nifti-1 int16, big-endian, pixdim")
        << "volume.nii" << nifti1(wide, 4, 16, samples<int16_t>(s16, true), true) << QString() << QByteArray()
        << s16 << wideBox << straight;
    QTest::newRow("nifti-1 gzip uint8") << "volume.nii.gz" << gzip(nifti1(cube3x2x2, 2, 8, samples<uint8_t>(u8, false), false))
                                        << QString() << QByteArray() << u8 << plain << straight;
    // Expected values after the file's scaling of 2v − 10: for example 65535 becomes 131060 and 0
    // becomes −10, so the range runs from −10 to 131060.
    QVector<double> scaled;
    for (double v : u16)
        scaled << 2.0 * v - 10.0;
    // The file stores the raw u16 values; the slope 2 and intercept −10 are given to nifti1, so
    // the texture has to show the scaled values.
    QTest::newRow("nifti-1 uint16, scaled")
        << "volume.nii" << nifti1(cube3x2x2, 512, 16, samples<uint16_t>(u16, false), false, 2.0f, -10.0f)
        << QString() << QByteArray() << scaled << plain << straight;
    // The sform wins over pixdim: the grid's x runs inferior by 2, its y
    // right by 1 and its z anterior by 3. In the world (right along x,
    // superior along y, anterior along -z): sides 2, 6, 6.
    const QVector<float> sform{0, 1, 0, 0, 0, 0, 3, 0, -2, 0, 0, 0};
    QTest::newRow("nifti-1 uint8, sform turns the grid")
        << "volume.nii" << nifti1(cube3x2x2, 2, 8, samples<uint8_t>(u8, false), false, 0.0f, 0.0f, sform)
        << QString() << QByteArray() << u8 << Vector3(1.0f / 3.0f, 1.0f, 1.0f) << QVector<int>{-2, 1, -3};
    // Without an sform, the qform: a quarter turn about the superior axis
    // puts the grid's x (2 long) anterior and its y left; its z stays
    // superior. Sides 2, 2, 6.
    QTest::newRow("nifti-1 uint8, qform turns the grid")
        << "volume.nii"
        << nifti1(wide, 2, 8, samples<uint8_t>(u8, false), false, 0.0f, 0.0f, {}, {0.0f, 0.0f, float(M_SQRT1_2)})
        << QString() << QByteArray() << u8 << Vector3(1.0f / 3.0f, 1.0f / 3.0f, 1.0f) << QVector<int>{-3, -1, 2};
    QTest::newRow("nifti-2 float32, big-endian")
        << "volume.nii" << nifti2(wide, 16, 32, samples<float>(f, true), true) << QString() << QByteArray() << f
        << wideBox << straight;
    QTest::newRow("nifti-2 float64, little-endian")
        << "volume.nii" << nifti2(cube3x2x2, 64, 64, samples<double>(f, false), false) << QString() << QByteArray()
        << f << plain << straight;
    QTest::newRow("nifti-2 int8") << "volume.nii" << nifti2(cube3x2x2, 256, 8, samples<int8_t>(s8, false), false)
                                  << QString() << QByteArray() << s8 << plain << straight;
}

// Rebuilds the expected texture from the row's values and turn, then checks it against the loaded
// volume: texture unit, size, filtering, wrapping, every texel bit for bit, and the uniforms.
void VolumeTextureTest::valuesReachTheTexture()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, extraName);
    QFETCH(QByteArray, extra);
    QFETCH(QVector<double>, values);
    QFETCH(Vector3, boxMax);
    QFETCH(QVector<int>, turn);
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir, name, content, extraName, extra));
    // The stored 3 × 2 × 2 grid as the texture holds it.
    const int grid[3] = {3, 2, 2};
    QVector<int> size(3);
    // Texture axis |turn[j]| − 1 takes grid axis j's length. For example, turn {−3, 1, −2} gives
    // size {2, 2, 3}.
    for (int j = 0; j < 3; ++j)
        size[std::abs(turn[j]) - 1] = grid[j];
    QVector<double> turned(values.size());
    for (int i = 0; i < values.size(); ++i) {
        // Stored index of voxel i, x fastest: i = 7 gives {1, 0, 1}.
        const int index[3] = {i % 3, i / 3 % 2, i / 6};
        int at[3];
        for (int j = 0; j < 3; ++j)
            at[std::abs(turn[j]) - 1] = turn[j] > 0 ? index[j] : grid[j] - 1 - index[j];
        turned[(at[2] * size[1] + at[1]) * size[0] + at[0]] = values[i];
    }
    // Captures only the view's start-up, so the check that follows shows a good file prints
    // nothing at all.
    ErrorCapture capture;
    ShaderView view(dir.path());
    const QString errors = capture.finish();
    QVERIFY(view.ready);
    QCOMPARE(errors, QString());
    // The GL queries below need the view's context to be current.
    view.widget.makeCurrent();

    const GLuint texture = view.probe.volume()->texture();
    QVERIFY(texture != 0);
    // On its own unit, and the box's unit active again.
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // Once set up, unit 0 has to be active again; the volume sits on unit 1. Switching to 1 to
    // read its binding and then back to 0 leaves the state as it was.
    QCOMPARE(active, GLint(GL_TEXTURE0));
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    glActiveTexture(GL_TEXTURE0);
    QCOMPARE(GLuint(bound), texture);

    glBindTexture(GL_TEXTURE_3D, texture);
    GLint w = 0, h = 0, d = 0, minFilter = 0, magFilter = 0, wrap[3] = {0, 0, 0};
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &d);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, &wrap[0]);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, &wrap[1]);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, &wrap[2]);
    glBindTexture(GL_TEXTURE_3D, 0);
    // Texture sizes follow the turned axes, not the stored order.
    QCOMPARE(QVector<int>({w, h, d}), size);
    QCOMPARE(minFilter, GLint(GL_LINEAR));
    QCOMPARE(magFilter, GLint(GL_LINEAR));
    for (GLint mode : wrap)
        QCOMPARE(mode, GLint(GL_CLAMP_TO_EDGE));

    // Minimum and maximum of the expected values, the two ends that the texture normalises to 0
    // and 1.
    double low = values[0], high = values[0];
    for (double v : values) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const QVector<float> texels = readTexture(texture, values.size());
    for (int i = 0; i < values.size(); ++i) {
        // Computed in double and rounded to float only once. For the uchar row, 7 gives float(7 /
        // 255.0).
        const float expected = float((turned[i] - low) / (high - low));
        // memcmp compares bits rather than values, so a difference in the last unit of precision
        // counts as a failure.
        QVERIFY2(std::memcmp(&texels[i], &expected, sizeof(float)) == 0,
                 qPrintable(QString("voxel %1: %2, not %3").arg(i).arg(texels[i], 0, 'g', 9).arg(expected, 0, 'g', 9)));
    }

    const GLuint program = view.probe.shader()->programHandle();
    GLint unit = -1;
    // The sampler named volume has to read unit 1, where the texture was found bound.
    glGetUniformiv(program, glGetUniformLocation(program, "volume"), &unit);
    QCOMPARE(unit, 1);
    // volumeSize is the texture's size, already turned, not the stored grid's.
    QVERIFY2(near(uniform3(program, "volumeSize"), Vector3(float(size[0]), float(size[1]), float(size[2]))),
             qPrintable(show(uniform3(program, "volumeSize"))));
    QVERIFY2(near(uniform3(program, "volumeMax"), boxMax), qPrintable(show(uniform3(program, "volumeMax"))));
    // The box is centred, so its minimum is the maximum negated.
    QVERIFY2(near(uniform3(program, "volumeMin"), boxMax * -1.0f), qPrintable(show(uniform3(program, "volumeMin"))));
    float range[2] = {NAN, NAN};
    glGetUniformfv(program, glGetUniformLocation(program, "volumeRange"), range);
    // volumeRange holds the raw low and high values as floats, before normalising.
    QCOMPARE(range[0], float(low));
    QCOMPARE(range[1], float(high));
}

// Seen face on, the near face shows the first slice voxel by voxel.
void VolumeTextureTest::sliceShowsTheVolume()
{
    // Sixteen values for a 4 × 4 first slice; the second slice is 250 minus each one, so both 0
    // and 250 appear and the range is 0 to 250.
    const QVector<double> slice = rowValues({0, 40, 80, 120, 250, 10, 20, 30, 60, 90, 200, 100, 5, 15, 25, 35});
    QVector<double> values = slice;
    for (int i = 0; i < 16; ++i)
        values << 250 - slice[i];
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir, "volume.nrrd",
                       nrrdHeader({"type: uchar", "dimension: 3", "sizes: 4 4 2", "encoding: raw"}) +
                           samples<uint8_t>(values, false)));
    ShaderView view(dir.path());
    QVERIFY(view.ready);
    // From z = -4 along +z: world x runs to the left of the picture.
    view.setCamera(0.0f, 0.0f, 4.0f);
    const QImage image = view.frame();
    // Tangent of half a 45° vertical field of view, about 0.4142.
    const double t = std::tan(22.5 * M_PI / 180.0);
    const double w = image.width(), h = image.height();
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            // The voxel's centre on the face z = -1, three units from the eye.
            const double x = -0.75 + 0.5 * i, y = -0.75 + 0.5 * j;
            // Perspective projection of the voxel's centre, with x mirrored. For i = 0, x = −0.75
            // and −0.75 / 3 = −0.25, so px = w/2 · (1 + 0.25 / (0.4142 · w/h)).
            const int px = int(w * 0.5 * (1.0 - x / 3.0 / (t * w / h)));
            // For j = 0, py = h/2 · (1 + 0.25 / 0.4142), which is about 0.80 h, low in the picture
            // because y grows upward in the world.
            const int py = int(h * 0.5 * (1.0 - y / 3.0 / t));
            const QRgb p = image.pixel(px, py);
            // Normalised by the range 0 to 250 and scaled to a byte: 120 gives qRound(122.4) =
            // 122. A difference of up to 2 is allowed for filtering.
            const int expected = qRound(slice[j * 4 + i] / 250.0 * 255.0);
            QVERIFY2(std::abs(qRed(p) - expected) <= 2,
                     qPrintable(QString("voxel %1, %2: red %3, not %4").arg(i).arg(j).arg(qRed(p)).arg(expected)));
            // volumeSize.x / 16 and the top of volumeRange / 1000.
            QVERIFY2(std::abs(qGreen(p) - 64) <= 1, qPrintable(QString::number(qGreen(p))));
            // 250 / 1000 = 0.25, which is about 64 as well.
            QVERIFY2(std::abs(qBlue(p) - 64) <= 1, qPrintable(QString::number(qBlue(p))));
        }
    }
}

// A rebuilt program is a new one: it gets the volume's uniforms afresh.
void VolumeTextureTest::newProgramGetsTheVolume()
{
    // The same values and spacings as a row of valuesReachTheTexture, so the expected uniforms
    // follow from that case.
    const QVector<double> values = rowValues({7, 0, 255, 19, 200, 3, 128, 64, 1, 250, 99, 42});
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir, "volume.nrrd",
                       nrrd("uchar", "encoding: raw|spacings: 1 2 0.5", samples<uint8_t>(values, false))));
    ShaderView view(dir.path());
    QVERIFY(view.ready);
    const GLuint first = view.probe.shader()->programHandle();
    const QString previous = QDir::currentPath();
    // rebuildShader runs with the temporary folder as the current directory; the old directory is
    // put back right after, so later tests are unaffected.
    QDir::setCurrent(dir.path());
    view.probe.rebuildShader();
    QDir::setCurrent(previous);
    view.widget.makeCurrent();
    const GLuint program = view.probe.shader()->programHandle();
    // A different handle shows that a new program was actually linked, not the old one reused.
    QVERIFY(program != first);
    GLint unit = -1;
    glGetUniformiv(program, glGetUniformLocation(program, "volume"), &unit);
    QCOMPARE(unit, 1);
    QVERIFY2(near(uniform3(program, "volumeSize"), Vector3(3.0f, 2.0f, 2.0f)),
             qPrintable(show(uniform3(program, "volumeSize"))));
    // Spacings 1, 2, 0.5 give sides 3, 4, 1, and dividing by 4 gives 0.75, 1, 0.25.
    QVERIFY2(near(uniform3(program, "volumeMax"), Vector3(0.75f, 1.0f, 0.25f)),
             qPrintable(show(uniform3(program, "volumeMax"))));
    float range[2] = {NAN, NAN};
    glGetUniformfv(program, glGetUniformLocation(program, "volumeRange"), range);
    QCOMPARE(range[0], 0.0f);
    // The uchar values run from 0 to 255.
    QCOMPARE(range[1], 255.0f);
}

// Each row is a file the loader rejects, plus part of the one-line reason the view has to print.
void VolumeTextureTest::badFileIsReported_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("extraName");
    QTest::addColumn<QByteArray>("extra");
    // Part of the reason the line gives.
    QTest::addColumn<QString>("because");

    // Promises 4 × 4 × 4 = 64 voxels; the first row gives it only 30 bytes.
    const QByteArray header444 = nrrdHeader({"type: uchar", "dimension: 3", "sizes: 4 4 4", "encoding: raw"});
    // A valid NIfTI-1 file of 64 bytes of 5; the two rows below cut it short in different places.
    const QByteArray good = nifti1(Grid{4, 4, 4, 1, 1, 1}, 2, 8, QByteArray(64, '\x05'), false);
    QTest::newRow("nrrd truncated") << "volume.nrrd" << header444 + QByteArray(30, '\x01') << QString()
                                    << QByteArray() << QString("the data do not read");
    QTest::newRow("nrrd gzip shorter than its sizes")
        << "volume.nrrd"
        << nrrdHeader({"type: uchar", "dimension: 3", "sizes: 4 4 4", "encoding: gzip"}) + gzip(QByteArray(10, 'a'))
        << QString() << QByteArray() << QString("the data do not read");
    QTest::newRow("nifti header truncated") << "volume.nii" << good.left(200) << QString() << QByteArray() << QString("not a readable NIfTI header");
    // Cut 10 bytes after byte 352, leaving only part of the 64 data bytes.
    QTest::newRow("nifti shorter than its sizes") << "volume.nii" << good.left(352 + 10) << QString() << QByteArray() << QString("shorter than the header says");
    // nifti2 would write past its arrays for a count of dimensions above 7.
    QByteArray countless = nifti2(cube3x2x2, 2, 8, QByteArray(12, '\x01'), false);
    put(countless, 16, bytes<int64_t>(int64_t(1) << 40, false));
    QTest::newRow("nifti-2 dimension count past 7") << "volume.nii" << countless << QString() << QByteArray() << QString("count of dimensions");
    // 2048 × 1024 × 1024 = 2^31 voxels. No data is attached, since the size alone has to be enough
    // to reject it.
    QTest::newRow("nrrd 2^31 voxels") << "volume.nrrd"
                                      << nrrdHeader({"type: uchar", "dimension: 3", "sizes: 2048 1024 1024",
                                                     "encoding: raw"})
                                      << QString() << QByteArray() << QString("voxels need more than");
    // The same 2^31 voxels in a NIfTI header with empty data.
    QTest::newRow("nifti 2^31 voxels") << "volume.nii"
                                       << nifti1(Grid{2048, 1024, 1024, 1, 1, 1}, 2, 8, QByteArray(), false)
                                       << QString() << QByteArray() << QString("voxels need more than");
    // 64 MiB of zeros in 64 KiB, under a header that claims a gibivoxel.
    QTest::newRow("nrrd gzip bomb") << "volume.nrrd"
                                    << nrrdHeader({"type: uchar", "dimension: 3", "sizes: 1024 1024 1024",
                                                   "encoding: gzip"}) +
                                           gzip(QByteArray(64 << 20, '\0'))
                                    << QString() << QByteArray() << QString("voxels need more than");
    // The same kind of bomb inside a gzipped NIfTI file; the expected reason is the size, not the
    // short data.
    QTest::newRow("nifti gzip bomb") << "volume.nii.gz"
                                     << gzip(nifti1(Grid{1024, 1024, 1024, 1, 1, 1}, 2, 8, QByteArray(64 << 20, '\0'),
                                                    false))
                                     << QString() << QByteArray() << QString("voxels need more than");
    QTest::newRow("nrrd unknown type") << "volume.nrrd"
                                       << nrrdHeader({"type: long long", "dimension: 3", "sizes: 1 1 1",
                                                      "endian: little", "encoding: raw"}) +
                                              QByteArray(8, '\0')
                                       << QString() << QByteArray() << QString("unknown type");
    // Complex numbers, eight bytes a voxel.
    QTest::newRow("nifti unknown type") << "volume.nii" << nifti1(Grid{1, 1, 1, 1, 1, 1}, 32, 64, QByteArray(8, '\0'), false)
                                        << QString() << QByteArray() << QString("unknown type");
    // A single NaN at index 3 of otherwise ordinary floats.
    QTest::newRow("nrrd NaN") << "volume.nrrd"
                              << nrrd("float", "endian: little|encoding: raw",
                                      samples<float>(rowValues({0, 1, 2, NAN, 4, 5, 6, 7, 8, 9, 10, 11}), false))
                              << QString() << QByteArray() << QString("not a finite number");
    // Infinity as the last of the twelve values.
    QTest::newRow("nifti infinity") << "volume.nii"
                                    << nifti1(cube3x2x2, 16, 32,
                                              samples<float>(rowValues({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, INFINITY}),
                                                             false),
                                              false)
                                    << QString() << QByteArray() << QString("not a finite number");
    // MAX_AXIS becomes the renderer's limit plus one.
    QTest::newRow("nrrd axis past the texture limit")
        << "volume.nrrd" << nrrdHeader({"type: uchar", "dimension: 3", "sizes: MAX_AXIS 1 1", "encoding: raw"})
        << QString() << QByteArray() << QString("more than the renderer's");
    // 1024 × 1024 × 256 floats is 2^28 voxels of 4 bytes, 1 GiB of data. The axes are far from the
    // texture limit, so only a bound on memory can reject it.
    QTest::newRow("nrrd past the memory bound")
        << "volume.nrrd" << nrrdHeader({"type: float", "dimension: 3", "sizes: 1024 1024 256", "endian: little",
                                         "encoding: raw"})
        << QString() << QByteArray() << QString("voxels need more than");
    QTest::newRow("nrrd two axes") << "volume.nrrd"
                                   << nrrdHeader({"type: uchar", "dimension: 2", "sizes: 2 2", "encoding: raw"}) +
                                          QByteArray(4, '\0')
                                   << QString() << QByteArray() << QString("not 3");
    // The expected message shows the path with "./" in front of the name from the header.
    QTest::newRow("nhdr data file missing")
        << "volume.nhdr" << nrrdHeader({"type: uchar", "dimension: 3", "sizes: 2 2 2", "encoding: raw",
                                        "data file: gone.raw"})
        << QString() << QByteArray() << QString("couldn't open \"./gone.raw\"");
    QTest::newRow("nhdr data file a device")
        << "volume.nhdr" << nrrdHeader({"type: uchar", "dimension: 3", "sizes: 2 2 2", "encoding: raw",
                                        "data file: /dev/zero"})
        << QString() << QByteArray() << QString("not a plain file");
    // The header asks for 2 × 2 × 2 = 8 bytes and short.raw holds 3.
    QTest::newRow("nhdr detached data short")
        << "volume.nhdr" << nrrdHeader({"type: uchar", "dimension: 3", "sizes: 2 2 2", "encoding: raw",
                                        "data file: short.raw"})
        << "short.raw" << QByteArray(3, '\0') << QString("the data do not read");
    // Spaces that place no 3D grid in the world, and series that are more
    // than one.
    const auto spaced = [](const QString &fields) {
        // 48 zero bytes cover the largest grid among these rows, 3 · 2 · 2 · 2 · 2 = 48 voxels of
        // one byte each.
        return nrrdHeader(QStringList{"type: uchar", "encoding: raw"} + fields.split('|')) + QByteArray(48, '\0');
    };
    QTest::newRow("nrrd two-dimensional space")
        << "volume.nrrd" << spaced("dimension: 3|sizes: 2 2 2|space: right-up|space directions: (1,0) (0,1) none")
        << QString() << QByteArray() << QString("the space \"right-up\", which cannot place a 3D grid");
    QTest::newRow("nrrd unnamed space of four dimensions")
        << "volume.nrrd"
        << spaced("dimension: 3|sizes: 2 2 2|space dimension: 4|"
                  "space directions: (1,0,0,0) (0,1,0,0) (0,0,1,0)")
        << QString() << QByteArray() << QString("an unnamed space of 4 dimensions");
    QTest::newRow("nrrd patient space, spacings only")
        << "volume.nrrd" << spaced("dimension: 3|sizes: 2 2 2|space: left-posterior-superior|spacings: 1 1 1")
        << QString() << QByteArray() << QString("the space gives the axes no directions");
    QTest::newRow("nrrd patient space, an axis without direction")
        << "volume.nrrd"
        << spaced("dimension: 3|sizes: 2 2 2|space: RAS|space directions: (1,0,0) (0,1,0) none")
        << QString() << QByteArray() << QString("2 axes run through the space, not 3");
    QTest::newRow("nrrd four axes in space")
        << "volume.nrrd"
        << spaced("dimension: 4|sizes: 2 2 2 2|space: RAS|space directions: (1,0,0) (0,1,0) (0,0,1) (1,1,1)")
        << QString() << QByteArray() << QString("4 axes run through the space, not 3");
    QTest::newRow("nrrd an axis through space and time")
        << "volume.nrrd"
        << spaced("dimension: 3|sizes: 2 2 2|space: RAST|space directions: (1,0,0,0) (0,1,0,0) (0,0,1,1)")
        << QString() << QByteArray() << QString("axis 2 runs through both space and time");
    QTest::newRow("nrrd flat directions")
        << "volume.nrrd"
        << spaced("dimension: 3|sizes: 2 2 2|space: LPS|space directions: (1,0,0) (0,1,0) (1,1,0)")
        << QString() << QByteArray() << QString("the space directions do not span the space");
    QTest::newRow("nrrd two series axes")
        << "volume.nrrd" << spaced("dimension: 5|sizes: 3 2 2 2 2|kinds: list domain domain domain list")
        << QString() << QByteArray() << QString("more than one series axis (axes 0 and 4)");
    QByteArray twoSeries = nifti1(Grid{2, 2, 2, 1, 1, 1, 2}, 2, 8, QByteArray(32, '\0'), false);
    // Rewrites entries of the dim array after nifti1 has built the header, so it describes the two
    // series axes the row is named for.
    put(twoSeries, nifti1DimOffset, bytes<int16_t>(5, false));
    put(twoSeries, nifti1DimOffset + 10, bytes<int16_t>(2, false));
    QTest::newRow("nifti two series axes") << "volume.nii" << twoSeries << QString() << QByteArray()
                                           << QString("more than one series axis");
    // A mebivoxel a grid, five bytes a voxel with the mapped copy, 300 grids:
    // 1.5 GiB, where one grid alone would fit.
    QTest::newRow("nifti series past the memory bound")
        << "volume.nii" << nifti1(Grid{128, 128, 64, 1, 1, 1, 300}, 2, 8, QByteArray(), false) << QString()
        << QByteArray() << QString("300 volumes of 1048576 voxels need more than 1024 MiB");
    // 128 × 128 × 64 = 1048576 voxels, the same count the message for the NIfTI row gives.
    QTest::newRow("nrrd series past the memory bound")
        << "volume.nrrd" << nrrdHeader({"type: uchar", "dimension: 4", "sizes: 300 128 128 64",
                                        "kinds: list domain domain domain", "encoding: raw"})
        << QString() << QByteArray() << QString("300 volumes of 1048576 voxels need more than 1024 MiB");
    // A shader source saved under a .nrrd name.
    QTest::newRow("not a volume") << "volume.nrrd" << QByteArray("#version 110\nvoid main() {}\n") << QString()
                                  << QByteArray() << QString("not a NRRD file");
}

// Starts a view on each bad file and checks three things: exactly one error line naming the file
// and the reason, no texture, and frames still being drawn.
void VolumeTextureTest::badFileIsReported()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, extraName);
    QFETCH(QByteArray, extra);
    QFETCH(QString, because);
    // Only the row that goes past the texture limit contains MAX_AXIS; for the others the
    // replacement does nothing.
    content.replace("MAX_AXIS", QByteArray::number(maxAxis + 1));
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir, name, content, extraName, extra));
    ErrorCapture capture;
    ShaderView view(dir.path());
    const QString errors = capture.finish();
    // A bad volume does not stop the view from being ready.
    QVERIFY(view.ready);
    // Anchored at \A and \z with one newline, so the capture has to be exactly one line. It starts
    // with the prefix and the escaped file name, and the reason appears somewhere after it.
    const QRegularExpression line("\\AVolume File Error: " + QRegularExpression::escape(name) + ": [^\n]*" +
                                  QRegularExpression::escape(because) + "[^\n]*\n\\z");
    QVERIFY2(line.match(errors).hasMatch(), qPrintable(errors));
    // The texture stays 0, because no volume was uploaded.
    QCOMPARE(view.probe.volume()->texture(), GLuint(0));
    // The frames go on: the corner dots are drawn over the black face.
    QVERIFY(showsDots(view.frame()));
}

// Loads a good volume, replaces it on disk with a broken one, reloads, and checks that the error
// is printed while the old texture keeps both its handle and its contents.
void VolumeTextureTest::badFileKeepsTheLastGood()
{
    const QVector<double> values = rowValues({7, 0, 255, 19, 200, 3, 128, 64, 1, 250, 99, 42});
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir, "volume.nrrd", nrrd("uchar", "encoding: raw", samples<uint8_t>(values, false))));
    ShaderView view(dir.path());
    QVERIFY(view.ready);
    view.widget.makeCurrent();
    const GLuint texture = view.probe.volume()->texture();
    QVERIFY(texture != 0);
    // The texels of the good volume, for comparing after the failed reload.
    const QVector<float> before = readTexture(texture, values.size());

    // The five bytes of "short" are far fewer than the 12 voxels the header promises.
    QVERIFY(write(dir.filePath("volume.nrrd"), nrrd("uchar", "encoding: raw", "short")));
    const QString previous = QDir::currentPath();
    // Like rebuildShader above, reloadVolume runs with the folder as the current directory, and
    // the capture covers only this call.
    QDir::setCurrent(dir.path());
    ErrorCapture capture;
    view.probe.reloadVolume();
    const QString errors = capture.finish();
    QDir::setCurrent(previous);
    QVERIFY2(errors.startsWith("Volume File Error: volume.nrrd: "), qPrintable(errors));
    view.widget.makeCurrent();
    // Same handle and same texels, so the failed load left the texture in place.
    QCOMPARE(view.probe.volume()->texture(), texture);
    QCOMPARE(readTexture(texture, values.size()), before);
}

QTEST_MAIN(VolumeTextureTest)
#include "VolumeTextureTest.moc"

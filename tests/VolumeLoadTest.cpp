#include "ShaderView.h"
#include "ShaderProgram.h"
#include "Volume.h"
#include "VolumeFiles.h"

#include <QtTest>

#include <QSaveFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdio>
#include <cstring>

using namespace volumefiles;

// The view while a volume file loads on the worker: the window before the
// file, frames throughout, the newest file winning, a bad file keeping the
// last good volume; and volumes built here for the series and label maps.
class VolumeLoadTest : public QObject
{
    Q_OBJECT

private slots:
    void windowComesBeforeTheFile();
    void stillViewShowsTheProgress();
    void newerFileWins();
    void badFileDuringALoadKeepsTheLastGood();
    void seriesSteps();
    void labelsSampleNearest();
};

namespace {

// A console stream as the view prints it, from the file descriptor itself.
class Capture
{
public:
    explicit Capture(FILE *stream) : stream(stream), fd(fileno(stream))
    {
        file.open();
        std::fflush(stream);
        saved = dup(fd);
        dup2(file.handle(), fd);
    }
    // What was captured goes on to the stream, QtTest's own lines with it.
    ~Capture()
    {
        const QByteArray all = text().toUtf8();
        dup2(saved, fd);
        close(saved);
        std::fwrite(all.constData(), 1, std::size_t(all.size()), stream);
        std::fflush(stream);
    }
    // All printed so far; the capture goes on.
    QString text()
    {
        std::fflush(stream);
        file.seek(0);
        return QString::fromUtf8(file.readAll());
    }

private:
    QTemporaryFile file;
    FILE *stream;
    int fd;
    int saved = -1;
};

// The slice pair, with volumeLabels in the blue channel where asked.
bool copyPair(const QTemporaryDir &dir, bool labels = false)
{
    for (const char *name : {"vrB.h", "frB.h"}) {
        QFile in(QString(SLICE_PAIR "/") + name);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        QByteArray source = in.readAll();
        if (labels)
            source.replace("uniform vec2 volumeRange;", "uniform vec2 volumeRange;\nuniform float volumeLabels;")
                .replace("volumeRange.y / 1000.0", "volumeLabels");
        if (!write(dir.filePath(name), source))
            return false;
    }
    return true;
}

// A cube of n³ bytes, in a gzip NRRD: long enough to read that the view
// draws many frames meanwhile.
QByteArray largeVolume(int n)
{
    QByteArray data(n * n * n, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / n) & 0xff);
    const QString size = QString::number(n);
    return nrrdHeader({"type: uchar", "dimension: 3", "sizes: " + size + " " + size + " " + size, "encoding: gzip"}) +
           gzip(data, 1);
}

QByteArray smallVolume(const QVector<double> &values)
{
    return nrrdHeader({"type: uchar", "dimension: 3", "sizes: 3 2 2", "encoding: raw"}) +
           samples<uint8_t>(values, false);
}

bool renamedOver(const QString &path, const QByteArray &content)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size() && f.commit();
}

QVector<float> readTexture(GLuint texture, int count)
{
    QVector<float> out(count);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_FLOAT, out.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    return out;
}

QVector<int> textureSize(GLuint texture)
{
    GLint w = 0, h = 0, d = 0;
    glBindTexture(GL_TEXTURE_3D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &d);
    glBindTexture(GL_TEXTURE_3D, 0);
    return {w, h, d};
}

QVector<float> normalised(const QVector<double> &values)
{
    const double low = *std::min_element(values.begin(), values.end());
    const double high = *std::max_element(values.begin(), values.end());
    QVector<float> out;
    for (double v : values)
        out << float((v - low) / (high - low));
    return out;
}

const QVector<double> first{7, 0, 255, 19, 200, 3, 128, 64, 1, 250, 99, 42};
const QVector<double> second{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The working directory is the pair's while a test runs: the worker reads
// the file by its name there.
class InFolder
{
public:
    explicit InFolder(const QString &path) : previous(QDir::currentPath()) { QDir::setCurrent(path); }
    ~InFolder() { QDir::setCurrent(previous); }

private:
    QString previous;
};

// Ticks the view, moving the camera a little each time as a user orbiting
// would, until the test passes; counts the frames the view drew.
template <typename Test> int tickUntil(ShaderView &view, Test test, int limit = 2000)
{
    int frames = 0;
    for (int i = 0; i < limit && !test(); ++i) {
        view.setCamera(0.0f, 0.001f * float(i % 100), 4.0f);
        view.probe.tick();
        frames += view.probe.frameUnswapped();
        QTest::qWait(10);
    }
    return frames;
}

} // namespace

void VolumeLoadTest::windowComesBeforeTheFile()
{
    QTemporaryDir dir;
    QVERIFY(copyPair(dir));
    const int n = 400;
    QVERIFY(write(dir.filePath("volume.nrrd"), largeVolume(n)));
    InFolder in(dir.path());
    Capture out(stdout);
    ShaderView view(dir.path(), QSize(800, 600), false);
    QVERIFY(view.ready);
    view.probe.stopTimer();
    // On the screen, and the file still being read: no texture, no line.
    QVERIFY(view.probe.volume()->busy());
    QCOMPARE(view.probe.volume()->texture(), GLuint(0));
    QVERIFY(!out.text().contains("Volume: "));
    bool toldProgress = false;
    // Ticks that found the upload under way: a slab each.
    int uploading = 0;
    const int frames = tickUntil(view, [&] {
        const QString told = view.probe.volume()->progressText();
        toldProgress = toldProgress || told.startsWith("volume.nrrd: reading ");
        uploading += told.startsWith("volume.nrrd: uploading ");
        return !view.probe.volume()->busy();
    });
    QVERIFY2(frames >= 3, qPrintable(QString::number(frames)));
    QVERIFY(toldProgress);
    QVERIFY2(uploading >= 2, qPrintable(QString::number(uploading)));
    QCOMPARE(view.probe.volume()->progressText(), QString());
    view.widget.makeCurrent();
    QCOMPARE(textureSize(view.probe.volume()->texture()), QVector<int>({n, n, n}));
    const QString printed = out.text();
    const QRegularExpression line(
        QString("^Volume: volume\\.nrrd: %1 x %1 x %1 voxels(, uint8)?, spacing 1 x 1 x 1, values 0 to 255$").arg(n),
        QRegularExpression::MultilineOption);
    QVERIFY2(line.match(printed).hasMatch() && printed.count("Volume: ") == 1, qPrintable(printed));
}

// A view held still draws nothing, but for the load's progress: every step
// of it that the label tells is drawn in a frame, with the camera unmoved.
void VolumeLoadTest::stillViewShowsTheProgress()
{
    QTemporaryDir dir;
    QVERIFY(copyPair(dir));
    QVERIFY(write(dir.filePath("volume.nrrd"), largeVolume(400)));
    InFolder in(dir.path());
    ShaderView view(dir.path(), QSize(800, 600), false);
    QVERIFY(view.ready);
    view.probe.stopTimer();
    QSet<QString> told, drawn;
    QString before;
    for (int i = 0; i < 5000 && view.probe.volume()->busy(); ++i) {
        view.probe.tick();
        const QString now = view.probe.volume()->progressText();
        const bool drew = view.probe.frameUnswapped();
        // The label appears after a time, which may pass between the
        // tick's look and this one: then the next tick draws it.
        if (!now.isEmpty() && !(before.isEmpty() && !drew))
            told << now;
        if (drew)
            drawn << now;
        before = now;
        // Swaps the frame, and takes the worker's word on how far it got.
        QTest::qWait(10);
    }
    QVERIFY(!view.probe.volume()->busy());
    QVERIFY2(told.size() >= 3, qPrintable(QStringList(told.values()).join("; ")));
    told.subtract(drawn);
    QVERIFY2(told.isEmpty(), qPrintable("never drawn: " + QStringList(told.values()).join("; ")));
}

void VolumeLoadTest::newerFileWins()
{
    QTemporaryDir dir;
    QVERIFY(copyPair(dir));
    QVERIFY(write(dir.filePath("volume.nrrd"), largeVolume(320)));
    InFolder in(dir.path());
    Capture out(stdout);
    ShaderView view(dir.path(), QSize(800, 600), false);
    QVERIFY(view.ready);
    QVERIFY(view.probe.volume()->busy());
    // Saved again while the first is read.
    QVERIFY(renamedOver(dir.filePath("volume.nrrd"), smallVolume(first)));
    tickUntil(view, [&] { return view.probe.volume()->texture() && !view.probe.volume()->busy(); });
    view.widget.makeCurrent();
    const GLuint texture = view.probe.volume()->texture();
    QCOMPARE(textureSize(texture), QVector<int>({3, 2, 2}));
    QCOMPARE(readTexture(texture, 12), normalised(first));
    // The older file never came to the screen.
    const QString printed = out.text();
    QCOMPARE(printed.count("Volume: "), 1);
    QVERIFY2(printed.contains("Volume: volume.nrrd: 3 x 2 x 2 voxels"), qPrintable(printed));
}

void VolumeLoadTest::badFileDuringALoadKeepsTheLastGood()
{
    QTemporaryDir dir;
    QVERIFY(copyPair(dir));
    QVERIFY(write(dir.filePath("volume.nrrd"), smallVolume(first)));
    InFolder in(dir.path());
    ShaderView view(dir.path());
    QVERIFY(view.ready);
    view.widget.makeCurrent();
    const GLuint good = view.probe.volume()->texture();
    QCOMPARE(readTexture(good, 12), normalised(first));

    Capture err(stderr);
    QVERIFY(renamedOver(dir.filePath("volume.nrrd"), largeVolume(320)));
    QVERIFY(tickUntil(view, [&] { return view.probe.volume()->busy(); }) >= 0);
    QVERIFY(view.probe.volume()->busy());
    QVERIFY(renamedOver(dir.filePath("volume.nrrd"), smallVolume(second).chopped(3)));
    tickUntil(view, [&] { return !view.probe.volume()->busy() && err.text().contains("Volume File Error"); });
    const QString errors = err.text();
    QVERIFY2(QRegularExpression("\\AVolume File Error: volume\\.nrrd: [^\n]+\n\\z").match(errors).hasMatch(),
             qPrintable(errors));
    view.widget.makeCurrent();
    QCOMPARE(view.probe.volume()->texture(), good);
    QCOMPARE(readTexture(good, 12), normalised(first));
}

void VolumeLoadTest::seriesSteps()
{
    QTemporaryDir dir;
    QVERIFY(copyPair(dir));
    InFolder in(dir.path());
    ShaderView view(dir.path());
    QVERIFY(view.ready);
    // Three volumes of 3 × 2 × 2, each of its own values.
    Volume series;
    series.size[0] = 3;
    series.size[1] = 2;
    series.size[2] = 2;
    series.frames = 3;
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 12; ++i)
            series.values.push_back(float(f * 12 + i) / 35.0f);
    series.boxMin = Vector3(-1.0f, -2.0f / 3.0f, -2.0f / 3.0f);
    series.boxMax = Vector3(1.0f, 2.0f / 3.0f, 2.0f / 3.0f);
    series.high = 35.0f;
    series.storedType = "uint8";
    const auto frameValues = [](int f) {
        QVector<float> v;
        for (int i = 0; i < 12; ++i)
            v << float(f * 12 + i) / 35.0f;
        return v;
    };
    Capture out(stdout);
    view.widget.makeCurrent();
    view.probe.volume()->show("volume.nii", series);
    QCOMPARE(readTexture(view.probe.volume()->texture(), 12), frameValues(0));
    // Next twice, then past the end to the first, then back past it to the last.
    const int steps[] = {1, 1, 1, -1};
    const int shown[] = {1, 2, 0, 2};
    for (int i = 0; i < 4; ++i) {
        QMetaObject::invokeMethod(&view.widget, steps[i] > 0 ? "nextVolume" : "previousVolume");
        view.probe.advanceVolume();
        view.widget.makeCurrent();
        QCOMPARE(view.probe.volume()->frame(), shown[i]);
        QCOMPARE(readTexture(view.probe.volume()->texture(), 12), frameValues(shown[i]));
    }
    const QStringList lines = out.text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    const int numbers[] = {1, 2, 3, 1, 3};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(lines[i], QString("Volume: volume.nii: 3 x 2 x 2 voxels, uint8, spacing 1 x 1 x 1, values 0 to "
                                   "35, volume %1 of 3")
                               .arg(numbers[i]));
}

void VolumeLoadTest::labelsSampleNearest()
{
    QTemporaryDir dir;
    QVERIFY(copyPair(dir, true));
    InFolder in(dir.path());
    ShaderView view(dir.path());
    QVERIFY(view.ready);
    for (const bool labels : {true, false}) {
        Volume volume;
        volume.size[0] = 2;
        volume.size[1] = 1;
        volume.size[2] = 1;
        volume.values = {0.0f, 1.0f};
        volume.boxMin = Vector3(-1.0f, -0.5f, -0.5f);
        volume.boxMax = Vector3(1.0f, 0.5f, 0.5f);
        volume.high = 1.0f;
        volume.labels = labels;
        view.widget.makeCurrent();
        view.probe.volume()->show("volume.nii", volume);
        glBindTexture(GL_TEXTURE_3D, view.probe.volume()->texture());
        GLint minFilter = 0, magFilter = 0;
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glBindTexture(GL_TEXTURE_3D, 0);
        const GLint expected = labels ? GL_NEAREST : GL_LINEAR;
        QCOMPARE(minFilter, expected);
        QCOMPARE(magFilter, expected);
        const GLuint program = view.probe.shader()->programHandle();
        view.probe.rebuildShader();
        view.widget.makeCurrent();
        const GLuint rebuilt = view.probe.shader()->programHandle();
        QVERIFY(rebuilt != program);
        float mark = -1.0f;
        glGetUniformfv(rebuilt, glGetUniformLocation(rebuilt, "volumeLabels"), &mark);
        QCOMPARE(mark, labels ? 1.0f : 0.0f);
        // Seen face on from z = -4, world x runs to the left; at x = 0.2 the
        // face lies between the two voxels' centres, 0.7 of the way.
        view.setCamera(0.0f, 0.0f, 4.0f);
        const QImage image = view.frame();
        const double t = std::tan(22.5 * M_PI / 180.0);
        const double w = image.width(), h = image.height();
        const QRgb p = image.pixel(int(w * 0.5 * (1.0 - 0.2 / 3.0 / (t * w / h))), int(h * 0.5));
        const int red = labels ? 255 : qRound(0.7 * 255.0);
        QVERIFY2(std::abs(qRed(p) - red) <= 2, qPrintable(QString("red %1, not %2").arg(qRed(p)).arg(red)));
        QCOMPARE(qBlue(p), labels ? 255 : 0);
    }
}

QTEST_MAIN(VolumeLoadTest)
#include "VolumeLoadTest.moc"

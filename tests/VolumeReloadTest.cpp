#include "ViewerProcess.h"
#include "VolumeFiles.h"

#include <QtTest>

#include <QSaveFile>
#include <QTemporaryDir>

using namespace volumefiles;

using Save = bool (*)(const QString &, const QByteArray &);
Q_DECLARE_METATYPE(Save)

// The real viewer beside a volume file that changes while it runs, seen
// through the slice test pair: the near face shows the first slice in red,
// volumeSize.x / 16 in green.
class VolumeReloadTest : public QObject
{
    Q_OBJECT

private slots:
    void savingReloads_data();
    void savingReloads();
    void detachedDataReloads_data();
    void detachedDataReloads();
    void shortcutStepsTheSeries();
};

namespace {

// The data of two slices of n × 2 voxels: the first all `first`, the
// second all `second`.
QByteArray twoSlicesData(int n, int first, int second)
{
    QVector<double> values;
    for (int i = 0; i < 2 * n; ++i)
        values << first;
    for (int i = 0; i < 2 * n; ++i)
        values << second;
    return samples<uint8_t>(values, false);
}

QByteArray twoSlicesHeader(int n, const QString &dataFile = {})
{
    QStringList fields{"type: uchar", "dimension: 3", QString("sizes: %1 2 2").arg(n), "encoding: raw"};
    if (!dataFile.isEmpty())
        fields << "data file: " + dataFile;
    return nrrdHeader(fields);
}

QByteArray twoSlices(int n, int first, int second)
{
    return twoSlicesHeader(n) + twoSlicesData(n, first, second);
}

bool inPlace(const QString &path, const QByteArray &content)
{
    return write(path, content);
}

// A temporary renamed over the file, as most editors save.
bool renamedOver(const QString &path, const QByteArray &content)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size() && f.commit();
}

// The middle of the view: the near face, far from the corner dots.
QRgb middle(const QImage &image)
{
    return image.isNull() ? qRgb(0, 0, 0) : image.pixel(image.rect().center());
}

bool shows(const QImage &image, int red, int green)
{
    const QRgb p = middle(image);
    return std::abs(qRed(p) - red) <= 1 && std::abs(qGreen(p) - green) <= 1;
}

QString describe(const QImage &image)
{
    const QRgb p = middle(image);
    return QString("(%1, %2, %3) at the middle").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p));
}

} // namespace

void VolumeReloadTest::savingReloads_data()
{
    QTest::addColumn<Save>("save");
    QTest::newRow("in place") << Save(inPlace);
    QTest::newRow("renamed over") << Save(renamedOver);
}

void VolumeReloadTest::savingReloads()
{
    QFETCH(Save, save);
    QTemporaryDir dir;
    for (const char *name : {"vrB.h", "frB.h"})
        QVERIFY(QFile::copy(QString(SLICE_PAIR "/") + name, dir.filePath(name)));
    const QString file = dir.filePath("volume.nrrd");
    // The first slice is the data's smallest value: red 0.
    QVERIFY(write(file, twoSlices(2, 0, 200)));
    ViewerProcess viewer(dir.path());
    QVERIFY2(viewer.start(), qPrintable(viewer.report()));
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    QImage seen = viewer.waitForView([](const QImage &image) { return shows(image, 0, 32); });
    QVERIFY2(shows(seen, 0, 32), qPrintable(describe(seen) + "\n" + viewer.report()));

    // Now the first slice is the largest value, four voxels wide.
    QVERIFY(save(file, twoSlices(4, 200, 0)));
    seen = viewer.waitForView([](const QImage &image) { return shows(image, 255, 64); });
    QVERIFY2(shows(seen, 255, 64), qPrintable(describe(seen) + "\n" + viewer.report()));

    // Cut short: reported, and the last good volume stays.
    const QByteArray whole = twoSlices(4, 9, 0);
    QVERIFY(save(file, whole.left(whole.size() - 5)));
    QVERIFY2(viewer.waitForError("Volume File Error: volume.nrrd: "), qPrintable(viewer.report()));
    // Grabbed until it shows: under parallel suites another viewer's new
    // window can lie over this one for a moment.
    ViewerProcess::waitFrames();
    seen = viewer.waitForView([](const QImage &image) { return shows(image, 255, 64); });
    QVERIFY2(shows(seen, 255, 64), qPrintable(describe(seen) + "\n" + viewer.report()));

    // A good file after the bad one is shown again.
    QVERIFY(save(file, twoSlices(8, 0, 100)));
    seen = viewer.waitForView([](const QImage &image) { return shows(image, 0, 128); });
    QVERIFY2(shows(seen, 0, 128), qPrintable(describe(seen) + "\n" + viewer.report()));
    QVERIFY2(viewer.close(), qPrintable(viewer.report()));
    QVERIFY2(viewer.standardError().count("Volume File Error") == 1, qPrintable(viewer.report()));
}

void VolumeReloadTest::detachedDataReloads_data()
{
    QTest::addColumn<bool>("headerFirst");
    QTest::newRow("data replaced") << false;
    // A header of new sizes before its data: the old data do not fit it.
    QTest::newRow("header first, data later") << true;
}

// volume.nhdr names its data in volume.raw: a save of either reloads.
void VolumeReloadTest::detachedDataReloads()
{
    QFETCH(bool, headerFirst);
    QTemporaryDir dir;
    for (const char *name : {"vrB.h", "frB.h"})
        QVERIFY(QFile::copy(QString(SLICE_PAIR "/") + name, dir.filePath(name)));
    const QString header = dir.filePath("volume.nhdr");
    const QString data = dir.filePath("volume.raw");
    QVERIFY(write(header, twoSlicesHeader(2, "volume.raw")));
    QVERIFY(write(data, twoSlicesData(2, 0, 200)));
    ViewerProcess viewer(dir.path());
    QVERIFY2(viewer.start(), qPrintable(viewer.report()));
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    QImage seen = viewer.waitForView([](const QImage &image) { return shows(image, 0, 32); });
    QVERIFY2(shows(seen, 0, 32), qPrintable(describe(seen) + "\n" + viewer.report()));

    if (headerFirst) {
        QVERIFY(renamedOver(header, twoSlicesHeader(4, "volume.raw")));
        // As a tool that writes the data a while after the header.
        QTest::qWait(400);
    }
    const int size = headerFirst ? 4 : 2;
    QVERIFY(renamedOver(data, twoSlicesData(size, 200, 0)));
    seen = viewer.waitForView([size](const QImage &image) { return shows(image, 255, 16 * size); });
    QVERIFY2(shows(seen, 255, 16 * size), qPrintable(describe(seen) + "\n" + viewer.report()));
    QVERIFY2(viewer.waitForOutput(QString("Volume: volume.nhdr: %1 x 2 x 2 voxels").arg(size)),
             qPrintable(viewer.report()));
    QVERIFY2(viewer.close(), qPrintable(viewer.report()));
    // The header before its data: a mismatch is reported, not shown.
    const QString errors = viewer.standardError();
    QVERIFY2(errors.isEmpty() || QRegularExpression("\\A(Volume File Error: volume\\.nhdr: [^\n]+\n)+\\z").match(errors).hasMatch(),
             qPrintable(viewer.report()));
}

// A series of three: Ctrl+Right and Ctrl+Left step through it, whichever
// widget has the focus, wrapping around at the ends.
void VolumeReloadTest::shortcutStepsTheSeries()
{
    QTemporaryDir dir;
    for (const char *name : {"vrB.h", "frB.h"})
        QVERIFY(QFile::copy(QString(SLICE_PAIR "/") + name, dir.filePath(name)));
    // The first slice 0 in the first and the last volume, 200 in the middle one.
    QByteArray values = twoSlicesData(2, 0, 200) + twoSlicesData(2, 200, 0) + twoSlicesData(2, 0, 200);
    QByteArray file = nifti1(Grid{2, 2, 2, 1, 1, 1}, 2, 8, values, false);
    put(file, 40, bytes<int16_t>(4, false));
    put(file, 48, bytes<int16_t>(3, false));
    QVERIFY(write(dir.filePath("volume.nii"), file));
    ViewerProcess viewer(dir.path());
    QVERIFY2(viewer.start(), qPrintable(viewer.report()));
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    QImage seen = viewer.waitForView([](const QImage &image) { return shows(image, 0, 32); });
    QVERIFY2(shows(seen, 0, 32), qPrintable(describe(seen) + "\n" + viewer.report()));
    QVERIFY2(viewer.waitForOutput(", volume 1 of 3\n"), qPrintable(viewer.report()));
    // A slider with the focus: the shortcuts are the window's.
    const QString sliderX = QString::number(viewer.grabView().width() + 25);
    QVERIFY(viewer.xdotool({"mousemove", "--window", viewer.windowId, sliderX, "150", "click", "1"}));

    struct Step
    {
        const char *keys;
        int shown;
        int red;
    };
    const Step steps[] = {{"ctrl+Right", 2, 255}, {"ctrl+Right", 3, 0}, {"ctrl+Right", 1, 0}, {"ctrl+Left", 3, 0}};
    int lines = 1;
    for (const Step &step : steps) {
        QVERIFY(viewer.pressKeys(step.keys));
        ++lines;
        QVERIFY2(viewer.waitForOutput("Volume: volume.nii: 2 x 2 x 2 voxels", lines), qPrintable(viewer.report()));
        const QStringList out = viewer.standardOutput().split('\n', Qt::SkipEmptyParts);
        QVERIFY2(out.last().endsWith(QString(", volume %1 of 3").arg(step.shown)), qPrintable(viewer.report()));
        const int red = step.red;
        seen = viewer.waitForView([red](const QImage &image) { return shows(image, red, 32); });
        QVERIFY2(shows(seen, red, 32), qPrintable(describe(seen) + "\n" + viewer.report()));
    }
    QVERIFY2(viewer.close(), qPrintable(viewer.report()));
    QCOMPARE(viewer.standardError(), QString());
}

QTEST_GUILESS_MAIN(VolumeReloadTest)
#include "VolumeReloadTest.moc"

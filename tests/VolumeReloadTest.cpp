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
};

namespace {

// Two slices of 2 × n voxels: the first all `first`, the second all `second`.
QByteArray twoSlices(int n, int first, int second)
{
    QVector<double> values;
    for (int i = 0; i < 2 * n; ++i)
        values << first;
    for (int i = 0; i < 2 * n; ++i)
        values << second;
    return nrrdHeader({"type: uchar", "dimension: 3", QString("sizes: %1 2 2").arg(n), "encoding: raw"}) +
           samples<uint8_t>(values, false);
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
    ViewerProcess::waitFrames();
    seen = viewer.grabView();
    QVERIFY2(shows(seen, 255, 64), qPrintable(describe(seen) + "\n" + viewer.report()));

    // A good file after the bad one is shown again.
    QVERIFY(save(file, twoSlices(8, 0, 100)));
    seen = viewer.waitForView([](const QImage &image) { return shows(image, 0, 128); });
    QVERIFY2(shows(seen, 0, 128), qPrintable(describe(seen) + "\n" + viewer.report()));
    QVERIFY2(viewer.close(), qPrintable(viewer.report()));
    QVERIFY2(viewer.standardError().count("Volume File Error") == 1, qPrintable(viewer.report()));
}

QTEST_GUILESS_MAIN(VolumeReloadTest)
#include "VolumeReloadTest.moc"

/*
 * Writes NRRD headers into a temporary folder and checks the list of paths nrrdDataFiles returns
 * for each. The rows cover a single data file line in both spellings, a relative name placed
 * beside the header, an absolute name, a LIST of names after the field, and a pattern with start,
 * stop and step. A header carrying its own data, a pattern with more than a number in it, and a
 * file that is not NRRD must give no names.
 */
#include "NrrdDataFiles.h"

#include <QtTest>

#include <QTemporaryDir>

// The data files a NRRD header names, in each of the format's three forms.
class NrrdDataFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void namesTheDataFiles_data();
    void namesTheDataFiles();
};

void NrrdDataFilesTest::namesTheDataFiles_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QStringList>("files");
    // The fields up to the data file line, without the blank line that ends a header; each row
    // adds its own ending.
    const QString start = "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 2 2 3\nencoding: raw\n";
    QTest::newRow("one file") << start + "data file: volume.raw\n\n" << "volume.nhdr" << QStringList{"volume.raw"};
    QTest::newRow("old spelling") << start + "datafile: volume.raw\n\n" << "volume.nhdr" << QStringList{"volume.raw"};
    QTest::newRow("beside a header in a folder")
        << start + "data file: volume.raw\n\n" << "scans/volume.nhdr" << QStringList{"scans/volume.raw"};
    QTest::newRow("absolute") << start + "data file: /data/volume.raw\n\n" << "scans/volume.nhdr"
                              << QStringList{"/data/volume.raw"};
    // The names follow the field, one per line.
    QTest::newRow("list") << start + "data file: LIST 2\na.raw\nb.raw\nc.raw\n" << "volume.nhdr"
                          << QStringList{"a.raw", "b.raw", "c.raw"};
    // Start 1, stop 5, step 2 through %03d gives slice001, slice003 and slice005; the stop is
    // included.
    QTest::newRow("numbered") << start + "data file: slice%03d.raw 1 5 2\n\n" << "volume.nhdr"
                              << QStringList{"slice001.raw", "slice003.raw", "slice005.raw"};
    // A step of -1 counts down from 3 to 1.
    QTest::newRow("numbered down") << start + "data file: s%d.raw 3 1 -1 2\n\n" << "volume.nhdr"
                                   << QStringList{"s3.raw", "s2.raw", "s1.raw"};
    // A pattern that printf would read more from than one number.
    QTest::newRow("pattern with a string") << start + "data file: s%s%d.raw 1 2 1\n\n" << "volume.nhdr"
                                           << QStringList();
    // Bytes after the blank line are the data itself, so nothing is named.
    QTest::newRow("own data") << start + "\n\1\2\3\4\5\6\7\10\11\12\13\14" << "volume.nrrd" << QStringList();
    QTest::newRow("a data file line past the header")
        << start + "\ndata file: volume.raw\n" << "volume.nrrd" << QStringList();
    QTest::newRow("not NRRD") << QString("data file: volume.raw\n") << "volume.nhdr" << QStringList();
}

void NrrdDataFilesTest::namesTheDataFiles()
{
    QFETCH(QString, header);
    QFETCH(QString, at);
    QFETCH(QStringList, files);
    QTemporaryDir dir;
    // For a bare name QFileInfo(at).path() is ".", so only the scans row makes a subfolder.
    QVERIFY(QDir(dir.path()).mkpath(QFileInfo(at).path()));
    QFile file(dir.filePath(at));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(header.toLatin1());
    file.close();
    QStringList named;
    for (const std::string &name : nrrdDataFiles(dir.filePath(at).toStdString()))
        named << QString::fromStdString(name);
    QStringList expected;
    for (const QString &name : files)
        expected << (name.startsWith('/') ? name : dir.filePath(name));
    QCOMPARE(named, expected);
}

QTEST_GUILESS_MAIN(NrrdDataFilesTest)
#include "NrrdDataFilesTest.moc"

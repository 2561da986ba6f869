/*
 * Runs the built viewer as a child process through ViewerProcess and checks what it prints at
 * start. initTestCase builds two decimal-comma locales into a temporary folder with localedef and
 * checks that they take effect. It also records the version that the default driver reports under
 * the C locale; rows with no expected first line fall back to it. Each test starts a viewer in a
 * folder holding a shader pair and sometimes a volume.nrrd, waits for its console and window,
 * closes it, and matches standard output and error against anchored expressions, cleanStart among
 * them.
 */
#include "ViewerProcess.h"
#include "VolumeFiles.h"

#include <QElapsedTimer>
#include <QtTest>

// The real viewer's first console line under desktop locales and under
// version strings that the GL loader misreads.
class ViewerConsoleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void versionLine_data();
    void versionLine();
    void volumeBesideDefaultPair_data();
    void volumeBesideDefaultPair();
    void volumeLine_data();
    void volumeLine();

private:
    // Holds the compiled locales; children find them through LOCPATH.
    QTemporaryDir locales;
    QString defaultVersion;
};

namespace {

// The regular-expression tail of the line printed when the shader functions fail to load, with its
// parentheses and dot escaped.
const char entryPointsMissing[] =
    " <-- ERROR: The shader functions of this OpenGL did not load \\(glCreateShader is missing\\)\\.\n";

// Each "NAME=value" entry is split at its first '=' and added to the inherited environment. The
// result is standard output followed by standard error; the exit code is not checked.
QString run(const QString &program, const QStringList &arguments, const QStringList &environment = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &pair : environment)
        env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

// Runs the viewer until its console has said what a start says, or until it
// ends by itself; closes it in the first case.
bool runViewer(ViewerProcess &viewer, const QStringList &environment)
{
    // Polls every 50 ms and gives up after 120 s if the viewer neither says "shaders initialized"
    // nor ends.
    if (!viewer.start(environment))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (viewer.isRunning() && !viewer.standardOutput().contains("shaders initialized\n")) {
        if (clock.elapsed() > 120000)
            return false;
        QTest::qWait(50);
    }
    // If a window turns up, success depends on closing it. Otherwise the run succeeds only if the
    // viewer has already ended by itself, as the exit-255 rows expect.
    return viewer.waitForWindow() ? viewer.close() : !viewer.isRunning();
}

} // namespace

void ViewerConsoleTest::initTestCase()
{
    QVERIFY(locales.isValid());
    // Built here from the C library's sources, so no system locale is needed.
    for (const char *name : {"ru_RU", "de_DE"}) {
        const QString target = locales.filePath(QString(name) + ".UTF-8");
        const QString log = run("localedef", {"-i", name, "-f", "UTF-8", target});
        // The LC_NUMERIC file shows that localedef built the locale; on failure, its log is shown.
        QVERIFY2(QFile::exists(target + "/LC_NUMERIC"), qPrintable(log));
        // The locale really takes effect, with its decimal comma.
        const QString printed = run("/usr/bin/printf", {"%.1f", "4.5"},
                                    {"LOCPATH=" + locales.path(), QString("LC_ALL=%1.UTF-8").arg(name)});
        QCOMPARE(printed, QString("4,5"));
    }
    ViewerProcess viewer(SHADER_DIR);
    QVERIFY2(runViewer(viewer, {"LC_ALL=C"}), qPrintable(viewer.report()));
    // Anchored at the start of the output, so the version line must be the very first line.
    const QRegularExpressionMatch first =
        QRegularExpression("\\AOpenGL v(\\d+\\.\\d+) <-- OKAY!\n").match(viewer.standardOutput());
    QVERIFY2(first.hasMatch(), qPrintable(viewer.report()));
    defaultVersion = first.captured(1);
}

void ViewerConsoleTest::versionLine_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("shaders");
    for (const char *locale : {"ru_RU.UTF-8", "de_DE.UTF-8"}) {
        // An empty firstLine means the version that initTestCase recorded.
        QTest::addRow("%s, default driver", locale) << locale << "" << "" << 0 << true;
        QTest::addRow("%s, OpenGL 2.1", locale) << locale << "2.1" << "OpenGL v2\\.1 <-- OKAY!\n" << 0 << true;
    }
    // GLEW takes "10.0" for 1.0 and loads no shader functions; Mesa reports
    // 1.9999 as 1000.9.
    QTest::newRow("OpenGL 10.0") << "C" << "10.0" << QString("OpenGL v10") + entryPointsMissing << 255 << true;
    QTest::newRow("OpenGL 1.9999") << "C" << "1.9999" << QString("OpenGL v1000\\.9") + entryPointsMissing << 255
                                   << true;
    QTest::newRow("OpenGL 10.0, decimal comma")
        << "de_DE.UTF-8" << "10.0" << QString("OpenGL v10") + entryPointsMissing << 255 << true;
    // No version check then, but the view would call into the program next.
    QTest::newRow("OpenGL 10.0, no shader files")
        << "C" << "10.0" << QString("Vertex shader File Error\nERROR") + QString(entryPointsMissing).mid(10) << 255
        << false;
}

void ViewerConsoleTest::versionLine()
{
    QFETCH(QString, locale);
    QFETCH(QString, override);
    QFETCH(QString, firstLine);
    QFETCH(int, exitCode);
    QFETCH(bool, shaders);
    // The recorded version is escaped, since its dot would otherwise match any character.
    if (firstLine.isEmpty())
        firstLine = "OpenGL v" + QRegularExpression::escape(defaultVersion) + " <-- OKAY!\n";
    // LOCPATH lets LC_ALL name the locales built in initTestCase.
    QStringList environment{"LOCPATH=" + locales.path(), "LC_ALL=" + locale};
    if (!override.isEmpty())
        environment << "MESA_GL_VERSION_OVERRIDE=" + override;
    QTemporaryDir empty;
    // An empty temporary folder as the working folder leaves no shader files to read.
    ViewerProcess viewer(shaders ? QString(SHADER_DIR) : empty.path());
    QVERIFY2(runViewer(viewer, environment), qPrintable(viewer.report()));
    QVERIFY2(viewer.endedWith(exitCode), qPrintable(viewer.report()));
    const QString out = viewer.standardOutput();
    // A clean start must open with the expected line and match cleanStart whole. A failed start
    // must print that line and nothing after it (\z).
    if (exitCode == 0) {
        QVERIFY2(QRegularExpression("\\A" + firstLine).match(out).hasMatch(), qPrintable(viewer.report()));
        QVERIFY2(QRegularExpression(cleanStart).match(out).hasMatch(), qPrintable(viewer.report()));
    } else {
        QVERIFY2(QRegularExpression("\\A" + firstLine + "\\z").match(out).hasMatch(), qPrintable(viewer.report()));
    }
}

void ViewerConsoleTest::volumeBesideDefaultPair_data()
{
    QTest::addColumn<QByteArray>("content");
    // uchar samples in a 2 x 2 x 2 volume: eight raw bytes make a complete file, and the "bad
    // file" row gives only two.
    const QByteArray header = volumefiles::nrrdHeader({"type: uchar", "dimension: 3", "sizes: 2 2 2", "encoding: raw"});
    QTest::newRow("good file") << header + "\1\2\3\4\5\6\7\10";
    // Never read, so never reported.
    QTest::newRow("bad file") << header + "\1\2";
}

// The default pair declares none of the volume's uniforms: a volume file
// beside it leaves the console as it is without one, line for line.
void ViewerConsoleTest::volumeBesideDefaultPair()
{
    QFETCH(QByteArray, content);
    QTemporaryDir folder;
    // Copies the default pair into the folder, so the only difference from the plain run is
    // volume.nrrd.
    for (const char *name : {"vrB.h", "frB.h"})
        QVERIFY(QFile::copy(QString(SHADER_DIR "/") + name, folder.filePath(name)));
    QVERIFY(volumefiles::write(folder.filePath("volume.nrrd"), content));
    // The reference run, with no volume file in its folder.
    ViewerProcess plain(SHADER_DIR);
    QVERIFY2(runViewer(plain, {"LC_ALL=C"}), qPrintable(plain.report()));
    ViewerProcess beside(folder.path());
    QVERIFY2(runViewer(beside, {"LC_ALL=C"}), qPrintable(beside.report()));
    QVERIFY2(beside.endedWith(0), qPrintable(beside.report()));
    // Compared line by line, so a single extra or missing line fails.
    QCOMPARE(beside.standardOutput().split('\n'), plain.standardOutput().split('\n'));
    QCOMPARE(beside.standardError().split('\n'), plain.standardError().split('\n'));
    QVERIFY2(QRegularExpression(cleanStart).match(beside.standardOutput()).hasMatch(), qPrintable(beside.report()));
}

void ViewerConsoleTest::volumeLine_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addRow("C") << "C";
    // printf would write "0,5" and "-20,5" here, and the header's "0.5"
    // would read as 0.
    QTest::addRow("decimal comma") << "de_DE.UTF-8";
}

// A good load says what was loaded, in one line, numbers as C writes them.
void ViewerConsoleTest::volumeLine()
{
    QFETCH(QString, locale);
    QTemporaryDir folder;
    for (const char *name : {"vrB.h", "frB.h"})
        QVERIFY(QFile::copy(QString(SLICE_PAIR "/") + name, folder.filePath(name)));
    // Twelve samples for 3 x 2 x 2, ranging from -20.5 to 100.25.
    const QVector<double> values{-1.5, 0.25, 3.0, 1e-3, -0.125, 7.75, 2.5, 0.0, 100.25, -20.5, 0.5, 2.25};
    QVERIFY(volumefiles::write(folder.filePath("volume.nrrd"),
                               volumefiles::nrrdHeader({"type: float", "dimension: 3", "sizes: 3 2 2",
                                                        "endian: little", "encoding: raw", "spacings: 0.5 2 1.25"}) +
                                   volumefiles::samples<float>(values, false)));
    ViewerProcess viewer(folder.path());
    // Started directly rather than through runViewer, since the test waits for the later "Volume:
    // " line.
    QVERIFY2(viewer.start({"LOCPATH=" + locales.path(), "LC_ALL=" + locale}), qPrintable(viewer.report()));
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    QVERIFY2(viewer.waitForOutput("Volume: "), qPrintable(viewer.report()));
    QVERIFY2(viewer.close(), qPrintable(viewer.report()));
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));
    // cleanStart without its closing "\z", so the volume line may follow the start lines.
    const QString start = QString(cleanStart).chopped(2);
    const QRegularExpression whole(start + "Volume: volume\\.nrrd: 3 x 2 x 2 voxels, float32, spacing 0\\.5 x 2 x "
                                           "1\\.25, values -20\\.5 to 100\\.25\n\\z");
    QVERIFY2(whole.match(viewer.standardOutput()).hasMatch(), qPrintable(viewer.report()));
    // Empty even after standardError drops its QStandardPaths lines.
    QCOMPARE(viewer.standardError(), QString());
}

QTEST_GUILESS_MAIN(ViewerConsoleTest)
#include "ViewerConsoleTest.moc"

/*
 * Runs the shader_probe program beside this test once per data row, with a vertex and fragment
 * file written into a fresh temporary folder and, optionally, a reported OpenGL version and a
 * uniform name. Each row gives anchored regular expressions for the probe's whole stdout and its
 * stderr, and the exit code it must end with. console_data lists the rows; console writes the
 * files, starts the process, filters stderr and checks all four results against the row.
 */
#include <QtTest>

namespace {

// A pair that compiles and links. The fragment stage declares the uniform level, which the
// "uniform present" row sets.
const char goodVertex[] = "#version 110\nvoid main() { gl_Position = ftransform(); }\n";
const char goodFragment[] = "#version 110\nuniform float level;\n"
                            "void main() { gl_FragColor = vec4(level); }\n";
const char brokenVertex[] = "#version 110\nvoid main() { gl_Position = undeclared; }\n";
const char fragmentWithoutMain[] = "#version 110\nvoid helper() {}\n";
// Used as a marker: place() writes no file for this text, so the probe gets a name that does not
// exist.
const char missing[] = "<missing>";

// One line per object that gets a handle, in the order the output is expected: vertex shader,
// fragment shader, then program.
const char handles[] = "handle for vertex shader=\\d+\nhandle for fragment shader=\\d+\n"
                       "handle for shader program=\\d+\n";

} // namespace

class ShaderProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void console_data();
    void console();
};

void ShaderProgramTest::console_data()
{
    QTest::addColumn<QByteArray>("vertex");
    QTest::addColumn<QByteArray>("fragment");
    QTest::addColumn<QByteArray>("glVersion");
    QTest::addColumn<QString>("uniform");
    QTest::addColumn<QString>("stdoutPattern");
    QTest::addColumn<QString>("stderrPattern");
    QTest::addColumn<int>("exitCode");

    // The full stdout of a good build for any reported version.
    const QString clean = QString("OpenGL v[0-9.]+ <-- OKAY!\n") + handles + "shaders initialized\n";
    QTest::newRow("clean") << QByteArray(goodVertex) << QByteArray(goodFragment) << QByteArray() << QString()
                           << clean << "probe: program=[1-9]\\d*\n" << 0;
    QTest::newRow("missing vertex file")
        << QByteArray(missing) << QByteArray(goodFragment) << QByteArray() << QString()
        << "Vertex shader File Error\n" << "probe: program=0\n" << 0;
    QTest::newRow("missing fragment file")
        << QByteArray(goodVertex) << QByteArray(missing) << QByteArray() << QString()
        << "Fragment shader File Error\n" << "probe: program=0\n" << 0;
    // With 1.5 reported, the probe must end with 255 before it prints its own line, so stderr
    // stays empty.
    QTest::newRow("OpenGL 1.5") << QByteArray(goodVertex) << QByteArray(goodFragment) << QByteArray("1.5")
                                << QString()
                                << "OpenGL v1.5 <-- ERROR: Need at least OpenGL v2.0. Does your graphics card "
                                   "support shaders\\?\n"
                                << "" << 255;
    // The pattern takes "v2" literally, so a reported 2.0 must be printed without its ".0".
    QTest::newRow("OpenGL 2.0") << QByteArray(goodVertex) << QByteArray(goodFragment) << QByteArray("2.0")
                                << QString() << QString("OpenGL v2 <-- OKAY!\n") + handles + "shaders initialized\n"
                                << "probe: program=[1-9]\\d*\n" << 0;
    QTest::newRow("OpenGL 2.1") << QByteArray(goodVertex) << QByteArray(goodFragment) << QByteArray("2.1")
                                << QString() << QString("OpenGL v2.1 <-- OKAY!\n") + handles + "shaders initialized\n"
                                << "probe: program=[1-9]\\d*\n" << 0;
    // Output must stop after the vertex handle, and stderr must show a log naming the undeclared
    // identifier, followed by a zero program handle.
    QTest::newRow("vertex compile error")
        << QByteArray(brokenVertex) << QByteArray(goodFragment) << QByteArray() << QString()
        << "OpenGL v[0-9.]+ <-- OKAY!\nhandle for vertex shader=\\d+\n"
        << "glInfoLog:\n[^\n]*error[^\n]*undeclared[\\s\\S]*\n\nprobe: program=0\n" << 0;
    // After a failed link, stdout has all three handles but no "shaders initialized", while the
    // probe still receives a nonzero handle.
    QTest::newRow("link error") << QByteArray(goodVertex) << QByteArray(fragmentWithoutMain) << QByteArray()
                                << QString() << QString("OpenGL v[0-9.]+ <-- OKAY!\n") + handles
                                << "glInfoLog:\n[\\s\\S]*main[\\s\\S]*\n\nprobe: program=[1-9]\\d*\n" << 0;
    QTest::newRow("missing uniform") << QByteArray(goodVertex) << QByteArray(goodFragment) << QByteArray()
                                     << QString("nowhere")
                                     << clean + "No such uniform named nowhere\n"
                                     << "probe: program=[1-9]\\d*\n" << 0;
    QTest::newRow("uniform present") << QByteArray(goodVertex) << QByteArray(goodFragment) << QByteArray()
                                     << QString("level") << clean << "probe: program=[1-9]\\d*\n" << 0;
}

void ShaderProgramTest::console()
{
    QFETCH(QByteArray, vertex);
    QFETCH(QByteArray, fragment);
    QFETCH(QByteArray, glVersion);
    QFETCH(QString, uniform);
    QFETCH(QString, stdoutPattern);
    QFETCH(QString, stderrPattern);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The files are written in the folder the probe is started in, since it is passed bare names.
    auto place = [&](const char *name, const QByteArray &text) {
        if (text == missing)
            return;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    place("vrB.h", vertex);
    place("frB.h", fragment);

    QProcess probe;
    probe.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty version leaves the driver's own version in place; otherwise Mesa is asked to report
    // this one.
    if (!glVersion.isEmpty())
        env.insert("MESA_GL_VERSION_OVERRIDE", glVersion);
    probe.setProcessEnvironment(env);
    QStringList arguments{"vrB.h", "frB.h"};
    if (!uniform.isEmpty())
        arguments << uniform;
    probe.start(QCoreApplication::applicationDirPath() + "/shader_probe", arguments);
    // Waits up to 60 seconds; a probe that never exits fails the row here.
    QVERIFY(probe.waitForFinished(60000));

    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    QStringList errLines;
    // Lines starting with "QStandardPaths:" are dropped so they do not count against the anchored
    // pattern. Splitting "a\n" gives "a" and "", so the join below restores the final newline.
    for (const QString &line : QString::fromUtf8(probe.readAllStandardError()).split('\n')) {
        if (!line.startsWith("QStandardPaths:"))
            errLines << line;
    }
    const QString err = errLines.join('\n');
    const QString report = QString("exit %1 (%2)\nstdout: %3\nstderr: %4")
                               .arg(probe.exitCode())
                               .arg(probe.exitStatus() == QProcess::NormalExit ? "normal" : "crashed")
                               .arg(out, err);
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit, qPrintable(report));
    // \A and \z make the pattern cover the whole output, so any extra line fails the row.
    QVERIFY2(QRegularExpression("\\A(?:" + stdoutPattern + ")\\z").match(out).hasMatch(), qPrintable(report));
    QVERIFY2(QRegularExpression("\\A(?:" + stderrPattern + ")\\z").match(err).hasMatch(), qPrintable(report));
    QVERIFY2(probe.exitCode() == exitCode, qPrintable(report));
}

// The test needs no GUI itself; only the probe process opens a window.
QTEST_GUILESS_MAIN(ShaderProgramTest)
#include "ShaderProgramTest.moc"

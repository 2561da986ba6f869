#include "ViewerProcess.h"

#include <QtTest>

#include <random>

namespace {

const QByteArray missing = "<missing>";
const QByteArray directory = "<directory>";
const QByteArray huge = "<50 MB>";

QByteArray shipped(const char *name)
{
    QFile file(QString(SHADER_DIR) + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

QByteArray binary()
{
    std::mt19937 random(20261216);
    QByteArray bytes(4096, '\0');
    for (char &c : bytes)
        c = char(random() & 0xff);
    bytes[0] = 'x'; // a leading NUL would only make it empty
    return bytes;
}

bool place(const QString &path, const QByteArray &content)
{
    if (content == missing)
        return true;
    if (content == directory)
        return QDir().mkpath(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (content == huge) {
        // A valid shader buried under 50 MB of comment lines.
        file.write(shipped("vrB.h"));
        const QByteArray line = "// " + QByteArray(76, '-') + "\n";
        for (int i = 0; i < 50 * 1024 * 1024 / line.size(); ++i)
            file.write(line);
        return true;
    }
    return file.write(content) == content.size();
}

const QString okay = "OpenGL v[0-9.]+ <-- OKAY!\n";
const QString vertexHandle = "handle for vertex shader=\\d+\n";
const QString fragmentHandle = "handle for fragment shader=\\d+\n";
const QString programHandle = "handle for shader program=\\d+\n";
const QString clean = okay + vertexHandle + fragmentHandle + programHandle + "shaders initialized\n";
const QString errorLog = "glInfoLog:\n[^\n]*error[\\s\\S]*\n\n";
const QRegularExpression missingUniform(
    "^No such uniform named (pos|level|level1|lightDir|box1|box2|step_length|color_s)$");

} // namespace

class ShaderFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void badFiles_data();
    void badFiles();
};

void ShaderFilesTest::badFiles_data()
{
    QTest::addColumn<QByteArray>("vertex");
    QTest::addColumn<QByteArray>("fragment");
    QTest::addColumn<QString>("startLines");
    QTest::addColumn<QString>("errors");
    QTest::addColumn<bool>("complete");

    const QByteArray vertex = shipped("vrB.h");
    const QByteArray fragment = shipped("frB.h");
    const QByteArray warning = "#version 110\n#extension GL_ARB_nothing_like_this : warn\n"
                               "void main() { gl_Position = ftransform(); }\n";
    const QByteArray failing = "#version 110\nvoid main() { gl_FragColor = nothing; }\n";
    const QByteArray withoutMain = "#version 110\nvoid helper() {}\n";

    QTest::newRow("vertex missing") << missing << fragment << "Vertex shader File Error\n" << "" << false;
    QTest::newRow("fragment missing") << vertex << missing << "Fragment shader File Error\n" << "" << false;
    QTest::newRow("both missing") << missing << missing << "Vertex shader File Error\n" << "" << false;
    QTest::newRow("vertex empty") << QByteArray() << fragment << okay + vertexHandle << errorLog << false;
    QTest::newRow("fragment empty") << vertex << QByteArray() << okay + vertexHandle + fragmentHandle << errorLog
                                    << false;
    QTest::newRow("vertex is a directory") << directory << fragment << okay + vertexHandle << errorLog << false;
    QTest::newRow("fragment is a directory")
        << vertex << directory << okay + vertexHandle + fragmentHandle << errorLog << false;
    QTest::newRow("NUL ends the text") << vertex + QByteArray("\0", 1) + binary() << fragment << clean << ""
                                       << true;
    QTest::newRow("binary fragment") << vertex << binary() << okay + vertexHandle + fragmentHandle << errorLog
                                     << false;
    QTest::newRow("50 MB vertex") << huge << fragment << clean << "" << true;
    QTest::newRow("CR-LF line ends") << crlf(vertex) << crlf(fragment) << clean << "" << true;
    QTest::newRow("vertex warning") << warning << fragment << okay + vertexHandle
                                    << "glInfoLog:\n[^\n]*warning[\\s\\S]*\n\n" << false;
    QTest::newRow("fragment fails") << vertex << failing << okay + vertexHandle + fragmentHandle << errorLog
                                    << false;
    QTest::newRow("link log") << vertex << withoutMain << okay + vertexHandle + fragmentHandle + programHandle
                              << "glInfoLog:\n[\\s\\S]*main[\\s\\S]*\n\n" << false;
}

void ShaderFilesTest::badFiles()
{
    QFETCH(QByteArray, vertex);
    QFETCH(QByteArray, fragment);
    QFETCH(QString, startLines);
    QFETCH(QString, errors);
    QFETCH(bool, complete);

    QTemporaryDir dir;
    QVERIFY(place(dir.filePath("vrB.h"), vertex));
    QVERIFY(place(dir.filePath("frB.h"), fragment));

    ViewerProcess viewer(dir.path());
    QVERIFY(viewer.start());
    QVERIFY2(viewer.waitForWindow(120000), qPrintable(viewer.report()));
    ViewerProcess::waitFrames(4);
    const int framesBefore = viewer.standardOutput().count("No such uniform named step_length");
    ViewerProcess::waitFrames(6);
    QVERIFY(viewer.isRunning());
    const QImage view = viewer.grabView();
    QCOMPARE(view.size(), QSize(800, 600));

    QVERIFY(viewer.close());
    QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(viewer.exitCode(), 0);

    const QString out = viewer.standardOutput();
    const QRegularExpressionMatch start = QRegularExpression("\\A" + startLines).match(out);
    QVERIFY2(start.hasMatch(), qPrintable(out.left(2000)));
    const QStringList rest = out.mid(start.capturedLength()).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : rest)
        QVERIFY2(missingUniform.match(line).hasMatch(), qPrintable(line));
    if (complete) {
        QCOMPARE(rest.size(), 0);
    } else {
        // Every frame asks for its uniforms again: frames went on.
        QVERIFY(rest.count("No such uniform named step_length") > framesBefore);
        QVERIFY(rest.contains("No such uniform named pos"));
    }
    const QString err = viewer.standardError();
    QVERIFY2(QRegularExpression("\\A(?:" + errors + ")\\z").match(err).hasMatch(), qPrintable(err));
}

QTEST_GUILESS_MAIN(ShaderFilesTest)
#include "ShaderFilesTest.moc"

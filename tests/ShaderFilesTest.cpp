/*
 * Checks how the viewer copes with bad shader files by placing a chosen vertex and fragment file
 * in a temporary folder and starting the real program there. Marker byte strings such as missing
 * or endlessPipe are not written as text: place() turns them into a missing file, a directory, a
 * FIFO or a 50 MB file. EndlessWriter and PausedWriter keep FIFOs fed while the viewer reads them.
 * After the window appears and frames run, standard output must begin with the row's expected
 * start lines and then hold only missing-uniform lines, and standard error must match the row's
 * pattern as a whole.
 */
#include "ViewerProcess.h"

#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace {

const QByteArray missing = "<missing>";
const QByteArray directory = "<directory>";
const QByteArray huge = "<50 MB>";
const QByteArray silentFifo = "<FIFO without a writer>";
const QByteArray endlessPipe = "<endless pipe>";
const QByteArray pausedFifo = "<FIFO whose writer pauses after 100 bytes>";

// Feeds a FIFO without end once a reader opens it, until that reader closes
// it, like `yes` into a shader file linked to /dev/stdin.
class EndlessWriter
{
public:
    void start(const QByteArray &path)
    {
        // With SIGPIPE ignored, a write after the reader has closed returns an error and ends the
        // loop below instead of killing the test process.
        signal(SIGPIPE, SIG_IGN);
        thread = std::thread([path] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            int fd = -1;
            while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
                // Polls every 5 ms for up to two minutes; if no reader ever comes, the thread
                // returns without writing.
                fd = open(path.constData(), O_WRONLY | O_NONBLOCK); // fails until a reader is there
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (fd < 0)
                return;
            // Blocking writes wait while the pipe is full instead of failing with EAGAIN, which
            // would end the loop while the reader still reads.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // Each write is 4096 bytes: 4095 'y' and a newline.
            const QByteArray line = QByteArray(4095, 'y') + '\n';
            while (::write(fd, line.constData(), std::size_t(line.size())) > 0) {
            }
            close(fd);
        });
    }
    // Joining waits until the reader closes or, if none ever opened, until the two-minute deadline
    // passes.
    ~EndlessWriter()
    {
        if (thread.joinable())
            thread.join();
    }

private:
    std::thread thread;
};

// Sends a FIFO 100 bytes and keeps it open, silent, until the test ends.
// Opened for reading and writing, it needs no reader to open.
class PausedWriter
{
public:
    bool start(const QByteArray &path)
    {
        // Because this end also reads, the pipe never shows end of file to the viewer, which
        // stalls after the 100 bytes.
        fd = open(path.constData(), O_RDWR | O_CLOEXEC);
        const QByteArray start(100, ' ');
        return fd >= 0 && ::write(fd, start.constData(), std::size_t(start.size())) == start.size();
    }
    ~PausedWriter()
    {
        if (fd >= 0)
            close(fd);
    }

private:
    int fd = -1;
};

// Reads a shipped shader from SHADER_DIR, or gives an empty array if it cannot be opened.
QByteArray shipped(const char *name)
{
    QFile file(QString(SHADER_DIR) + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes the text by value, so the caller's copy is unchanged: "a\nb" becomes "a\r\nb".
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

QByteArray binary()
{
    // A fixed seed gives the same 4096 bytes on every run, so a failing row repeats.
    std::mt19937 random(20261216);
    QByteArray bytes(4096, '\0');
    for (char &c : bytes)
        c = char(random() & 0xff);
    bytes[0] = 'x'; // a leading NUL would only make it empty
    return bytes;
}

// Returns false only when the file, FIFO or directory could not be made. Markers are checked
// before anything is written, and missing leaves the path absent.
bool place(const QString &path, const QByteArray &content, EndlessWriter &writer, PausedWriter &paused)
{
    if (content == missing)
        return true;
    if (content == silentFifo || content == endlessPipe || content == pausedFifo) {
        if (mkfifo(path.toLocal8Bit().constData(), 0600) != 0)
            return false;
        if (content == endlessPipe)
            writer.start(path.toLocal8Bit());
        // silentFifo and endlessPipe succeed once the FIFO exists; pausedFifo also needs its 100
        // bytes written.
        return content != pausedFifo || paused.start(path.toLocal8Bit());
    }
    if (content == directory)
        return QDir().mkpath(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (content == huge) {
        // A valid shader buried under 50 MB of comment lines.
        file.write(shipped("vrB.h"));
        // Each line is 3 + 76 + 1 = 80 bytes, so the loop writes 52428800 / 80 = 655360 lines,
        // exactly 50 MB after the shader.
        const QByteArray line = "// " + QByteArray(76, '-') + "\n";
        for (int i = 0; i < 50 * 1024 * 1024 / line.size(); ++i)
            file.write(line);
        return true;
    }
    // Plain content, even empty, is written verbatim, so an empty row leaves a zero-byte file.
    return file.write(content) == content.size();
}

// The pieces below are regular expressions for the lines the viewer prints while starting; clean
// is the full sequence of a good start.
const QString okay = "OpenGL v[0-9.]+ <-- OKAY!\n";
const QString vertexHandle = "handle for vertex shader=\\d+\n";
const QString fragmentHandle = "handle for fragment shader=\\d+\n";
const QString programHandle = "handle for shader program=\\d+\n";
const QString clean = okay + vertexHandle + fragmentHandle + programHandle + "shaders initialized\n";
// An info log: a first line mentioning error, then anything, ending in a blank line.
const QString errorLog = "glInfoLog:\n[^\n]*error[\\s\\S]*\n\n";
// Anchored on both ends: any other line after the start lines fails the test.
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

// Columns: each file's content or marker, the regex that must open standard output, the regex the
// whole of standard error must match, and whether no missing-uniform lines may follow. In "both
// missing" only the vertex error is expected, so a fragment error line would fail the uniform
// check.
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
    // The shipped vertex shader followed by a NUL and random bytes is expected to start cleanly,
    // as if the text ended at the NUL.
    QTest::newRow("NUL ends the text") << vertex + QByteArray("\0", 1) + binary() << fragment << clean << ""
                                       << true;
    QTest::newRow("binary fragment") << vertex << binary() << okay + vertexHandle + fragmentHandle << errorLog
                                     << false;
    QTest::newRow("50 MB vertex") << huge << fragment << clean << "" << true;
    // The last three file-error rows expect the viewer to give up reading rather than hang on a
    // pipe that never ends or never delivers.
    QTest::newRow("vertex is an endless pipe") << endlessPipe << fragment << "Vertex shader File Error\n" << ""
                                               << false;
    QTest::newRow("fragment is a FIFO without a writer")
        << vertex << silentFifo << "Fragment shader File Error\n" << "" << false;
    QTest::newRow("vertex from a writer that pauses") << pausedFifo << fragment << "Vertex shader File Error\n" << ""
                                                      << false;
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

    // The viewer is declared last so it is destroyed first, before the writers join and the folder
    // is removed.
    QTemporaryDir dir;
    EndlessWriter writer;
    PausedWriter paused;
    QVERIFY(place(dir.filePath("vrB.h"), vertex, writer, paused));
    QVERIFY(place(dir.filePath("frB.h"), fragment, writer, paused));

    ViewerProcess viewer(dir.path());
    QVERIFY(viewer.start());
    // Up to 120 s, room for the endless and paused pipes.
    QVERIFY2(viewer.waitForWindow(120000), qPrintable(viewer.report()));
    // Past the few frames after which a view with a working program,
    // held still, would draw no more.
    ViewerProcess::waitFrames(20);
    const int framesBefore = viewer.standardOutput().count("No such uniform named step_length");
    ViewerProcess::waitFrames(6);
    QVERIFY2(viewer.isRunning(), qPrintable(viewer.report()));
    const QImage view = viewer.grabView();
    QCOMPARE(view.size(), QSize(800, 600));

    QVERIFY2(viewer.close(), qPrintable(viewer.report()));
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));

    const QString out = viewer.standardOutput();
    // \A ties the start lines to the very beginning of standard output.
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
    // An empty errors pattern becomes \A(?:)\z, which matches only an empty standard error.
    QVERIFY2(QRegularExpression("\\A(?:" + errors + ")\\z").match(err).hasMatch(), qPrintable(err));
}

// No QApplication here: the view runs in the separate viewer process.
QTEST_GUILESS_MAIN(ShaderFilesTest)
#include "ShaderFilesTest.moc"

/*
 * Runs the viewer as a process of its own in a temporary folder holding a vertex and fragment
 * pair, saves that pair over in several ways, and checks both the picture it shows and every
 * console line it prints. Each test first waits for a count of "shaders initialized" lines, then
 * for the middle of the grabbed view to turn a given colour. At the end it matches the whole of
 * standard output against a pattern built from the pieces below, so one rebuild too many or one
 * stray log line fails the test. Pictures are judged only in the 60 by 60 square at the view's
 * centre.
 */
#include "TestPairs.h"
#include "ViewerProcess.h"

#include <QtTest>

namespace {

using Save = bool (*)(const QString &path, const QByteArray &content);

// Regular expression pieces for the lines one build prints; clean is a whole successful build, so
// a start followed by two rebuilds must match clean three times in a row.
const QString okay = "OpenGL v[0-9.]+ <-- OKAY!\n";
const QString vertexHandle = "handle for vertex shader=\\d+\n";
const QString fragmentHandle = "handle for fragment shader=\\d+\n";
const QString programHandle = "handle for shader program=\\d+\n";
const QString clean = okay + vertexHandle + fragmentHandle + programHandle + "shaders initialized\n";
// An info log whose first line mentions error; [\s\S]* lets it run over several lines, and it must
// end in a blank line.
const QString errorLog = "glInfoLog:\n[^\n]*error[\\s\\S]*\n\n";

// The fills that the flat fragments written below are expected to show, one per channel string
// given to TestPairs::flat.
const QRgb red = qRgb(255, 0, 0);
const QRgb blue = qRgb(0, 0, 255);
const QRgb yellow = qRgb(255, 255, 0);

// Well inside the box from every camera these tests use, far from the dots.
const QRect middle(370, 270, 60, 60);

// True only for an 800 by 600 grab in which every pixel of the middle square equals colour.
bool filled(const QImage &image, QRgb colour)
{
    // The middle square's coordinates are fixed for this size, so a grab of any other size fails
    // instead of being read at another place.
    if (image.size() != QSize(800, 600))
        return false;
    // QRect's bottom() and right() are inclusive, so both loops use <= and cover all 60 x 60
    // pixels.
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x)
            if (image.pixel(x, y) != colour)
                return false;
    return true;
}

// The middle all one colour, and not the black of no frame.
bool flat(const QImage &image)
{
    // The centre pixel is the colour to match, so any uniform colour but pure black passes; isNull
    // comes first so pixel() is never read from an empty grab.
    return !image.isNull() && image.pixel(middle.center()) != qRgb(0, 0, 0) &&
           filled(image, image.pixel(middle.center()));
}

QImage waitForFilled(const ViewerProcess &viewer, QRgb colour)
{
    // Callers check filled again on what comes back, so a picture that never matched still fails,
    // with its middle colour in the message.
    return viewer.waitForView([colour](const QImage &image) { return filled(image, colour); });
}

QString colourAtMiddle(const QImage &image)
{
    // A failed grab is reported as such rather than as a colour.
    if (image.isNull())
        return "no picture";
    const QRgb c = image.pixel(middle.center());
    // For a red fill this gives "(255, 0, 0) at the middle".
    return QString("(%1, %2, %3) at the middle").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

bool matches(const QString &text, const QString &pattern)
{
    // The \A and \z anchors around a non-capturing group make the whole text match, so a pattern
    // with | inside cannot match just a part of it.
    return QRegularExpression("\\A(?:" + pattern + ")\\z").match(text).hasMatch();
}

// Waits until the whole of standard output and of standard error match.
bool waitForConsole(ViewerProcess &viewer, const QString &out, const QString &err)
{
    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms, giving up after 60 seconds or as soon as the process has ended, since an
    // ended process prints nothing more.
    while (!matches(viewer.standardOutput(), out) || !matches(viewer.standardError(), err)) {
        if (!viewer.isRunning() || clock.elapsed() > 60000)
            return false;
        QTest::qWait(20);
    }
    return true;
}

QString frB(const QTemporaryDir &dir)
{
    return dir.filePath("frB.h");
}

} // namespace

// Lets QTest carry a save function as a column of its data rows.
Q_DECLARE_METATYPE(Save)

// The real viewer in a folder of its own while the pair in it is saved
// over: pictures through X, console lines from the process.
class LiveRebuildTest : public QObject
{
    Q_OBJECT

private slots:
    void eachWayOfSavingShowsTheNewPair_data();
    void eachWayOfSavingShowsTheNewPair();
    void brokenEditKeepsThePicture_data();
    void brokenEditKeepsThePicture();
    void writeInStepsRebuildsOnce();
    void cameraLevelsAndBoxSurviveARebuild();
    void followsTheFolderAndLinks_data();
    void followsTheFolderAndLinks();
};

// Each row is one way of saving; the last starts without the fragment file, so the start's build
// fails and one fewer "shaders initialized" line comes before each edit.
void LiveRebuildTest::eachWayOfSavingShowsTheNewPair_data()
{
    QTest::addColumn<Save>("save");
    QTest::addColumn<bool>("missingAtStart");
    QTest::newRow("written in place") << Save(TestPairs::write) << false;
    QTest::newRow("temporary renamed over it") << Save(TestPairs::renameOver) << false;
    QTest::newRow("deleted and created again") << Save(TestPairs::deleteAndCreate) << false;
    QTest::newRow("missing at start, created later") << Save(TestPairs::write) << true;
}

void LiveRebuildTest::eachWayOfSavingShowsTheNewPair()
{
    QFETCH(Save, save);
    QFETCH(bool, missingAtStart);
    QTemporaryDir dir;
    QVERIFY(TestPairs::write(dir.filePath("vrB.h"), TestPairs::vertex()));
    // Without the fragment the start prints a file error instead of a clean build.
    if (!missingAtStart)
        QVERIFY(TestPairs::write(frB(dir), TestPairs::flat("1.0, 0.0, 0.0")));

    ViewerProcess viewer(dir.path());
    QVERIFY(viewer.start());
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    if (!missingAtStart) {
        const QImage before = waitForFilled(viewer, red);
        QVERIFY2(filled(before, red), qPrintable(colourAtMiddle(before)));
    }

    // The first save turns the view blue; the count to wait for is 2, or 1 when the start had no
    // fragment.
    QVERIFY(save(frB(dir), TestPairs::flat("0.0, 0.0, 1.0")));
    QVERIFY2(viewer.waitForOutput("shaders initialized\n", missingAtStart ? 1 : 2), qPrintable(viewer.report()));
    const QImage saved = waitForFilled(viewer, blue);
    QVERIFY2(filled(saved, blue), qPrintable(colourAtMiddle(saved)));

    // The watch follows the file that now has the name.
    QVERIFY(TestPairs::write(frB(dir), TestPairs::flat("1.0, 1.0, 0.0")));
    QVERIFY2(viewer.waitForOutput("shaders initialized\n", missingAtStart ? 2 : 3), qPrintable(viewer.report()));
    const QImage again = waitForFilled(viewer, yellow);
    QVERIFY2(filled(again, yellow), qPrintable(colourAtMiddle(again)));

    QVERIFY(viewer.close());
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));
    // A rebuild prints what a start prints, and nothing else is added.
    const QString start = missingAtStart ? "Fragment shader File Error\n(?:No such uniform named \\w+\n)*" : clean;
    const QString out = viewer.standardOutput();
    // out.left(3000) keeps a failure message to a readable length.
    QVERIFY2(matches(out, start + clean + clean), qPrintable(out.left(3000)));
    QCOMPARE(viewer.standardError(), QString());
}

void LiveRebuildTest::brokenEditKeepsThePicture_data()
{
    QTest::addColumn<QString>("brokenFile");
    QTest::addColumn<QByteArray>("broken");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("errors");

    // Each row breaks one file and gives what a start with that pair prints, short of "shaders
    // initialized", plus the pattern standard error must match.
    QTest::newRow("fragment does not compile") << "frB.h" << TestPairs::broken()
                                               << okay + vertexHandle + fragmentHandle << errorLog;
    // An extension directive with warn behaviour for an unknown extension compiles with a warning
    // only; the printed lines stop after the vertex handle.
    QTest::newRow("vertex warns") << "vrB.h"
                                  << QByteArray("#version 110\n#extension GL_ARB_nothing_like_this : warn\n"
                                                "void main() { gl_Position = ftransform(); }\n")
                                  << okay + vertexHandle << "glInfoLog:\n[^\n]*warning[\\s\\S]*\n\n";
    // A fragment without main compiles, so the program handle is printed, but linking fails and
    // its log mentions main.
    QTest::newRow("link log") << "frB.h" << QByteArray("#version 110\nvoid helper() {}\n")
                              << okay + vertexHandle + fragmentHandle + programHandle
                              << "glInfoLog:\n[\\s\\S]*main[\\s\\S]*\n\n";
    // Empty content stands for removing the file; the start then prints only the file error, and
    // standard error stays empty.
    QTest::newRow("fragment deleted") << "frB.h" << QByteArray() << "Fragment shader File Error\n" << "";
}

void LiveRebuildTest::brokenEditKeepsThePicture()
{
    QFETCH(QString, brokenFile);
    QFETCH(QByteArray, broken);
    QFETCH(QString, lines);
    QFETCH(QString, errors);
    QTemporaryDir dir;
    QVERIFY(TestPairs::write(dir.filePath("vrB.h"), TestPairs::vertex()));
    QVERIFY(TestPairs::write(frB(dir), TestPairs::flat("1.0, 0.0, 0.0")));
    ViewerProcess viewer(dir.path());
    QVERIFY(viewer.start());
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    QVERIFY(filled(waitForFilled(viewer, red), red));

    const QString path = dir.filePath(brokenFile);
    // Empty content removes the file instead of writing an empty one.
    QVERIFY(broken.isEmpty() ? QFile::remove(path) : TestPairs::write(path, broken));
    // Exactly what a start with these files prints.
    QVERIFY2(waitForConsole(viewer, clean + lines, errors), qPrintable(viewer.report()));
    // The grab comes after the console has settled and after this wait, so it shows a frame drawn
    // since the broken build.
    ViewerProcess::waitFrames();
    const QImage kept = viewer.grabSettledView();
    QVERIFY2(filled(kept, red), qPrintable(colourAtMiddle(kept)));

    // Both files are written good again, the vertex file too since one row broke it; the output
    // must then hold exactly one more clean build.
    QVERIFY(TestPairs::write(dir.filePath("vrB.h"), TestPairs::vertex()));
    QVERIFY(TestPairs::write(frB(dir), TestPairs::flat("0.0, 0.0, 1.0")));
    QVERIFY2(viewer.waitForOutput("shaders initialized\n", 2), qPrintable(viewer.report()));
    const QImage fixed = waitForFilled(viewer, blue);
    QVERIFY2(filled(fixed, blue), qPrintable(colourAtMiddle(fixed)));

    QVERIFY(viewer.close());
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));
    // The old program kept every uniform: no "No such uniform" line either.
    const QString out = viewer.standardOutput();
    QVERIFY2(matches(out, clean + lines + clean), qPrintable(out.left(3000)));
    const QString err = viewer.standardError();
    // Standard error holds the broken build's log alone; the good rebuild adds nothing to it.
    QVERIFY2(matches(err, errors), qPrintable(err));
}

void LiveRebuildTest::writeInStepsRebuildsOnce()
{
    QTemporaryDir dir;
    QVERIFY(TestPairs::write(dir.filePath("vrB.h"), TestPairs::vertex()));
    QVERIFY(TestPairs::write(frB(dir), TestPairs::flat("1.0, 0.0, 0.0")));
    ViewerProcess viewer(dir.path());
    QVERIFY(viewer.start());
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    QVERIFY(filled(waitForFilled(viewer, red), red));

    // An editor writing a third at a time: no step but the last compiles, so
    // a rebuild per write would also leave logs behind.
    const QByteArray text = TestPairs::flat("0.0, 0.0, 1.0");
    QFile file(frB(dir));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (int part = 0; part < 3; ++part) {
        // Integer thirds: for a 100 byte text the pieces start at 0, 33 and 66 with lengths 33, 33
        // and 34, so the last piece takes the remainder.
        const int from = part * text.size() / 3;
        const QByteArray piece = text.mid(from, (part + 1) * text.size() / 3 - from);
        // Each piece is flushed to the file before the 15 ms pause, so the folder sees three
        // separate writes.
        QVERIFY(file.write(piece) == piece.size() && file.flush());
        QTest::qWait(15);
    }
    file.close();
    QVERIFY2(viewer.waitForOutput("shaders initialized\n", 2), qPrintable(viewer.report()));
    // Time for any further rebuild to show.
    QTest::qWait(1000);
    const QImage picture = waitForFilled(viewer, blue);
    QVERIFY2(filled(picture, blue), qPrintable(colourAtMiddle(picture)));

    QVERIFY(viewer.close());
    const QString out = viewer.standardOutput();
    // Exactly two clean builds: the start's and one for the whole text.
    QVERIFY2(matches(out, clean + clean), qPrintable(out.left(3000)));
    QCOMPARE(viewer.standardError(), QString());
}

void LiveRebuildTest::cameraLevelsAndBoxSurviveARebuild()
{
    QTemporaryDir dir;
    QVERIFY(TestPairs::write(dir.filePath("vrB.h"), TestPairs::vertex()));
    QVERIFY(TestPairs::write(frB(dir), TestPairs::state()));
    ViewerProcess viewer(dir.path());
    QVERIFY(viewer.start());
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    // The colour comes from the uniforms, so any flat colour is accepted and kept as the one to
    // change from.
    const QImage start = viewer.waitForView([](const QImage &image) { return flat(image); });
    QVERIFY2(flat(start), qPrintable(colourAtMiddle(start)));
    const QRgb was = start.pixel(middle.center());

    // Orbit, zoom in two steps, and one page step up on the first slider,
    // whose track runs beside the view at x 825 of the window.
    QVERIFY(viewer.xdotool({"mousemove", "--window", "VIEW", "400", "300", "mousedown", "3", "mousemove", "--window",
                            "VIEW", "420", "290", "mousemove", "--window", "VIEW", "440", "280", "mouseup", "3"}));
    // Button 4 is the wheel turned up under X, clicked twice for the two zoom steps.
    QVERIFY(viewer.xdotool({"mousemove", "--window", "VIEW", "400", "300", "click", "--repeat", "2", "4"}));
    QVERIFY(viewer.xdotool({"mousemove", "--window", viewer.windowId, "825", "100", "click", "1"}));
    // The slider comes last: once the levels show, so does everything before.
    const QImage moved = viewer.waitForView([was](const QImage &image) {
        // The green channel is the one the slider is expected to move.
        return flat(image) && qGreen(image.pixel(middle.center())) != qGreen(was);
    });
    const QRgb now = moved.pixel(middle.center());
    QVERIFY2(qGreen(now) != qGreen(was), "the levels did not change");
    QVERIFY2(qRed(now) != qRed(was), "the eye did not move");
    // Red and blue must differ, or swapping them would show the same colour and prove nothing.
    QVERIFY(qRed(now) != qBlue(now));

    // The pair saved again with red and blue swapped: the colour it shows
    // comes from uniforms the new program got only from the rebuild.
    const QRgb mirrored = qRgb(qBlue(now), qGreen(now), qRed(now));
    QVERIFY(TestPairs::write(frB(dir), TestPairs::state(true)));
    QVERIFY2(viewer.waitForOutput("shaders initialized\n", 2), qPrintable(viewer.report()));
    // Only the new program's colour with the old camera and levels matches mirrored.
    const QImage rebuilt = waitForFilled(viewer, mirrored);
    QVERIFY2(filled(rebuilt, mirrored),
             qPrintable(colourAtMiddle(moved) + " before, " + colourAtMiddle(rebuilt) + " after"));

    QVERIFY(viewer.close());
    const QString out = viewer.standardOutput();
    QVERIFY2(matches(out, clean + clean), qPrintable(out.left(3000)));
    QCOMPARE(viewer.standardError(), QString());
}

void LiveRebuildTest::followsTheFolderAndLinks_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("folder renamed while the viewer runs in it") << false;
    QTest::newRow("fragment a link whose target is deleted, then written again") << true;
}

void LiveRebuildTest::followsTheFolderAndLinks()
{
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QDir above(dir.path());
    QVERIFY(above.mkpath("run"));
    QVERIFY(TestPairs::write(above.filePath("run/vrB.h"), TestPairs::vertex()));
    // In the link row the real fragment lives in another temporary folder and run/frB.h is a
    // symbolic link to it.
    const QString target = throughLink ? elsewhere.filePath("real.h") : above.filePath("run/frB.h");
    QVERIFY(TestPairs::write(target, TestPairs::flat("1.0, 0.0, 0.0")));
    if (throughLink)
        QVERIFY(QFile::link(target, above.filePath("run/frB.h")));
    ViewerProcess viewer(above.filePath("run"));
    QVERIFY(viewer.start());
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    QVERIFY(filled(waitForFilled(viewer, red), red));

    QString lines;
    QString fragment = target;
    if (throughLink) {
        // Removing the target leaves a dangling link; the viewer prints the file error, and lines
        // keeps it for the final match.
        QVERIFY(QFile::remove(target));
        lines = "Fragment shader File Error\n";
        QVERIFY2(viewer.waitForOutput(lines), qPrintable(viewer.report()));
    } else {
        // As `mv run run2`: the viewer's working directory goes along.
        QVERIFY(above.rename("run", "run2"));
        // Later saves go through the new folder name.
        fragment = above.filePath("run2/frB.h");
    }
    // Every later save rebuilds, not only the first.
    QVERIFY(TestPairs::write(fragment, TestPairs::flat("0.0, 0.0, 1.0")));
    QVERIFY2(viewer.waitForOutput("shaders initialized\n", 2), qPrintable(viewer.report()));
    QVERIFY(filled(waitForFilled(viewer, blue), blue));
    // renameOver puts a new file under the name, so the watch must follow it for the next write to
    // be seen.
    QVERIFY(TestPairs::renameOver(fragment, TestPairs::flat("1.0, 1.0, 0.0")));
    QVERIFY2(viewer.waitForOutput("shaders initialized\n", 3), qPrintable(viewer.report()));
    QVERIFY(filled(waitForFilled(viewer, yellow), yellow));
    QVERIFY(TestPairs::write(fragment, TestPairs::flat("0.0, 0.0, 1.0")));
    QVERIFY2(viewer.waitForOutput("shaders initialized\n", 4), qPrintable(viewer.report()));
    QVERIFY(filled(waitForFilled(viewer, blue), blue));

    QVERIFY(viewer.close());
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));
    const QString out = viewer.standardOutput();
    // lines is empty in the folder row; four clean builds are the start's and the three saves'.
    QVERIFY2(matches(out, clean + lines + clean + clean + clean), qPrintable(out.left(3000)));
    QCOMPARE(viewer.standardError(), QString());
}

// The window lives in the viewer process, so this one needs no GUI application.
QTEST_GUILESS_MAIN(LiveRebuildTest)
#include "LiveRebuildTest.moc"

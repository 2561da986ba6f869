/*
 * Drives a live GLWidget through GLWidgetProbe, rewriting vrB.h and frB.h in a temporary working
 * directory and rebuilding its shader program. The checks cover uniforms sent by the rebuild
 * itself, a failed build that leaves the old program current, recovery after a failed start, and
 * 200 rebuilds that leave the count of live GL programs and shaders unchanged. init and cleanup
 * run around each test; GL queries here only make sense once start() has made the view's context
 * current.
 */
#include "GLWidget.h"
#include "GLWidgetProbe.h"
#include "ShaderProgram.h"
#include "TestPairs.h"
#include "VectorCompare.h"
#include "ViewHelpers.h"

#include <QtTest>

#include <algorithm>
#include <cstring>

namespace {

// Far above every name a few hundred programs and shaders take.
constexpr GLuint highestName = 1 << 16;

// Counts of names for which glIsProgram or glIsShader is true, from a scan of every name up to
// highestName.
struct LiveObjects
{
    int programs = 0;
    int shaders = 0;
};

LiveObjects liveObjects()
{
    LiveObjects live;
    // Calls both queries 65536 times; the counts are compared before and after, so they show
    // objects that were made and not deleted.
    for (GLuint name = 1; name <= highestName; ++name) {
        live.programs += glIsProgram(name) ? 1 : 0;
        live.shaders += glIsShader(name) ? 1 : 0;
    }
    return live;
}

GLuint currentProgram()
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return GLuint(program);
}

// Compares raw bytes rather than floats, so 0.0 and -0.0 count as different and an unchanged NaN
// counts as equal.
bool sameBits(Vector3 a, Vector3 b)
{
    return std::memcmp(&a, &b, sizeof(Vector3)) == 0;
}

#define COMPARE_BITS(actual, expected) QVERIFY2(sameBits(actual, expected), text(actual) + " != " + text(expected))

} // namespace

// The view rebuilding its program in its own context, in a folder of its
// own: what it sends, what it keeps when a build fails, what it releases.
class ShaderRebuildTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rebuildSendsTheWholeState();
    void failedRebuildKeepsTheProgram_data();
    void failedRebuildKeepsTheProgram();
    void goodRebuildReplacesAFailedStart();
    void rebuildsLeaveObjectsWhereTheyWere();

private:
    bool place(const QByteArray &vertex, const QByteArray &fragment);
    void start();

    QTemporaryDir folder;
    QString previous;
    GLWidget *view = nullptr;
};

// Runs before each test: each one starts with a red flat fragment and the test pair's vertex
// shader in place.
void ShaderRebuildTest::init()
{
    QVERIFY(folder.isValid());
    previous = QDir::currentPath();
    // The view watches and reads the pair in the working directory.
    QVERIFY(QDir::setCurrent(folder.path()));
    QVERIFY(place(TestPairs::vertex(), TestPairs::flat("1.0, 0.0, 0.0")));
}

// Deleting the view before restoring the directory; the two removals keep one test's files out of
// the next.
void ShaderRebuildTest::cleanup()
{
    delete view;
    view = nullptr;
    QDir::setCurrent(previous);
    QFile::remove(folder.filePath("vrB.h"));
    QFile::remove(folder.filePath("frB.h"));
}

bool ShaderRebuildTest::place(const QByteArray &vertex, const QByteArray &fragment)
{
    return TestPairs::write(folder.filePath("vrB.h"), vertex) && TestPairs::write(folder.filePath("frB.h"), fragment);
}

// makeCurrent directs the GL queries that follow to the view's context. The program may be
// unlinked, but an object must exist.
void ShaderRebuildTest::start()
{
    view = new GLWidget;
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    view->makeCurrent();
    QVERIFY(GLWidgetProbe(view).shader());
}

void ShaderRebuildTest::rebuildSendsTheWholeState()
{
    start();
    GLWidgetProbe probe(view);
    probe.setCamera(0.3f, -1.1f, 6.5f);
    // Invoked directly by name, as the window's sliders would, with 700 and 30.
    QMetaObject::invokeMethod(view, "setLevelSlider", Qt::DirectConnection, Q_ARG(int, 700));
    QMetaObject::invokeMethod(view, "setLevelSlider1", Qt::DirectConnection, Q_ARG(int, 30));
    probe.corner1().location = Vector3(-0.5f, -1.25f, 0.75f);
    probe.corner2().location = Vector3(1.5f, 0.5f, -0.25f);
    const GLuint before = probe.shader()->programHandle();

    QVERIFY(place(TestPairs::vertex(), TestPairs::flat("0.0, 0.0, 1.0")));
    probe.rebuildShader();
    QVERIFY(probe.shader()->linked());
    QVERIFY(probe.shader()->programHandle() != before);
    QCOMPARE(currentProgram(), probe.shader()->programHandle());
    // The replaced program must be deleted, not only unbound.
    QVERIFY(!glIsProgram(before));

    // No frame has run since: every value comes from the rebuild itself.
    COMPARE_BITS(currentUniform("pos"), probe.eye());
    // The uniform level must hold the smaller of the two levels and level1 the larger, whichever
    // slider set each.
    COMPARE_BITS(currentUniform("level"), Vector3(std::min(probe.levelA(), probe.levelB()), 0.0f, 0.0f));
    COMPARE_BITS(currentUniform("level1"), Vector3(std::max(probe.levelA(), probe.levelB()), 0.0f, 0.0f));
    COMPARE_BITS(currentUniform("lightDir"), Vector3(-0.6f, 0.4f, -2.0f).normalized());
    COMPARE_BITS(currentUniform("box1"), probe.corner1().location);
    COMPARE_BITS(currentUniform("box2"), probe.corner2().location);
}

void ShaderRebuildTest::failedRebuildKeepsTheProgram_data()
{
    QTest::addColumn<QByteArray>("vertex");
    QTest::addColumn<QByteArray>("fragment");
    const QByteArray vertex = TestPairs::vertex();
    const QByteArray missing;
    // Each row's shaders must end in a failed build; the vertex row that only warns is expected to
    // be treated as a failure too. An empty array means the file is not written at all.
    QTest::newRow("fragment does not compile") << vertex << TestPairs::broken();
    QTest::newRow("vertex warns") << QByteArray("#version 110\n#extension GL_ARB_nothing_like_this : warn\n"
                                                "void main() { gl_Position = ftransform(); }\n")
                                  << TestPairs::flat("0.0, 0.0, 1.0");
    QTest::newRow("link log") << vertex << QByteArray("#version 110\nvoid helper() {}\n");
    QTest::newRow("vertex missing") << missing << TestPairs::flat("0.0, 0.0, 1.0");
    QTest::newRow("fragment missing") << vertex << missing;
}

void ShaderRebuildTest::failedRebuildKeepsTheProgram()
{
    QFETCH(QByteArray, vertex);
    QFETCH(QByteArray, fragment);
    start();
    GLWidgetProbe probe(view);
    ShaderProgram *kept = probe.shader();
    const GLuint program = kept->programHandle();
    probe.setCamera(-0.4f, 2.0f, 4.0f);
    const LiveObjects before = liveObjects();

    QFile::remove("vrB.h");
    QFile::remove("frB.h");
    if (!vertex.isEmpty())
        QVERIFY(TestPairs::write("vrB.h", vertex));
    if (!fragment.isEmpty())
        QVERIFY(TestPairs::write("frB.h", fragment));
    probe.rebuildShader();

    QCOMPARE(probe.shader(), kept);
    QCOMPARE(currentProgram(), program);
    const LiveObjects after = liveObjects();
    // Equal counts show that the objects made by the failed build were deleted.
    QCOMPARE(after.programs, before.programs);
    QCOMPARE(after.shaders, before.shaders);
    // The kept program still holds what it was sent.
    COMPARE_BITS(currentUniform("pos"), probe.eye());
    probe.paint();
    QCOMPARE(currentProgram(), program);
}

void ShaderRebuildTest::goodRebuildReplacesAFailedStart()
{
    // Without frB.h the first build fails, so the view starts with a shader object that is not
    // linked and with no program current.
    QVERIFY(QFile::remove("frB.h"));
    start();
    GLWidgetProbe probe(view);
    QVERIFY(!probe.shader()->linked());
    QCOMPARE(currentProgram(), GLuint(0));

    probe.rebuildShader();
    QVERIFY(!probe.shader()->linked());
    QCOMPARE(currentProgram(), GLuint(0));

    QVERIFY(TestPairs::write("frB.h", TestPairs::flat("0.0, 0.0, 1.0")));
    probe.rebuildShader();
    QVERIFY(probe.shader()->linked());
    QVERIFY(currentProgram() != 0);
    QCOMPARE(currentProgram(), probe.shader()->programHandle());
    COMPARE_BITS(currentUniform("pos"), probe.eye());
    // With no slider moved, level1 is expected to have exactly this value.
    COMPARE_BITS(currentUniform("level1"), Vector3(0.01f, 0.0f, 0.0f));
}

void ShaderRebuildTest::rebuildsLeaveObjectsWhereTheyWere()
{
    start();
    GLWidgetProbe probe(view);
    const LiveObjects before = liveObjects();
    QCOMPARE(before.programs, 1);
    QCOMPARE(before.shaders, 2);

    const QByteArray fragments[] = {TestPairs::flat("0.0, 0.0, 1.0"), TestPairs::broken(),
                                    QByteArray("#version 110\nvoid helper() {}\n"),
                                    TestPairs::flat("1.0, 0.0, 0.0")};
    // Fragments cycle blue, broken, missing main, red, and every tenth rebuild runs without vrB.h.
    // In the last pass, i = 199, the vertex file is absent, so that rebuild fails. The passes at
    // 198 and 197 fail too, leaving the program built at 196, from the blue fragment, linked at
    // the end.
    for (int i = 0; i < 200; ++i) {
        const QByteArray &fragment = fragments[i % 4];
        QVERIFY(TestPairs::write("frB.h", fragment));
        // Now and then a file that is not there at all.
        if (i % 10 == 9)
            QVERIFY(QFile::remove("vrB.h"));
        probe.rebuildShader();
        if (i % 10 == 9)
            QVERIFY(TestPairs::write("vrB.h", TestPairs::vertex()));
        probe.paint();
    }
    QVERIFY(probe.shader()->linked());
    QCOMPARE(currentProgram(), probe.shader()->programHandle());
    const LiveObjects after = liveObjects();
    // Back to one program and two shaders, however many builds failed along the way.
    QCOMPARE(after.programs, before.programs);
    QCOMPARE(after.shaders, before.shaders);
}

QTEST_MAIN(ShaderRebuildTest)
#include "ShaderRebuildTest.moc"

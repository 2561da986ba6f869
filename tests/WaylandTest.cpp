// The real viewer on a Wayland desktop: headless sway (tests/wayland/
// sway-session), driven by swaymsg and seen through grim.
#include "GLWidget.h"
#include "GLWidgetProbe.h"
#include "ViewerProcess.h"
#include "Window.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <functional>

namespace {

const QString firstOutput = "HEADLESS-1";

// Standard output; what went wrong on standard error goes to the log.
QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(' ')),
                 p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

bool sway(const QString &command)
{
    const QJsonArray results = QJsonDocument::fromJson(run("swaymsg", {command})).array();
    if (results.isEmpty())
        return false;
    for (const QJsonValue &result : results) {
        if (!result.toObject().value("success").toBool()) {
            qWarning("swaymsg %s: %s", qPrintable(command),
                     qPrintable(result.toObject().value("error").toString()));
            return false;
        }
    }
    return true;
}

QImage grab(const QString &output)
{
    return QImage::fromData(run("grim", {"-o", output, "-"}), "PNG").convertToFormat(QImage::Format_RGB32);
}

// The node of the process's window in sway's tree.
QJsonObject findWindow(const QJsonObject &node, qint64 pid)
{
    if (node.value("pid").toVariant().toLongLong() == pid)
        return node;
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(children).toArray()) {
            const QJsonObject found = findWindow(child.toObject(), pid);
            if (!found.isEmpty())
                return found;
        }
    }
    return QJsonObject();
}

// The window's rectangle on its output's grab, in device pixels.
QRect windowOnGrab(qint64 pid, const QString &output, qreal scale)
{
    const QJsonObject tree = QJsonDocument::fromJson(run("swaymsg", {"-t", "get_tree"})).object();
    const QJsonObject window = findWindow(tree, pid);
    QJsonObject origin;
    for (const QJsonValue &o : QJsonDocument::fromJson(run("swaymsg", {"-t", "get_outputs"})).array())
        if (o.toObject().value("name").toString() == output)
            origin = o.toObject().value("rect").toObject();
    if (window.isEmpty() || origin.isEmpty())
        return QRect();
    const QJsonObject r = window.value("rect").toObject();
    const int x = r.value("x").toInt() - origin.value("x").toInt();
    const int y = r.value("y").toInt() - origin.value("y").toInt();
    return QRect(qRound(x * scale), qRound(y * scale), qRound(r.value("width").toInt() * scale),
                 qRound(r.value("height").toInt() * scale));
}

// The inside of the view: the window less the layout's margins and the
// sliders' column, which Qt draws in its own time and a little differently
// after a move.
QRect viewOnGrab(qint64 pid, const QString &output, qreal scale)
{
    return windowOnGrab(pid, output, scale).adjusted(qRound(20 * scale), qRound(20 * scale), -qRound(80 * scale),
                                                     -qRound(20 * scale));
}

// Pictures of one view drawn twice agree but for a few pixels at most. Both
// are kept when they do not, for a look.
bool mostlyEqual(const QImage &shown, const QImage &expected, const QRect &view, const QString &name)
{
    if (shown.size() == expected.size() && !view.isEmpty() && differing(shown, expected, view) <= 20)
        return true;
    const QString stem = QDir::temp().filePath("wayland_test-" + QString(name).replace(QRegularExpression("\\W+"), "-"));
    shown.save(stem + "-shown.png");
    expected.save(stem + "-expected.png");
    qWarning("view %d,%d %dx%d; pictures in %s-shown.png and -expected.png", view.x(), view.y(), view.width(),
             view.height(), qPrintable(stem));
    return false;
}

QStringList outputNames()
{
    QStringList names;
    for (const QJsonValue &o : QJsonDocument::fromJson(run("swaymsg", {"-t", "get_outputs"})).array())
        names << o.toObject().value("name").toString();
    return names;
}

// A new output beside the first, at 200 % with the first one's logical size.
QString scaledOutput()
{
    const QStringList before = outputNames();
    if (!sway("create_output"))
        return QString();
    for (const QString &name : outputNames()) {
        if (!before.contains(name))
            return sway(QString("output %1 resolution 2560x1600 scale 2 pos 1280 0").arg(name)) ? name : QString();
    }
    return QString();
}

struct Configuration
{
    QString resolution;
    QString scale;
    QString name() const { return resolution + " at " + scale; }
};

bool configure(const Configuration &c)
{
    return sway(QString("output %1 resolution %2 scale %3").arg(firstOutput, c.resolution, c.scale));
}

} // namespace

class WaylandTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void resizesAndScales();
    void opaque_data();
    void opaque();
    void moveToAScaledOutput();
    void bandAfterAMove();
    void viewSurfaceFollowsItsWindow();

private:
    // Started on the focused output; false unless its window shows.
    bool startViewer(ViewerProcess &viewer, qint64 &pid);
    // The output's picture once a frame shows and two grabs agree.
    QImage settled(const ViewerProcess &viewer, const QString &output);
    QImage settled(const QString &output, const std::function<bool()> &running = [] { return true; });
};

void WaylandTest::initTestCase()
{
    // No test may pass because the desktop is missing.
    QVERIFY2(QGuiApplication::platformName() == "wayland", qPrintable(QGuiApplication::platformName()));
    QVERIFY(!run("swaymsg", {"-t", "get_version"}).isEmpty());
    QVERIFY(!grab(firstOutput).isNull());
}

void WaylandTest::cleanup()
{
    configure({"1280x800", "1"});
    sway(QString("output %1 bg #000000 solid_color").arg(firstOutput));
    sway(QString("focus output %1").arg(firstOutput));
}

bool WaylandTest::startViewer(ViewerProcess &viewer, qint64 &pid)
{
    if (!viewer.start({"MESA_SHADER_CACHE_DISABLE=true"}))
        return false;
    QElapsedTimer clock;
    clock.start();
    pid = viewer.processId();
    while (clock.elapsed() < 30000 && viewer.isRunning()) {
        const QJsonObject tree = QJsonDocument::fromJson(run("swaymsg", {"-t", "get_tree"})).object();
        const QJsonObject window = findWindow(tree, pid);
        if (!window.isEmpty() && window.value("visible").toBool())
            return viewer.waitForOutput("shaders initialized", 1, 30000);
        QTest::qWait(100);
    }
    return false;
}

QImage WaylandTest::settled(const ViewerProcess &viewer, const QString &output)
{
    return settled(output, [&viewer] { return viewer.isRunning(); });
}

QImage WaylandTest::settled(const QString &output, const std::function<bool()> &running)
{
    QElapsedTimer clock;
    clock.start();
    QImage previous = grab(output);
    for (;;) {
        ViewerProcess::waitFrames(4);
        QImage current = grab(output);
        // The box at the start camera, in the middle: shades of a march,
        // not a window's flat colours.
        QSet<QRgb> shades;
        const QPoint middle = current.rect().center();
        for (int y = middle.y() - 100; y < middle.y() + 100; y += 2)
            for (int x = middle.x() - 100; x < middle.x() + 100; x += 2)
                shades.insert(current.pixel(x, y));
        const bool drawn = shades.size() > 20;
        if ((drawn && current == previous) || clock.elapsed() > 60000 || !running())
            return current;
        previous = std::move(current);
    }
}

// Each change of size or scale, in rounds, against a viewer started there.
void WaylandTest::resizesAndScales()
{
    const QList<Configuration> changes{{"1280x720", "1"}, {"1600x900", "1"}, {"1024x768", "1"},
                                       {"1920x1080", "1"}, {"1920x1080", "2"}, {"1920x1080", "1.5"},
                                       {"1920x1080", "1"}};
    // Qt 5 keeps a window's scale when its output's scale changes in place
    // (the compositor stretches it), and takes the new one at a start or on
    // entering another output: a viewer rescaled once is the reference there.
    QList<QImage> expected;
    for (const Configuration &c : changes) {
        QVERIFY(configure({c.resolution, "1"}));
        ViewerProcess reference(SHADER_DIR);
        qint64 pid = 0;
        QVERIFY2(startViewer(reference, pid), qPrintable(reference.report()));
        if (c.scale != "1") {
            settled(reference, firstOutput);
            QVERIFY(configure(c));
        }
        expected << settled(reference, firstOutput);
        QVERIFY2(reference.isRunning(), qPrintable(reference.report()));
    }

    QVERIFY(configure({"1280x800", "1"}));
    ViewerProcess viewer(SHADER_DIR);
    qint64 pid = 0;
    QVERIFY2(startViewer(viewer, pid), qPrintable(viewer.report()));
    for (int round = 1; round <= 3; ++round) {
        for (int i = 0; i < changes.size(); ++i) {
            QVERIFY(configure(changes[i]));
            const QImage shown = settled(viewer, firstOutput);
            QVERIFY2(viewer.isRunning(), qPrintable(QString("round %1, %2: %3")
                                                        .arg(round)
                                                        .arg(changes[i].name(), viewer.report())));
            const QRect view = viewOnGrab(pid, firstOutput, changes[i].scale.toDouble());
            QVERIFY2(mostlyEqual(shown, expected[i], view, QString("round %1 %2").arg(round).arg(changes[i].name())),
                     qPrintable(QString("round %1, %2: %3 pixels differ")
                                    .arg(round)
                                    .arg(changes[i].name())
                                    .arg(shown.size() == expected[i].size() ? differing(shown, expected[i], view) : -1)));
        }
    }
}

void WaylandTest::opaque_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("scale");
    for (const char *pair : {"", "cloud", "shells"})
        for (const char *scale : {"1", "2"})
            QTest::newRow(qPrintable(QString("%1 at %2").arg(*pair ? pair : "default", scale)))
                << QString(SHADER_DIR "/") + pair << QString(scale);
}

// Over two wallpapers the window shows the same picture: none of it comes
// through.
void WaylandTest::opaque()
{
    QFETCH(QString, folder);
    QFETCH(QString, scale);
    QVERIFY(configure({"1280x800", scale}));
    ViewerProcess viewer(folder);
    qint64 pid = 0;
    QVERIFY2(startViewer(viewer, pid), qPrintable(viewer.report()));
    const QRect window = windowOnGrab(pid, firstOutput, scale.toDouble());
    QVERIFY(!window.isEmpty());
    QList<QImage> shots;
    for (const QRgb wallpaper : {qRgb(255, 0, 0), qRgb(0, 0, 255)}) {
        QVERIFY(sway(QString("output %1 bg %2 solid_color").arg(firstOutput, QColor(wallpaper).name())));
        // The gap around the tiled window shows when the wallpaper is there.
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT((shot = settled(viewer, firstOutput)).pixel(2, 2) == wallpaper, 30000);
        shots << shot;
    }
    QVERIFY2(viewer.isRunning(), qPrintable(viewer.report()));
    QVERIFY2(differing(shots[0], shots[1], window) == 0,
             qPrintable(QString("%1 pixels of the window differ").arg(differing(shots[0], shots[1], window))));
}

// A window moved to an output of twice the scale is drawn as one started there.
void WaylandTest::moveToAScaledOutput()
{
    const QString second = scaledOutput();
    QVERIFY(!second.isEmpty());
    QVERIFY(sway(QString("focus output %1").arg(second)));
    QImage expected;
    qint64 pid = 0;
    {
        ViewerProcess reference(SHADER_DIR);
        QVERIFY2(startViewer(reference, pid), qPrintable(reference.report()));
        expected = settled(reference, second);
        QVERIFY2(reference.isRunning(), qPrintable(reference.report()));
    }

    QVERIFY(sway(QString("focus output %1").arg(firstOutput)));
    ViewerProcess viewer(SHADER_DIR);
    QVERIFY2(startViewer(viewer, pid), qPrintable(viewer.report()));
    settled(viewer, firstOutput);
    QVERIFY(sway(QString("[pid=%1] move container to output %2").arg(pid).arg(second)));
    const QImage shown = settled(viewer, second);
    QVERIFY2(viewer.isRunning(), qPrintable(viewer.report()));
    const QRect view = viewOnGrab(pid, second, 2);
    QVERIFY2(mostlyEqual(shown, expected, view, "moved"),
             qPrintable(QString("%1 pixels differ").arg(shown.size() == expected.size() ? differing(shown, expected, view)
                                                                                      : -1)));
    sway(QString("output %1 disable").arg(second));
}

// In process: after the move, a band around one dot selects that dot, and
// the picture shows it there, in the new device pixels.
void WaylandTest::bandAfterAMove()
{
    const QString second = scaledOutput();
    QVERIFY(!second.isEmpty());
    QVERIFY(sway(QString("focus output %1").arg(firstOutput)));

    QDir::setCurrent(SHADER_DIR);
    Window window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    GLWidget *view = window.findChild<GLWidget *>();
    QVERIFY(view);
    QTRY_VERIFY(GLWidgetProbe(view).shader());
    QCOMPARE(view->devicePixelRatioF(), 1.0);
    // Exposed before sway has put the window in its tree.
    const QString move = QString("[pid=%1] move container to output %2").arg(QCoreApplication::applicationPid()).arg(second);
    QTRY_VERIFY_WITH_TIMEOUT(sway(move), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(view->devicePixelRatioF(), 2.0, 30000);

    // At the start camera corner1 (-1, -1, -1), 9 ahead of the eye, lies
    // right of and below the centre by (1/9)/tan(22.5°) half heights.
    const QPoint centre(view->width() / 2, view->height() / 2);
    const double offset = view->height() / 2.0 / 9.0 / std::tan(22.5 * M_PI / 180.0);
    const QPoint dot = centre + QPoint(qRound(offset), qRound(offset));
    const QPoint from = dot - QPoint(12, 12), to = dot + QPoint(12, 12);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
    QCOMPARE(GLWidgetProbe(view).scene()->selection(), std::vector<int>{0});

    // The view's own surface may keep its old scale while the window takes
    // the new one: the picture follows the surface, never the window.
    const qreal ratio = view->windowHandle()->devicePixelRatio();
    const QImage picture = view->frame();
    QCOMPARE(picture.size(), view->size() * ratio);
    const QPoint drawn = centreOf(picture, dot * ratio, 40, isBrightGreen);
    if ((drawn - dot * ratio).manhattanLength() > 4)
        picture.save(QDir::temp().filePath("wayland_test-band.png"));
    QVERIFY2((drawn - dot * ratio).manhattanLength() <= 4,
             qPrintable(QString("dot drawn at %1,%2, selected at %3,%4 (surface ratio %5)")
                            .arg(drawn.x())
                            .arg(drawn.y())
                            .arg(dot.x() * ratio)
                            .arg(dot.y() * ratio)
                            .arg(ratio)));
    window.close();
    sway(QString("output %1 disable").arg(second));
}

// In process: the view's own surface left at 100 % while its window and
// output are at 200 % is made again at 200 %, and the window shows what a
// viewer started there shows. Qt sets a native child window's scale when it
// is made and when the compositor says its surface entered an output: made
// again while its output was at 100 % in place, it stays at 1 once the
// output is back at 200 %, as a view the compositor sent no word after a
// move does.
void WaylandTest::viewSurfaceFollowsItsWindow()
{
    QVERIFY(configure({"1280x800", "2"}));
    QDir::setCurrent(SHADER_DIR);
    QImage expected;
    {
        Window reference;
        reference.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        expected = settled(firstOutput);
    }

    Window window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    GLWidget *view = window.findChild<GLWidget *>();
    QVERIFY(view);
    QTRY_VERIFY(GLWidgetProbe(view).shader());
    // Once the compositor has told the surfaces their output.
    settled(firstOutput);
    QWindow *own = view->windowHandle();
    QCOMPARE(own->devicePixelRatio(), 2.0);
    // In place Qt keeps the window's scale, and the compositor shrinks it.
    QVERIFY(configure({"1280x800", "1"}));
    own->destroy();
    own->create();
    view->show();
    QTRY_COMPARE(own->devicePixelRatio(), 1.0);
    // Behind its screen itself, the window is no scale to follow: made
    // again, the view would take the screen's.
    const WId made = own->winId();
    ViewerProcess::waitFrames(6);
    QCOMPARE(own->winId(), made);
    QCOMPARE(window.windowHandle()->devicePixelRatio(), 2.0);

    QVERIFY(configure({"1280x800", "2"}));
    const QImage shown = settled(firstOutput);
    const QRect inside = viewOnGrab(QCoreApplication::applicationPid(), firstOutput, 2);
    QVERIFY2(mostlyEqual(shown, expected, inside, "followed"),
             qPrintable(QString("%1 pixels differ; the view's surface at %2")
                            .arg(shown.size() == expected.size() ? differing(shown, expected, inside) : -1)
                            .arg(own->devicePixelRatio())));
    QCOMPARE(own->devicePixelRatio(), 2.0);
}

QTEST_MAIN(WaylandTest)
#include "WaylandTest.moc"

#include "PictureCompare.h"
#include "ShaderView.h"

#include <QVector3D>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <functional>

// The box drawn coarse while the view changes, in full once it holds still,
// and kept while it stays still: which frame gets which pass, and what each
// pass puts on the screen, through the default pair in a real context.
class BoxTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void passFollowsTheView_data();
    void passFollowsTheView();
    void stillFrameIsTheDirectFrame_data();
    void stillFrameIsTheDirectFrame();
    void movingFrameKeepsDotsAndBandSharp();
    void earlierFramesLeaveNoTrace();
    void frameBeforeTheWindowShowsIsKept();
};

namespace {

using Pass = BoxTarget::Pass;
using Change = std::function<void(ShaderView &)>;

const char *name(Pass pass)
{
    switch (pass) {
    case Pass::Direct:
        return "direct";
    case Pass::Coarse:
        return "coarse";
    case Pass::Full:
        return "full";
    case Pass::Kept:
        return "kept";
    }
    return "?";
}

// What a renderer that does not keep pictures draws instead: the view.
const char *expected(Pass pass, const BoxTarget &target)
{
    return name(target.keepsPictures() || pass == Pass::Coarse ? pass : Pass::Direct);
}

} // namespace

Q_DECLARE_METATYPE(Change)

void BoxTargetTest::passFollowsTheView_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("after");
    const auto row = [](const char *label, Change change, Pass next, Pass after) {
        QTest::newRow(label) << change << int(next) << int(after);
    };
    row("nothing", [](ShaderView &) {}, Pass::Kept, Pass::Kept);
    // The same values once more are no change.
    row("same camera again", [](ShaderView &v) { v.setCamera(0.3f, 0.5f, 4.0f); }, Pass::Kept, Pass::Kept);
    row("orbit", [](ShaderView &v) { v.setCamera(0.3f, 0.5f + 1e-6f, 4.0f); }, Pass::Coarse, Pass::Full);
    row("pitch", [](ShaderView &v) { v.setCamera(0.31f, 0.5f, 4.0f); }, Pass::Coarse, Pass::Full);
    row("zoom", [](ShaderView &v) { v.setCamera(0.3f, 0.5f, 3.2f); }, Pass::Coarse, Pass::Full);
    row("first level", [](ShaderView &v) { v.setSliders(21, 500); }, Pass::Coarse, Pass::Full);
    row("second level", [](ShaderView &v) { v.setSliders(20, 501); }, Pass::Coarse, Pass::Full);
    row("corner1 dragged", [](ShaderView &v) { v.probe.corner1().location.z -= 0.01f; }, Pass::Coarse, Pass::Full);
    row("corner2 dragged", [](ShaderView &v) { v.probe.corner2().location.y += 0.01f; }, Pass::Coarse, Pass::Full);
    row("new program", [](ShaderView &v) {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(SHADER_DIR);
        v.probe.rebuildShader();
        QDir::setCurrent(previous);
    }, Pass::Full, Pass::Kept);
    row("resized", [](ShaderView &v) { v.widget.resize(640, 480); }, Pass::Full, Pass::Kept);
    // Ctrl+S reads a frame straight after a change: it is the full one.
    row("saved while moving", [](ShaderView &v) {
        v.setCamera(0.3f, 0.6f, 4.0f);
        v.widget.frame();
    }, Pass::Kept, Pass::Kept);
    row("switched off", [](ShaderView &v) { v.probe.boxTarget().setEnabled(false); }, Pass::Direct, Pass::Direct);
}

void BoxTargetTest::passFollowsTheView()
{
    QFETCH(Change, change);
    QFETCH(int, next);
    QFETCH(int, after);
    ShaderView view(SHADER_DIR);
    QVERIFY(view.ready);
    view.probe.stopTimer();
    // The suite's renderer keeps pictures; the others are checked by hand.
    if (QByteArray(reinterpret_cast<const char *>(glGetString(GL_RENDERER))).contains("llvmpipe"))
        QVERIFY(view.probe.boxTarget().keepsPictures());
    view.setCamera(0.3f, 0.5f, 4.0f);
    view.setSliders(20, 500);
    // Coarse or full, then full or kept, then kept.
    for (int i = 0; i < 3; ++i)
        view.paint();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Kept, view.probe.boxTarget()));
    change(view);
    view.paint();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass(next), view.probe.boxTarget()));
    view.paint();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass(after), view.probe.boxTarget()));
}

void BoxTargetTest::stillFrameIsTheDirectFrame_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<float>("pitch");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("distance");
    QTest::addColumn<QVector3D>("corner1");
    QTest::addColumn<QVector3D>("corner2");
    const QString shaders(SHADER_DIR);
    const QString facing(FACING_PAIR);
    const QVector3D low(-1, -1, -1), high(1, 1, 1);
    QTest::newRow("start") << shaders << QSize(800, 600) << 0.0f << 0.0f << 10.0f << low << high;
    QTest::newRow("near a face") << shaders << QSize(800, 600) << 0.0f << 0.0f << 1.8f << low << high;
    // Odd sizes: the coarse target rounds up, the full one must not.
    QTest::newRow("oblique near, odd size") << shaders << QSize(333, 251) << -0.5f << 2.4f << 2.4f << low << high;
    QTest::newRow("cloud") << shaders + "/cloud" << QSize(800, 600) << 0.4f << 0.7f << 2.6f << low << high;
    QTest::newRow("shells") << shaders + "/shells" << QSize(801, 599) << -0.2f << 1.1f << 3.0f << low << high;
    // Facing is decided where the rows run top to bottom: corners crossed on
    // one axis turn the far faces to the eye.
    QTest::newRow("facing") << facing << QSize(800, 600) << 0.5f << 0.6f << 4.0f << low << high;
    QTest::newRow("facing, corners crossed")
        << facing << QSize(800, 600) << 0.5f << 0.6f << 4.0f << QVector3D(1, -1, -1) << QVector3D(-1, 1, 1);
    // A box that runs past the eye, beside it: corners behind the eye bound
    // nothing on the screen.
    QTest::newRow("facing, box past the eye")
        << facing << QSize(800, 600) << 0.0f << 0.0f << 3.0f << QVector3D(0.3f, -1, -20) << QVector3D(1, 1, 20);
}

// Pixel for pixel: the full pass and the kept copies against the box drawn
// straight into the view.
void BoxTargetTest::stillFrameIsTheDirectFrame()
{
    QFETCH(QString, folder);
    QFETCH(QSize, size);
    QFETCH(float, pitch);
    QFETCH(float, yaw);
    QFETCH(float, distance);
    QFETCH(QVector3D, corner1);
    QFETCH(QVector3D, corner2);
    ShaderView view(folder, size);
    QVERIFY(view.ready);
    QCOMPARE(view.widget.size(), size);
    view.probe.stopTimer();
    view.setSliders(20, 500);
    view.setCorners(Vector3(corner1.x(), corner1.y(), corner1.z()), Vector3(corner2.x(), corner2.y(), corner2.z()));
    view.probe.boxTarget().setEnabled(false);
    view.setCamera(pitch, yaw, distance);
    const QImage direct = view.frame();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), "direct");
    QVERIFY(differing(direct, QImage(size, direct.format()), direct.rect()) > 0);

    view.probe.boxTarget().setEnabled(true);
    view.setCamera(pitch + 0.2f, yaw, distance);
    view.paint();
    view.setCamera(pitch, yaw, distance);
    view.paint();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Coarse, view.probe.boxTarget()));
    const QImage full = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Full, view.probe.boxTarget()));
    QCOMPARE(differing(full, direct, direct.rect()), 0);
    const QImage kept = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Kept, view.probe.boxTarget()));
    QCOMPARE(differing(kept, direct, direct.rect()), 0);
}

// While moving only the box is coarse: the dots, the marker and the band are
// drawn into the view at full resolution.
void BoxTargetTest::movingFrameKeepsDotsAndBandSharp()
{
    ShaderView view(SHADER_DIR);
    QVERIFY(view.ready);
    view.probe.stopTimer();
    view.setSliders(20, 500);
    view.setCamera(0.0f, 0.0f, 8.0f);
    // A band in the black space above the box, and both corners selected:
    // the marker sits at their midpoint, the view's centre, over the box.
    const QPoint anchor(20, 20), free(150, 90);
    QTest::mousePress(&view.widget, Qt::LeftButton, Qt::NoModifier, anchor);
    QTest::mouseMove(&view.widget, free);
    QVERIFY(view.probe.rubberBandActive());
    view.widget.selectInRectangle(0, 0, 799, 599);
    QCOMPARE(view.probe.scene()->selection().size(), std::size_t(2));
    view.paint();
    view.setCamera(0.0f, 0.0f, 8.0f * 0.8f);
    const QImage coarse = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Coarse, view.probe.boxTarget()));
    const QImage full = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Full, view.probe.boxTarget()));

    const QRect band = QRect(anchor, free).adjusted(-2, -2, 2, 2);
    QCOMPARE(differing(coarse, full, band), 0);
    int marker = 0, wrongMarker = 0;
    for (int y = 280; y < 320; ++y)
        for (int x = 380; x < 420; ++x)
            if (isBrightGreen(full.pixel(x, y))) {
                ++marker;
                wrongMarker += coarse.pixel(x, y) != full.pixel(x, y) ? 1 : 0;
            }
    QVERIFY2(marker >= 100, qPrintable(QString("%1 marker pixels").arg(marker)));
    QCOMPARE(wrongMarker, 0);
    // The box itself is drawn at a quarter of the pixels, and stretched.
    const QRect box(250, 150, 300, 300);
    QVERIFY2(differing(coarse, full, box) > 5000,
             qPrintable(QString("%1 box pixels differ").arg(differing(coarse, full, box))));
    QTest::mouseRelease(&view.widget, Qt::LeftButton, Qt::NoModifier, free);
}

// The targets keep what earlier frames drew outside the box's rectangle of
// now: none of it may show. The moving and the still frame of one view,
// after frames where the box filled the view, against those of a view
// that never drew anything else nearby.
void BoxTargetTest::earlierFramesLeaveNoTrace()
{
    QStringList passes;
    const auto frames = [&passes](float earlierDistance) {
        ShaderView view(SHADER_DIR);
        view.probe.stopTimer();
        view.setSliders(20, 500);
        // Full, then coarse, at the earlier distance.
        view.setCamera(0.3f, 0.5f, earlierDistance);
        view.paint();
        view.setCamera(0.3f, 0.45f, earlierDistance);
        view.paint();
        view.setCamera(0.3f, 0.5f, 4.5f);
        QList<QImage> images{view.frame(1)};
        passes << name(view.probe.boxTarget().lastPass());
        images << view.frame(1);
        passes << name(view.probe.boxTarget().lastPass()) << expected(Pass::Full, view.probe.boxTarget());
        return images;
    };
    // Far away the box is a few pixels at the view's centre.
    const QList<QImage> alone = frames(60.0f);
    const QList<QImage> after = frames(1.6f);
    QCOMPARE(passes, QStringList({"coarse", passes[2], passes[2], "coarse", passes[2], passes[2]}));
    QCOMPARE(differing(after[0], alone[0], alone[0].rect()), 0);
    QCOMPARE(differing(after[1], alone[1], alone[1].rect()), 0);
}

// The first tick may come before the window is on the screen; the picture
// kept from it must be the view's all the same.
void BoxTargetTest::frameBeforeTheWindowShowsIsKept()
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(SHADER_DIR);
    GLWidget widget;
    GLWidgetProbe probe(&widget);
    widget.resize(400, 300);
    widget.show();
    QDir::setCurrent(previous);
    QVERIFY(probe.shader() != nullptr);
    probe.stopTimer();
    // The expose event has not been handled yet: no event ran since show().
    QVERIFY(widget.windowHandle() && !widget.windowHandle()->isExposed());
    probe.paint();
    QCOMPARE(name(probe.boxTarget().lastPass()), expected(Pass::Full, probe.boxTarget()));
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QImage kept = widget.frame();
    QCOMPARE(name(probe.boxTarget().lastPass()), expected(Pass::Kept, probe.boxTarget()));
    probe.boxTarget().setEnabled(false);
    const QImage direct = widget.frame();
    QCOMPARE(name(probe.boxTarget().lastPass()), "direct");
    QVERIFY(differing(direct, QImage(direct.size(), direct.format()), direct.rect()) > 0);
    QCOMPARE(differing(kept, direct, direct.rect()), 0);
}

QTEST_MAIN(BoxTargetTest)
#include "BoxTargetTest.moc"

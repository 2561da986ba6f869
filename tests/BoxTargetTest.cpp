#include "PictureCompare.h"
#include "ShaderView.h"

#include <QVector3D>
#include <QWindow>
#include <QScreen>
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
    void stillFrameSeesTheViewsFragCoord_data();
    void stillFrameSeesTheViewsFragCoord();
    void multisampledViewShowsTheBoxWhileMoving();
    void movingScaleFollowsTheCost();
    void coarsestStretch_data();
    void coarsestStretch();
    void stillPictureRefinedInPieces();
    void changeStartsTheRefinementOver();
    void stillPictureFinishedUnseen();
    void unseenPieceAtMostTwiceTheLast();
    void ticksDrawAFrameWhereNoPieceIsUnseen();
    void shownFramesPlanTheNext();
    void unseenTickDrawsSlicesUntilItsTimeIsUp();
    void stillPictureGoesOnBetweenTicks();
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
    case Pass::Refine:
        return "refine";
    case Pass::Full:
        return "full";
    case Pass::Kept:
        return "kept";
    }
    return "?";
}

// What the renderer offers, asked of OpenGL here rather than of the box
// target: framebuffer objects, whether the view's pixels hold several
// samples, and whether it is llvmpipe, the one renderer known to copy a
// picture kept from an earlier frame as it is (softpipe does not).
struct Renderer
{
    bool framebufferObjects = false;
    bool multisampled = false;
    bool llvmpipe = false;
};

Renderer renderer(GLWidget &widget)
{
    widget.makeCurrent();
    Renderer r;
    r.framebufferObjects = GLEW_VERSION_3_0 || GLEW_ARB_framebuffer_object;
    GLint samples = 0;
    if (r.framebufferObjects)
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetIntegerv(GL_SAMPLE_BUFFERS, &samples);
    r.multisampled = samples > 0;
    r.llvmpipe = QByteArray(reinterpret_cast<const char *>(glGetString(GL_RENDERER))).contains("llvmpipe");
    return r;
}

// Without framebuffer objects every frame is drawn into the view; where the
// picture cannot be kept, still frames are drawn there too.
const char *expected(Pass pass, const Renderer &r)
{
    if (!r.framebufferObjects)
        return name(Pass::Direct);
    return name(pass == Pass::Coarse || (r.llvmpipe && !r.multisampled) ? pass : Pass::Direct);
}

// The suite's own renderers, llvmpipe and softpipe, which have framebuffer
// objects: the coarse and kept pictures are checked there.
bool softwareMesa()
{
    const QByteArray name(reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
    return name.contains("llvmpipe") || name.contains("softpipe");
}

// The fragcoord pair's colour for the pixel at column x and row y counted
// from the bottom, as 8-bit channels.
QRgb fragCoordColour(int x, int y)
{
    return qRgba(x % 256, y % 256, 128 + 16 * (x / 256) + y / 256, 255);
}

// The fragcoord pair's picture of a view of that size, top row first.
QImage fragCoordPicture(QSize size)
{
    QImage image(size, QImage::Format_RGBA8888);
    for (int row = 0; row < size.height(); ++row)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, row, fragCoordColour(x, size.height() - 1 - row));
    return image;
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
    row("resized", [](ShaderView &v) { v.widget.resize(400, 300); }, Pass::Full, Pass::Kept);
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
    // Small: the passes do not depend on the size, and softpipe runs this too.
    ShaderView view(SHADER_DIR, QSize(320, 240));
    QVERIFY(view.ready);
    view.probe.stopTimer();
    const Renderer r = renderer(view.widget);
    QVERIFY(r.framebufferObjects || !softwareMesa());
    view.setCamera(0.3f, 0.5f, 4.0f);
    view.setSliders(20, 500);
    // Coarse or full, then full or kept, then kept.
    for (int i = 0; i < 3; ++i)
        view.paint();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Kept, r));
    change(view);
    view.paint();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass(next), r));
    view.paint();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass(after), r));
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
    // How far apart a pixel of the two may be: the clouds and shells march
    // through a field that turns a one-step difference of the interpolated
    // entry into any difference of colour, in a few pixels.
    QTest::addColumn<int>("step");
    const QString shaders(SHADER_DIR);
    const QString facing(FACING_PAIR);
    const QVector3D low(-1, -1, -1), high(1, 1, 1);
    QTest::newRow("start") << shaders << QSize(800, 600) << 0.0f << 0.0f << 10.0f << low << high << 1;
    QTest::newRow("near a face") << shaders << QSize(800, 600) << 0.0f << 0.0f << 1.8f << low << high << 1;
    // Odd sizes: the coarse target rounds up, the full one must not.
    QTest::newRow("oblique near, odd size") << shaders << QSize(333, 251) << -0.5f << 2.4f << 2.4f << low << high << 1;
    QTest::newRow("cloud") << shaders + "/cloud" << QSize(800, 600) << 0.4f << 0.7f << 2.6f << low << high << 255;
    QTest::newRow("shells") << shaders + "/shells" << QSize(801, 599) << -0.2f << 1.1f << 3.0f << low << high << 255;
    // Corners crossed on one axis turn the far faces to the eye, in the
    // target as in the view.
    QTest::newRow("facing") << facing << QSize(800, 600) << 0.5f << 0.6f << 4.0f << low << high << 1;
    QTest::newRow("facing, corners crossed")
        << facing << QSize(800, 600) << 0.5f << 0.6f << 4.0f << QVector3D(1, -1, -1) << QVector3D(-1, 1, 1) << 1;
    // A box that runs past the eye, beside it: corners behind the eye bound
    // nothing on the screen.
    QTest::newRow("facing, box past the eye")
        << facing << QSize(800, 600) << 0.0f << 0.0f << 3.0f << QVector3D(0.3f, -1, -20) << QVector3D(1, 1, 20) << 1;
    // A picture that is its own mirror image nowhere.
    const QString fragCoord(FRAGCOORD_PAIR);
    QTest::newRow("fragcoord, oblique") << fragCoord << QSize(800, 600) << 0.5f << 0.6f << 4.0f << low << high << 1;
    QTest::newRow("fragcoord, odd size") << fragCoord << QSize(333, 251) << -0.3f << 2.0f << 3.0f << low << high << 1;
}

// The full pass against the box drawn straight into the view, and the kept
// copies against the full pass, pixel for pixel.
void BoxTargetTest::stillFrameIsTheDirectFrame()
{
    QFETCH(QString, folder);
    QFETCH(QSize, size);
    QFETCH(float, pitch);
    QFETCH(float, yaw);
    QFETCH(float, distance);
    QFETCH(QVector3D, corner1);
    QFETCH(QVector3D, corner2);
    QFETCH(int, step);
    ShaderView view(folder, size);
    QVERIFY(view.ready);
    QCOMPARE(view.widget.size(), size);
    view.probe.stopTimer();
    const Renderer r = renderer(view.widget);
    QVERIFY(r.framebufferObjects || !softwareMesa());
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
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Coarse, r));
    const QImage full = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Full, r));
    QVERIFY2(unlike(full, direct, step).isEmpty(), qPrintable(unlike(full, direct, step)));
    const QImage kept = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Kept, r));
    // The very picture once more.
    QCOMPARE(differing(kept, full), 0);
}

// While moving only the box is coarse: the dots, the marker and the band are
// drawn into the view at full resolution.
void BoxTargetTest::movingFrameKeepsDotsAndBandSharp()
{
    ShaderView view(SHADER_DIR);
    QVERIFY(view.ready);
    view.probe.stopTimer();
    const Renderer r = renderer(view.widget);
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
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Coarse, r));
    const QImage full = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Full, r));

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
        const Renderer r = renderer(view.widget);
        view.setSliders(20, 500);
        // Coarse, full, then coarse again, at the earlier distance.
        view.setCamera(0.3f, 0.5f, earlierDistance);
        view.paint();
        view.paint();
        view.setCamera(0.3f, 0.45f, earlierDistance);
        view.paint();
        view.setCamera(0.3f, 0.5f, 4.5f);
        QList<QImage> images{view.frame(1)};
        passes << name(view.probe.boxTarget().lastPass());
        images << view.frame(1);
        passes << name(view.probe.boxTarget().lastPass()) << expected(Pass::Full, r);
        images << view.frame(1);
        passes << name(view.probe.boxTarget().lastPass()) << expected(Pass::Kept, r);
        return images;
    };
    // Far away the box is a few pixels at the view's centre.
    const QList<QImage> alone = frames(60.0f);
    const QList<QImage> after = frames(1.6f);
    QCOMPARE(passes, QStringList({"coarse", passes[2], passes[2], passes[4], passes[4], "coarse", passes[2],
                                  passes[2], passes[4], passes[4]}));
    QCOMPARE(differing(after[0], alone[0], alone[0].rect()), 0);
    QCOMPARE(differing(after[1], alone[1], alone[1].rect()), 0);
    QCOMPARE(differing(after[2], alone[2], alone[2].rect()), 0);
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
    const Renderer r = renderer(widget);
    // The expose event has not been handled yet: no event ran since show().
    QVERIFY(widget.windowHandle() && !widget.windowHandle()->isExposed());
    probe.paint();
    QCOMPARE(name(probe.boxTarget().lastPass()), expected(Pass::Full, r));
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QImage kept = widget.frame();
    QCOMPARE(name(probe.boxTarget().lastPass()), expected(Pass::Kept, r));
    probe.boxTarget().setEnabled(false);
    const QImage direct = widget.frame();
    QCOMPARE(name(probe.boxTarget().lastPass()), "direct");
    QVERIFY(differing(direct, QImage(direct.size(), direct.format()), direct.rect()) > 0);
    QVERIFY2(unlike(kept, direct).isEmpty(), qPrintable(unlike(kept, direct)));
}

void BoxTargetTest::stillFrameSeesTheViewsFragCoord_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("800 x 600") << QSize(800, 600);
    QTest::newRow("odd size") << QSize(333, 251);
    QTest::newRow("wide") << QSize(1030, 270);
}

// The eye close to a face of a box that fills the view: every pixel of the
// direct, the full and the kept frame shows its own window coordinates.
void BoxTargetTest::stillFrameSeesTheViewsFragCoord()
{
    QFETCH(QSize, size);
    ShaderView view(FRAGCOORD_PAIR, size);
    QVERIFY(view.ready);
    QCOMPARE(view.widget.size(), size);
    view.probe.stopTimer();
    const Renderer r = renderer(view.widget);
    QVERIFY(r.framebufferObjects || !softwareMesa());
    const QImage expectedPicture = fragCoordPicture(size);
    view.setCamera(0.0f, 0.0f, 1.34f);
    view.probe.boxTarget().setEnabled(false);
    QCOMPARE(differing(view.frame(), expectedPicture), 0);
    view.probe.boxTarget().setEnabled(true);
    view.setCamera(0.01f, 0.0f, 1.34f);
    view.paint();
    view.setCamera(0.0f, 0.0f, 1.34f);
    view.paint();
    const QImage full = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Full, r));
    QCOMPARE(differing(full, expectedPicture), 0);
    const QImage kept = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Kept, r));
    QCOMPARE(differing(kept, expectedPicture), 0);
}

// A stretch into a multisampled framebuffer is not allowed: the moving
// frame of such a view against that of a single-sample one.
void BoxTargetTest::multisampledViewShowsTheBoxWhileMoving()
{
    // Empty when the view was as asked and its frames took the passes due.
    const auto frames = [](bool multisampled, QImage &moving, QImage &still) -> QString {
        const QGLFormat previous = QGLFormat::defaultFormat();
        QGLFormat format = previous;
        format.setSampleBuffers(multisampled);
        if (multisampled)
            format.setSamples(4);
        QGLFormat::setDefaultFormat(format);
        ShaderView view(FRAGCOORD_PAIR);
        QGLFormat::setDefaultFormat(previous);
        if (!view.ready)
            return "no view";
        view.probe.stopTimer();
        const Renderer r = renderer(view.widget);
        if (r.multisampled != multisampled)
            return QString("GL_SAMPLE_BUFFERS is %1 where %2 was asked for").arg(r.multisampled).arg(multisampled);
        if (!r.framebufferObjects && softwareMesa())
            return "no framebuffer objects";
        view.setCamera(0.0f, 0.0f, 1.34f);
        view.paint();
        view.setCamera(0.01f, 0.0f, 1.34f);
        moving = view.frame(1);
        if (QByteArray(name(view.probe.boxTarget().lastPass())) != expected(Pass::Coarse, r))
            return QString("a moving frame took the %1 pass").arg(name(view.probe.boxTarget().lastPass()));
        view.setCamera(0.0f, 0.0f, 1.34f);
        still = view.frame();
        if (QByteArray(name(view.probe.boxTarget().lastPass())) != expected(Pass::Full, r))
            return QString("a still frame took the %1 pass").arg(name(view.probe.boxTarget().lastPass()));
        return QString();
    };
    QImage single, singleStill, multi, multiStill;
    const QString singleProblem = frames(false, single, singleStill);
    QVERIFY2(singleProblem.isEmpty(), qPrintable("single-sample view: " + singleProblem));
    const QString multiProblem = frames(true, multi, multiStill);
    QVERIFY2(multiProblem.isEmpty(), qPrintable("multisampled view: " + multiProblem));
    // The box fills the view: a coarse picture, unlike the full one.
    QVERIFY(differing(single, fragCoordPicture(single.size())) > single.width() * single.height() / 2);
    QVERIFY2(unlike(multi, single).isEmpty(), qPrintable(unlike(multi, single)));
    QCOMPARE(differing(singleStill, fragCoordPicture(singleStill.size())), 0);
    QCOMPARE(differing(multiStill, fragCoordPicture(multiStill.size())), 0);
}

namespace {

// The view filling 800 × 600 with the default pair, its picture planned as
// if every pixel of the march cost this much.
struct CostlyView
{
    explicit CostlyView(double costPerPixelMs) : view(SHADER_DIR)
    {
        view.probe.stopTimer();
        view.setCamera(0.0f, 0.0f, 2.6f);
        view.probe.boxTarget().budget().measured(1e6, 1e6 * costPerPixelMs);
    }
    ShaderView view;
};

// The refining passes of a view held still until its picture is kept, as
// rows of the view; empty rects where a frame took another pass. With
// pictures, the frame of each.
QVector<QRect> refine(ShaderView &view, QVector<QImage> *pictures = nullptr, int maximumFrames = 100)
{
    QVector<QRect> pieces;
    for (int i = 0; i < maximumFrames; ++i) {
        const QImage picture = view.frame(1);
        const Pass pass = view.probe.boxTarget().lastPass();
        if (pass == Pass::Kept)
            break;
        pieces << (pass == Pass::Refine ? view.probe.boxTarget().lastPiece() : QRect());
        if (pictures)
            *pictures << picture;
    }
    return pieces;
}

// Rows of a picture (top row first) that lie in these view rows counted
// from the bottom, and the others.
bool sameRows(const QImage &a, const QImage &b, int fromBottom, int toBottom, bool inside)
{
    for (int row = 0; row < a.height(); ++row) {
        const int y = a.height() - 1 - row;
        if ((y >= fromBottom && y < toBottom) != inside)
            continue;
        if (memcmp(a.constScanLine(row), b.constScanLine(row), size_t(a.bytesPerLine())) != 0)
            return false;
    }
    return true;
}

// Every non-black pixel of the picture, in view rows from the bottom: the
// box's picture, which the pieces must cover.
QRect lit(const QImage &picture)
{
    QRect r;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qRed(picture.pixel(x, y)) + qGreen(picture.pixel(x, y)) + qBlue(picture.pixel(x, y)) > 0)
                r |= QRect(x, picture.height() - 1 - y, 1, 1);
    return r;
}

// Empty when the pieces follow each other down the view without a gap or
// an overlap, each of the same columns and within the budget's rows.
QString stacked(const QVector<QRect> &pieces, double costPerPixelMs)
{
    for (int i = 0; i < pieces.size(); ++i) {
        const QRect &p = pieces[i];
        if (p.isEmpty())
            return QString("frame %1 of the refinement drew no piece").arg(i);
        if (p.height() > std::max(1.0, std::floor(27.0 / (costPerPixelMs * p.width()))))
            return QString("piece %1 has %2 rows of %3 pixels").arg(i).arg(p.height()).arg(p.width());
        if (i > 0 && (p.left() != pieces[0].left() || p.width() != pieces[0].width() ||
                      p.bottom() + 1 != pieces[i - 1].top()))
            return QString("piece %1 does not follow the one before").arg(i);
    }
    return QString();
}

// Empty when the pieces follow each other down the box, cover all of it,
// and the picture they finished is the full one; otherwise what is wrong.
QString finishedAsFull(ShaderView &view, const QVector<QRect> &pieces, double costPerPixelMs)
{
    const QString order = stacked(pieces, costPerPixelMs);
    if (!order.isEmpty())
        return order;
    QRect covered;
    for (const QRect &p : pieces)
        covered |= p;
    const QImage refined = view.widget.frame();
    if (!covered.contains(lit(refined)))
        return QString("the pieces leave part of the box out");
    view.probe.boxTarget().invalidate();
    const int differ = differing(refined, view.widget.frame());
    return differ == 0 ? QString() : QString("%1 pixels differ from the full picture").arg(differ);
}

} // namespace

// Dearer passes give a coarser moving picture; the box shows all the same.
void BoxTargetTest::movingScaleFollowsTheCost()
{
    CostlyView costly(2.5e-5);
    ShaderView &view = costly.view;
    QVERIFY(view.ready);
    const Renderer r = renderer(view.widget);
    view.paint();
    view.setCamera(0.0f, 0.01f, 2.6f);
    view.paint();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Coarse, r));
    QCOMPARE(view.probe.boxTarget().lastDivisor(), 2);
    // Measured at 9.75e-4 ms a pixel, half way from 2.5e-5 to it: 5e-4 ms a
    // pixel, 60 ms at half size, over twice the budget, and 15 at a quarter.
    view.probe.boxTarget().budget().measured(1e6, 1e6 * 9.75e-4);
    view.setCamera(0.0f, 0.02f, 2.6f);
    const QImage quarter = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Coarse, r));
    QCOMPARE(view.probe.boxTarget().lastDivisor(), 4);
    QVERIFY(lit(quarter).width() > quarter.width() / 2);
}

void BoxTargetTest::coarsestStretch_data()
{
    QTest::addColumn<double>("costPerPixel");
    QTest::addColumn<bool>("smooth");
    // 800 × 600 at 1/8: 24 ms, within the budget, and 75 ms, past it.
    QTest::newRow("smooth") << 3.2e-3 << true;
    QTest::newRow("blocks") << 1e-2 << false;
}

// Past the coarsest scale the coarse picture is stretched in blocks: every
// block of 8 × 8 view pixels shows one coarse pixel. A smooth stretch blends
// neighbours across most blocks where the box fills the view.
void BoxTargetTest::coarsestStretch()
{
    QFETCH(double, costPerPixel);
    QFETCH(bool, smooth);
    CostlyView costly(costPerPixel);
    ShaderView &view = costly.view;
    QVERIFY(view.ready);
    const Renderer r = renderer(view.widget);
    view.paint();
    view.setCamera(0.0f, 0.01f, 2.6f);
    const QImage moving = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Coarse, r));
    QCOMPARE(view.probe.boxTarget().lastDivisor(), 8);
    QCOMPARE(view.probe.boxTarget().lastSmooth(), smooth);
    // The view's sides are whole blocks, so blocks from the top left are
    // those from the bottom left, where the coarse pixels start.
    QCOMPARE(moving.width() % 8, 0);
    QCOMPARE(moving.height() % 8, 0);
    int blended = 0;
    for (int top = 0; top < moving.height(); top += 8)
        for (int left = 0; left < moving.width(); left += 8) {
            bool one = true;
            for (int y = top; y < top + 8; ++y)
                for (int x = left; x < left + 8; ++x)
                    one = one && moving.pixel(x, y) == moving.pixel(left, top);
            blended += one ? 0 : 1;
        }
    const int blocks = moving.width() * moving.height() / 64;
    // Blocks hold one colour but under the corners' dots, drawn sharp:
    // 6 pixels wide, so in 4 blocks at most each.
    const QString counted = QString("%1 of %2 blocks blended").arg(blended).arg(blocks);
    if (smooth)
        QVERIFY2(blended > blocks / 4, qPrintable(counted));
    else
        QVERIFY2(blended <= 2 * 4, qPrintable(counted));
}

// Held still, a picture too dear for one frame is drawn in pieces from the
// top down, over the coarse one, and the finished picture is the full one.
void BoxTargetTest::stillPictureRefinedInPieces()
{
    // About 100 ms for the whole picture: four pieces or so.
    const double cost = 2e-4;
    CostlyView costly(cost);
    ShaderView &view = costly.view;
    QVERIFY(view.ready);
    const Renderer r = renderer(view.widget);
    // The first frame has nothing to refine over: it is the coarse one.
    const QImage coarse = view.frame(1);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Coarse, r));
    QVector<QImage> pictures;
    const QVector<QRect> pieces = refine(view, &pictures);
    if (QByteArray(expected(Pass::Refine, r)) != "refine") {
        QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Kept, r));
        return;
    }
    QCOMPARE(name(view.probe.boxTarget().lastPass()), "kept");
    QVERIFY2(pieces.size() >= 3, qPrintable(QString("%1 pieces").arg(pieces.size())));
    QVERIFY2(stacked(pieces, cost).isEmpty(), qPrintable(stacked(pieces, cost)));
    QRect covered;
    for (const QRect &p : pieces)
        covered |= p;
    const QImage refined = view.widget.frame();
    QVERIFY(covered.contains(lit(refined)));
    // Ctrl+S draws the whole picture at once.
    view.probe.boxTarget().invalidate();
    const QImage full = view.widget.frame();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), "full");
    QCOMPARE(differing(refined, full), 0);
    // Each frame on the way: the full picture down to its last piece, the
    // coarse one below.
    const QImage still = view.frame(0);
    for (int i = 0; i < pictures.size(); ++i) {
        const int from = pieces[i].top(), to = pieces[0].bottom() + 1;
        QVERIFY2(sameRows(pictures[i], still, from, to, true), qPrintable(QString("frame %1 above").arg(i)));
        if (i + 1 < pictures.size())
            QVERIFY2(sameRows(pictures[i], coarse, from, to, false), qPrintable(QString("frame %1 below").arg(i)));
    }
}

// What the view's frames took, as its paint event tells, plans the next.
void BoxTargetTest::shownFramesPlanTheNext()
{
    ShaderView view(SHADER_DIR);
    QVERIFY(view.ready);
    view.probe.stopTimer();
    BoxTarget &target = view.probe.boxTarget();
    const double prior = target.budget().costPerPixelMs();
    view.setCamera(0.0f, 0.0f, 2.6f);
    view.paint();
    view.setCamera(0.0f, 0.01f, 2.6f);
    view.paint();
    // Off, as the test views are: nothing is learnt.
    target.shown(500.0);
    QCOMPARE(target.budget().costPerPixelMs(), prior);
    target.setMeasuring(true);
    target.shown(5000.0);
    QVERIFY(target.budget().costPerPixelMs() > 100 * prior);
    // And the view's own paint event tells it.
    const double before = target.budget().costPerPixelMs();
    view.setCamera(0.0f, 0.02f, 2.6f);
    view.paint();
    view.widget.repaint();
    QVERIFY(target.budget().costPerPixelMs() != before);
}

void BoxTargetTest::changeStartsTheRefinementOver()
{
    const double cost = 2e-4;
    CostlyView costly(cost);
    ShaderView &view = costly.view;
    QVERIFY(view.ready);
    const Renderer r = renderer(view.widget);
    view.paint();
    view.paint();
    view.paint();
    if (QByteArray(expected(Pass::Refine, r)) != "refine") {
        QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Refine, r));
        return;
    }
    QCOMPARE(name(view.probe.boxTarget().lastPass()), "refine");
    // A new program or size mid-way: nothing left to refine over, so the
    // coarse picture first.
    view.probe.boxTarget().invalidate();
    view.paint();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), "coarse");
    view.paint();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), "refine");
    // A slider mid-way: coarse, then every piece again from the top.
    view.setSliders(20, 500);
    view.paint();
    QCOMPARE(name(view.probe.boxTarget().lastPass()), "coarse");
    const QVector<QRect> pieces = refine(view);
    const QString problem = finishedAsFull(view, pieces, cost);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

namespace {

// What the window shows now, not what its back buffer holds.
QImage onScreen(GLWidget &widget)
{
    return widget.screen()->grabWindow(widget.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// What a step drew, in words: "a frame", "a piece unseen", "nothing", or
// the counts. Once the view is shown these tests run no event loop, so no
// paint event of the window system's (a late expose, say) draws a frame of
// its own between their steps; a step that drew more than asked says so.
QString drawn(ShaderView &view, const std::function<void()> &step)
{
    const BoxTarget &target = view.probe.boxTarget();
    const int framesBefore = target.framesBegun(), unseenBefore = target.piecesUnseen();
    step();
    const int frames = target.framesBegun() - framesBefore, unseen = target.piecesUnseen() - unseenBefore;
    if (frames + unseen == 0)
        return "nothing";
    if (frames + unseen == 1)
        return frames == 1 ? "a frame" : "a piece unseen";
    return QString("%1 frames and %2 pieces unseen").arg(frames).arg(unseen);
}

QString tick(ShaderView &view)
{
    return drawn(view, [&view] { view.probe.tick(); });
}

// The frame drawn last, swapped by the paint event it asked for: that one
// delivered alone, with none of the window system's events.
void swap(ShaderView &view)
{
    QCOMPARE(drawn(view, [&view] { QCoreApplication::sendPostedEvents(&view.widget, QEvent::UpdateRequest); }),
             QString("nothing"));
    QVERIFY(!view.probe.frameUnswapped());
}

} // namespace

// Held still, the ticks draw the pieces with no frame: the view goes on
// showing the coarse picture, and the frame after the last piece shows the
// full one. A band drawn on the way gets a frame at once, and the pieces go
// on where they were.
void BoxTargetTest::stillPictureFinishedUnseen()
{
    // About 240 ms for the whole picture: nine pieces or so.
    const double cost = 5e-4;
    CostlyView costly(cost);
    ShaderView &view = costly.view;
    QVERIFY(view.ready);
    const Renderer r = renderer(view.widget);
    QCOMPARE(drawn(view, [&view] { view.paint(); }), QString("a frame"));
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Coarse, r));
    // Not yet swapped: the tick draws a frame, which its swap will time.
    QCOMPARE(tick(view), QString("a frame"));
    QVERIFY(view.probe.frameUnswapped());
    if (QByteArray(expected(Pass::Refine, r)) != "refine") {
        QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Refine, r));
        return;
    }
    QCOMPARE(name(view.probe.boxTarget().lastPass()), "refine");
    const QRect first = view.probe.boxTarget().lastPiece();
    swap(view);
    const QImage shown = onScreen(view.widget);
    QVector<QRect> pieces{first};
    QImage afterBand;
    QString ticked;
    for (int i = 0; i < 100 && !view.probe.frameUnswapped(); ++i) {
        ticked = tick(view);
        if (view.probe.frameUnswapped())
            break;
        QCOMPARE(ticked, QString("a piece unseen"));
        pieces << view.probe.boxTarget().lastPiece();
        if (pieces.size() == 3) {
            QCOMPARE(differing(onScreen(view.widget), shown), 0);
            // A band: a frame of its own, with the next piece in it.
            QCOMPARE(drawn(view, [&view] {
                QTest::mousePress(&view.widget, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
                QTest::mouseMove(&view.widget, QPoint(60, 40));
            }), QString("nothing"));
            QCOMPARE(tick(view), QString("a frame"));
            QVERIFY(view.probe.frameUnswapped());
            QCOMPARE(name(view.probe.boxTarget().lastPass()), "refine");
            pieces << view.probe.boxTarget().lastPiece();
            swap(view);
            QVERIFY(differing(onScreen(view.widget), shown) > 0);
            QCOMPARE(drawn(view, [&view] {
                QTest::mouseRelease(&view.widget, Qt::LeftButton, Qt::NoModifier, QPoint(60, 40));
            }), QString("nothing"));
            QCOMPARE(tick(view), QString("a frame"));
            QVERIFY(view.probe.frameUnswapped());
            QCOMPARE(name(view.probe.boxTarget().lastPass()), "refine");
            pieces << view.probe.boxTarget().lastPiece();
            swap(view);
            afterBand = onScreen(view.widget);
        }
    }
    QVERIFY(!afterBand.isNull());
    // The frame after the last piece keeps the finished picture; until then
    // the view showed what it showed.
    QCOMPARE(ticked, QString("a frame"));
    QVERIFY(view.probe.frameUnswapped());
    QCOMPARE(differing(onScreen(view.widget), afterBand), 0);
    QCOMPARE(name(view.probe.boxTarget().lastPass()), "kept");
    QVERIFY2(pieces.size() >= 6, qPrintable(QString("%1 pieces").arg(pieces.size())));
    const QString problem = finishedAsFull(view, pieces, cost);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Rows cost what they show: after a piece that cost next to nothing (the
// empty rows above the box, say), the next one may take twice its rows,
// not all the rest at once.
void BoxTargetTest::unseenPieceAtMostTwiceTheLast()
{
    CostlyView costly(5e-4);
    ShaderView &view = costly.view;
    QVERIFY(view.ready);
    const Renderer r = renderer(view.widget);
    view.paint();
    QCOMPARE(tick(view), QString("a frame"));
    if (QByteArray(expected(Pass::Refine, r)) != "refine")
        QSKIP("no refinement on this renderer");
    QCOMPARE(name(view.probe.boxTarget().lastPass()), "refine");
    const QRect first = view.probe.boxTarget().lastPiece();
    swap(view);
    view.probe.boxTarget().budget().measuredMarch(1e6, 1e-3);
    QCOMPARE(tick(view), QString("a piece unseen"));
    QVERIFY(!view.probe.frameUnswapped());
    const QRect next = view.probe.boxTarget().lastPiece();
    QCOMPARE(next.height(), 2 * first.height());
}

// Where no piece can be drawn unseen, a tick of a view not yet settled
// draws a frame: a picture that fits one frame, and a new program with no
// coarse picture of its own on the screen yet.
void BoxTargetTest::ticksDrawAFrameWhereNoPieceIsUnseen()
{
    CostlyView cheap(1e-6);
    ShaderView &view = cheap.view;
    QVERIFY(view.ready);
    const Renderer r = renderer(view.widget);
    view.setCamera(0.0f, 0.01f, 2.6f);
    QCOMPARE(drawn(view, [&view] { view.paint(); }), QString("a frame"));
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Coarse, r));
    swap(view);
    QCOMPARE(tick(view), QString("a frame"));
    QVERIFY(view.probe.frameUnswapped());
    QCOMPARE(name(view.probe.boxTarget().lastPass()), expected(Pass::Full, r));
    swap(view);

    view.probe.boxTarget().budget().measured(1e6, 1e6 * 2e-4);
    view.probe.boxTarget().invalidate();
    QCOMPARE(tick(view), QString("a frame"));
    QVERIFY(view.probe.frameUnswapped());
    const bool keeps = QByteArray(expected(Pass::Refine, r)) == "refine";
    QCOMPARE(name(view.probe.boxTarget().lastPass()), keeps ? "coarse" : expected(Pass::Full, r));
}

// A tick draws its piece in slices, each planned from the time the tick
// has taken: at 5e-4 ms a pixel a slice of the box's 800 columns gets
// 27 / 8 ms, 8 rows of 3.2 ms, and a slice starts while the tick, with it,
// stays within 0.8 of 27 ms: six of them, where the piece alone would have
// had 54 rows. Each ends on a block of 4 rows, which llvmpipe shades at
// once, so the first takes the rows down to the block below its 8: the
// tick draws 48 rows and those above the first block's edge.
void BoxTargetTest::unseenTickDrawsSlicesUntilItsTimeIsUp()
{
    CostlyView costly(5e-4);
    ShaderView &view = costly.view;
    QVERIFY(view.ready);
    const Renderer r = renderer(view.widget);
    view.paint();
    view.probe.tick();
    if (QByteArray(expected(Pass::Refine, r)) != "refine")
        QSKIP("no refinement on this renderer");
    swap(view);
    // Twice: the second tick starts where the first left off, wherever
    // that is.
    for (int i = 0; i < 2; ++i) {
        view.probe.tick();
        QVERIFY(!view.probe.frameUnswapped());
        const QRect piece = view.probe.boxTarget().lastPiece();
        const int top = piece.y() + piece.height();
        QCOMPARE(piece.width(), 800);
        QCOMPARE(piece.y() % 4, 0);
        QCOMPARE(piece.height(), 48 + top % 4);
    }
}

// One tick at rest starts the still picture; the idle event loop draws the
// rest of it unseen and then shows it, with no further tick. A view that
// changed meanwhile is left to the next tick.
void BoxTargetTest::stillPictureGoesOnBetweenTicks()
{
    const double cost = 5e-4;
    CostlyView costly(cost);
    ShaderView &view = costly.view;
    QVERIFY(view.ready);
    view.probe.tickOnlyByHand();
    const Renderer r = renderer(view.widget);
    view.paint();
    QCOMPARE(tick(view), QString("a frame"));
    if (QByteArray(expected(Pass::Refine, r)) != "refine")
        QSKIP("no refinement on this renderer");
    swap(view);
    QCOMPARE(tick(view), QString("a piece unseen"));
    QVERIFY(view.probe.refinesBetweenTicks());

    const BoxTarget &target = view.probe.boxTarget();
    const int framesBefore = target.framesBegun(), unseenBefore = target.piecesUnseen();
    QTRY_VERIFY_WITH_TIMEOUT(target.settled() && !view.probe.frameUnswapped(), 20000);
    QCOMPARE(target.framesBegun() - framesBefore, 1);
    QVERIFY2(target.piecesUnseen() - unseenBefore >= 2, qPrintable(QString::number(target.piecesUnseen() - unseenBefore)));
    QCOMPARE(name(target.lastPass()), "kept");
    QVERIFY(!view.probe.refinesBetweenTicks());
    const QImage refined = view.widget.frame();
    view.probe.boxTarget().invalidate();
    QCOMPARE(differing(refined, view.widget.frame()), 0);

    view.setCamera(0.0f, 0.2f, 2.6f);
    QCOMPARE(tick(view), QString("a frame"));
    swap(view);
    QCOMPARE(tick(view), QString("a piece unseen"));
    QVERIFY(view.probe.refinesBetweenTicks());
    view.setCamera(0.0f, 0.3f, 2.6f);
    QCOMPARE(drawn(view, [&view] { view.probe.refineBetweenTicks(); }), QString("nothing"));
    QVERIFY(!view.probe.refinesBetweenTicks());
    QCOMPARE(tick(view), QString("a frame"));
    QCOMPARE(name(target.lastPass()), expected(Pass::Coarse, r));
}

QTEST_MAIN(BoxTargetTest)
#include "BoxTargetTest.moc"


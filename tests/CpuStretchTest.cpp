#include "CpuStretch.h"
#include "PictureCompare.h"

#include <QGLWidget>
#include <QRandomGenerator>
#include <QtTest>

// The processor's stretch against the renderer's own blit of the same
// rectangles: the expected pictures come from glBlitFramebuffer.
class CpuStretchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void asTheBlit_data();
    void asTheBlit();

private:
    QImage view();
    void clearView();

    QGLWidget *widget = nullptr;
    GLuint texture = 0;
    GLuint framebuffer = 0;
};

namespace {

constexpr int viewWidth = 320, viewHeight = 240;
constexpr int pictureWidth = 120, pictureHeight = 90;

} // namespace

void CpuStretchTest::initTestCase()
{
    widget = new QGLWidget;
    widget->resize(viewWidth, viewHeight);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget));
    widget->makeCurrent();
    QCOMPARE(glewInit(), GLenum(GLEW_OK));
    QVERIFY(GLEW_VERSION_3_0 || GLEW_ARB_framebuffer_object);
    QCOMPARE(widget->width(), viewWidth);
    // Noise with smooth patches: blends of unlike neighbours and of like ones.
    std::vector<quint32> pixels(pictureWidth * pictureHeight);
    QRandomGenerator random(20261217);
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x)
            pixels[y * pictureWidth + x] =
                x < pictureWidth / 2 ? random.generate() : qRgba(2 * x, 255 - 2 * y, (x * y) % 256, 255);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pictureWidth, pictureHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    QCOMPARE(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void CpuStretchTest::cleanupTestCase()
{
    widget->makeCurrent();
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    delete widget;
}

void CpuStretchTest::clearView()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, viewWidth, viewHeight);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

QImage CpuStretchTest::view()
{
    glFinish();
    QImage image(viewWidth, viewHeight, QImage::Format_RGBA8888);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, viewWidth, viewHeight, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    return image.mirrored();
}

void CpuStretchTest::asTheBlit_data()
{
    QTest::addColumn<QRect>("source");
    QTest::addColumn<QRect>("target");
    QTest::addColumn<bool>("smooth");
    // An eighth, as the coarsest moving frame; whole.
    const QRect eighth(0, 0, 40, 30);
    QTest::newRow("an eighth, smooth") << eighth << QRect(0, 0, 320, 240) << true;
    QTest::newRow("an eighth, blocks") << eighth << QRect(0, 0, 320, 240) << false;
    // Rectangles that do not start at the origin, at ratios that are not whole.
    QTest::newRow("odd, smooth") << QRect(3, 5, 41, 29) << QRect(10, 7, 123, 87) << true;
    QTest::newRow("odd, blocks") << QRect(3, 5, 41, 29) << QRect(10, 7, 123, 87) << false;
    QTest::newRow("a third, smooth") << QRect(20, 11, 37, 23) << QRect(61, 34, 111, 69) << true;
    // Past the view's top right: only what lies in the view is drawn.
    QTest::newRow("past the edge, smooth") << QRect(60, 40, 30, 20) << QRect(250, 200, 120, 80) << true;
    QTest::newRow("past the edge, blocks") << QRect(60, 40, 30, 20) << QRect(250, 200, 120, 80) << false;
    // The kept picture copied into the view.
    QTest::newRow("one to one") << QRect(5, 6, 100, 80) << QRect(5, 6, 100, 80) << false;
    QTest::newRow("one to one, moved") << QRect(0, 0, 120, 90) << QRect(150, 100, 120, 90) << false;
}

// Blocks and copies are the blit's to the bit; a smooth stretch blends
// as the blit does, but for a rounding step now and then. Outside the
// target the view keeps what it had.
void CpuStretchTest::asTheBlit()
{
    QFETCH(QRect, source);
    QFETCH(QRect, target);
    QFETCH(bool, smooth);
    widget->makeCurrent();
    clearView();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(source.x(), source.y(), source.x() + source.width(), source.y() + source.height(), target.x(),
                      target.y(), target.x() + target.width(), target.y() + target.height(), GL_COLOR_BUFFER_BIT,
                      smooth ? GL_LINEAR : GL_NEAREST);
    const QImage blit = view();

    clearView();
    CpuStretch stretch;
    QVERIFY(stretch.stretch(framebuffer, source, target, smooth, viewWidth, viewHeight));
    GLint drawn = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
    QCOMPARE(drawn, 0);
    const QImage processor = view();
    stretch.release();
    QCOMPARE(glGetError(), GLenum(GL_NO_ERROR));

    // The blit reaches a pixel past the source's edge; the stretch holds
    // the edge, as the view's coarse pictures have black around them.
    const QRect inner = target.adjusted(target.width() / source.width(), target.height() / source.height(),
                                        -target.width() / source.width(), -target.height() / source.height());
    const QRect rows(inner.x(), viewHeight - inner.y() - inner.height(), inner.width(), inner.height());
    const QRect shown = rows.intersected(blit.rect());
    if (smooth) {
        QVERIFY2(unlike(processor.copy(shown), blit.copy(shown)).isEmpty(),
                 qPrintable(unlike(processor.copy(shown), blit.copy(shown))));
    } else {
        QCOMPARE(differing(processor, blit, shown), 0);
    }
    // Everywhere outside the target, the clear colour.
    const QRect targetRows(target.x(), viewHeight - target.y() - target.height(), target.width(), target.height());
    int outside = 0;
    for (int y = 0; y < viewHeight; ++y)
        for (int x = 0; x < viewWidth; ++x)
            outside += !targetRows.contains(x, y) && processor.pixel(x, y) != blit.pixel(x, y) ? 1 : 0;
    QCOMPARE(outside, 0);
}

QTEST_MAIN(CpuStretchTest)
#include "CpuStretchTest.moc"

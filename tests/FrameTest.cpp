#include "GLWidget.h"
#include "GLWidgetProbe.h"
#include "ShaderProgram.h"
#include "VectorCompare.h"

#include <QDir>
#include <QImage>
#include <QtTest>

#include <algorithm>
#include <cmath>

Q_DECLARE_METATYPE(Vector3)

namespace {

// A view on the test pair in tests/pairs/facing that draws a frame only when
// the test asks for one.
class FrameView
{
public:
    explicit FrameView(QSize size) : probe(&widget)
    {
        probe.stopTimer();
        // Every still frame in one pass, whatever the machine's load.
        probe.boxTarget().setMeasuring(false);
        // The pair is read from the working directory while the context is set up.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(FACING_PAIR);
        widget.resize(size);
        widget.show();
        ready = QTest::qWaitForWindowExposed(&widget) && probe.shader() != nullptr;
        QDir::setCurrent(previous);
        widget.makeCurrent();
    }

    // The frame of a view that holds still, read back before the swap, top
    // row first.
    QImage frame()
    {
        widget.makeCurrent();
        probe.paint();
        probe.paint();
        glFinish();
        QImage image(widget.width(), widget.height(), QImage::Format_RGBA8888);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, image.width(), image.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        return image.mirrored();
    }

    GLWidget widget;
    GLWidgetProbe probe;
    bool ready = false;
};

double at(Vector3 v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// A face of the box: the axis its plane is perpendicular to (-1 for none),
// and whether the plane lies at corner2's coordinate, where drawBox gives it
// the normal +axis, or at corner1's, where the normal is -axis.
struct Face
{
    int axis = -1;
    bool atSecond = false;
    bool operator==(const Face &o) const { return axis == o.axis && (axis < 0 || atSecond == o.atSecond); }
};

// The face through which a ray from the eye enters the box, or leaves it.
Face meet(Vector3 eye, const double dir[3], Vector3 c1, Vector3 c2, bool leaving)
{
    double enter = -1e300, leave = 1e300;
    int enterAxis = -1, leaveAxis = -1;
    double enterPlane = 0, leavePlane = 0;
    for (int a = 0; a < 3; ++a) {
        const double lo = std::min(at(c1, a), at(c2, a)), hi = std::max(at(c1, a), at(c2, a));
        const double o = at(eye, a);
        if (std::fabs(dir[a]) < 1e-12) {
            if (o < lo || o > hi)
                return Face();
            continue;
        }
        const double first = dir[a] > 0 ? lo : hi, second = dir[a] > 0 ? hi : lo;
        const double t1 = (first - o) / dir[a], t2 = (second - o) / dir[a];
        if (t1 > enter) {
            enter = t1;
            enterAxis = a;
            enterPlane = first;
        }
        if (t2 < leave) {
            leave = t2;
            leaveAxis = a;
            leavePlane = second;
        }
    }
    if (!(enter < leave) || enter <= 0)
        return Face();
    Face face;
    face.axis = leaving ? leaveAxis : enterAxis;
    face.atSecond = (leaving ? leavePlane : enterPlane) == at(c2, face.axis);
    return face;
}

// The test pair's colour for a face seen from its front: 0.5 + 0.5·normal.
QRgb frontColour(Face face)
{
    if (face.axis < 0)
        return qRgb(0, 0, 0);
    int c[3] = {128, 128, 128};
    c[face.axis] = face.atSecond ? 255 : 0;
    return qRgb(c[0], c[1], c[2]);
}

bool alike(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString rgb(QRgb p)
{
    return QString("(%1, %2, %3)").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p));
}

// Where the projection of the view shows a world point, in pixels.
QPointF project(const GLWidgetProbe &probe, Vector3 p)
{
    const Vector3 d = p - probe.eye();
    const double depth = d.dot(probe.viewDir());
    const double t = std::tan(22.5 * M_PI / 180.0);
    const double w = probe.viewWidth(), h = probe.viewHeight();
    return QPointF(w * 0.5 * (1.0 + d.dot(probe.right()) / depth / (t * w / h)),
                   h * 0.5 * (1.0 - d.dot(probe.up()) / depth / t));
}

void transform(const GLfloat m[16], const double v[4], double out[4])
{
    for (int r = 0; r < 4; ++r)
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
}

GLint integer(GLenum name)
{
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

} // namespace

// The frame itself: the OpenGL state it leaves, its matrices, the box batch
// seen through a pair that shows normals and facing, and the overlay.
class FrameTest : public QObject
{
    Q_OBJECT

private slots:
    void stateAfterAFrame();
    void projection_data();
    void projection();
    void camera_data();
    void camera();
    void boxFaces_data();
    void boxFaces();
    void rubberBand();
};

void FrameTest::stateAfterAFrame()
{
    FrameView view(QSize(400, 300));
    QVERIFY(view.ready);
    view.frame();
    QCOMPARE(glIsEnabled(GL_CULL_FACE), GLboolean(GL_TRUE));
    QCOMPARE(integer(GL_CULL_FACE_MODE), GLint(GL_BACK));
    QCOMPARE(integer(GL_FRONT_FACE), GLint(GL_CCW));
    QCOMPARE(glIsEnabled(GL_BLEND), GLboolean(GL_TRUE));
    QCOMPARE(integer(GL_BLEND_SRC_RGB), GLint(GL_SRC_ALPHA));
    QCOMPARE(integer(GL_BLEND_DST_RGB), GLint(GL_ONE_MINUS_SRC_ALPHA));
    // The alpha stays that of the clear, opaque, for compositors.
    QCOMPARE(integer(GL_BLEND_SRC_ALPHA), GLint(GL_ZERO));
    QCOMPARE(integer(GL_BLEND_DST_ALPHA), GLint(GL_ONE));
    QCOMPARE(glIsEnabled(GL_DEPTH_TEST), GLboolean(GL_FALSE));
    GLfloat clear[4] = {-1, -1, -1, -1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    for (int channel = 0; channel < 4; ++channel)
        COMPARE_FLOAT_EXACT(clear[channel], channel == 3 ? 1.0f : 0.0f);
    // Between frames the view's program is current and the matrices are the
    // camera's, with nothing left on either stack.
    QCOMPARE(GLuint(integer(GL_CURRENT_PROGRAM)), view.probe.shader()->programHandle());
    QCOMPARE(integer(GL_MATRIX_MODE), GLint(GL_MODELVIEW));
    QCOMPARE(integer(GL_MODELVIEW_STACK_DEPTH), 1);
    QCOMPARE(integer(GL_PROJECTION_STACK_DEPTH), 1);
    QCOMPARE(glIsEnabled(GL_POINT_SMOOTH), GLboolean(GL_FALSE));
    GLfloat pointSize = 0;
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    COMPARE_FLOAT_EXACT(pointSize, 1.0f);
    QCOMPARE(glGetError(), GLenum(GL_NO_ERROR));
}

void FrameTest::projection_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("800 x 600") << QSize(800, 600);
    QTest::newRow("801 x 333") << QSize(801, 333);
    QTest::newRow("300 x 1100") << QSize(300, 1100);
}

void FrameTest::projection()
{
    QFETCH(QSize, size);
    FrameView view(QSize(400, 300));
    QVERIFY(view.ready);
    view.widget.resize(size);
    QTRY_COMPARE(QSize(view.probe.viewWidth(), view.probe.viewHeight()), size);
    view.frame();
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    QCOMPARE(QRect(viewport[0], viewport[1], viewport[2], viewport[3]), QRect(QPoint(0, 0), size));
    GLfloat m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    // gluPerspective: m[5] = cot(fov / 2), m[0] = m[5] / aspect,
    // m[10] = (f + n) / (n - f), m[14] = 2·f·n / (n - f), m[11] = -1.
    const double nearPlane = m[14] / (m[10] - 1.0);
    const double farPlane = m[14] / (m[10] + 1.0);
    const double fov = 2.0 * std::atan(1.0 / m[5]) * 180.0 / M_PI;
    const double aspect = double(m[5]) / m[0];
    QVERIFY2(std::fabs(nearPlane - 0.1) < 1e-6, qPrintable(QString::number(nearPlane, 'g', 9)));
    // (f + n) / (n - f) + 1 is small, so the far plane comes out less exactly.
    QVERIFY2(std::fabs(farPlane - 100.0) < 0.05, qPrintable(QString::number(farPlane, 'g', 9)));
    QVERIFY2(std::fabs(fov - 45.0) < 1e-4, qPrintable(QString::number(fov, 'g', 9)));
    QVERIFY2(std::fabs(aspect - double(size.width()) / size.height()) < 1e-5, qPrintable(QString::number(aspect, 'g', 9)));
    COMPARE_FLOAT_EXACT(m[11], -1.0f);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15})
        COMPARE_FLOAT_EXACT(m[i], 0.0f);
}

void FrameTest::camera_data()
{
    QTest::addColumn<float>("pitch");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("distance");
    QTest::newRow("start") << 0.0f << 0.0f << 10.0f;
    QTest::newRow("orbited") << 0.4f << 2.0f << 7.0f;
    QTest::newRow("from below") << -1.1f << -0.7f << 3.0f;
    QTest::newRow("over the pole") << 2.2f << 0.5f << 12.0f;
}

void FrameTest::camera()
{
    QFETCH(float, pitch);
    QFETCH(float, yaw);
    QFETCH(float, distance);
    FrameView view(QSize(400, 300));
    QVERIFY(view.ready);
    view.probe.setCamera(pitch, yaw, distance);
    view.frame();
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // The camera sits at the eye, looks along viewDir, with up and right as
    // the screen's: eye and world axes land where the eye space puts them.
    const GLWidgetProbe &p = view.probe;
    const struct
    {
        Vector3 v;
        double w;
        double expected[3];
    } cases[] = {{p.eye(), 1, {0, 0, 0}},
                 {Vector3(0, 0, 0), 1, {0, 0, -distance}},
                 {p.viewDir(), 0, {0, 0, -1}},
                 {p.up(), 0, {0, 1, 0}},
                 {p.right(), 0, {1, 0, 0}}};
    for (const auto &c : cases) {
        const double in[4] = {c.v.x, c.v.y, c.v.z, c.w};
        double out[4];
        transform(m, in, out);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(std::fabs(out[i] - c.expected[i]) < 1e-5 * (1 + distance),
                     qPrintable(QString("%1 goes to (%2, %3, %4)")
                                    .arg(QString(text(c.v)))
                                    .arg(out[0])
                                    .arg(out[1])
                                    .arg(out[2])));
    }
}

void FrameTest::boxFaces_data()
{
    QTest::addColumn<float>("pitch");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("distance");
    QTest::addColumn<Vector3>("first");
    QTest::addColumn<Vector3>("second");
    const struct
    {
        const char *name;
        float pitch, yaw, distance;
    } cameras[] = {{"start", 0.0f, 0.0f, 10.0f},
                   {"from the low corner", 0.35f, 0.6f, 6.0f},
                   {"from the high corner", -0.45f, 3.9f, 5.0f}};
    // Swapping the corners on one axis or three winds every face the other
    // way round, so culling keeps the far faces; on two axes the near ones.
    const struct
    {
        const char *name;
        Vector3 first, second;
    } boxes[] = {{"as at start", Vector3(-1, -1, -1), Vector3(1, 1, 1)},
                 {"swapped in x", Vector3(1, -1, -1), Vector3(-1, 1, 1)},
                 {"swapped in y", Vector3(-1, 1, -1), Vector3(1, -1, 1)},
                 {"swapped in z", Vector3(-1, -1, 1), Vector3(1, 1, -1)},
                 {"swapped in x and y", Vector3(1, 1, -1), Vector3(-1, -1, 1)},
                 {"swapped in all", Vector3(1, 1, 1), Vector3(-1, -1, -1)},
                 {"flat and long", Vector3(-1.5f, -0.3f, -0.6f), Vector3(0.8f, 0.4f, 1.2f)}};
    for (const auto &camera : cameras)
        for (const auto &box : boxes)
            QTest::addRow("%s, %s", camera.name, box.name)
                << camera.pitch << camera.yaw << camera.distance << box.first << box.second;
}

void FrameTest::boxFaces()
{
    QFETCH(float, pitch);
    QFETCH(float, yaw);
    QFETCH(float, distance);
    QFETCH(Vector3, first);
    QFETCH(Vector3, second);
    FrameView view(QSize(400, 300));
    QVERIFY(view.ready);
    view.probe.setCamera(pitch, yaw, distance);
    view.probe.corner1().location = first;
    view.probe.corner2().location = second;
    const QImage image = view.frame();

    const GLWidgetProbe &p = view.probe;
    // Wound the other way round, the box shows the faces a ray leaves it by.
    const bool farFaces = ((first.x > second.x) + (first.y > second.y) + (first.z > second.z)) % 2 == 1;
    const double w = image.width(), h = image.height(), t = std::tan(22.5 * M_PI / 180.0);
    auto faceAt = [&](double x, double y) {
        const double sx = (2.0 * x / w - 1.0) * t * w / h, sy = (1.0 - 2.0 * y / h) * t;
        const double dir[3] = {p.viewDir().x + sx * p.right().x + sy * p.up().x,
                               p.viewDir().y + sx * p.right().y + sy * p.up().y,
                               p.viewDir().z + sx * p.right().z + sy * p.up().z};
        return meet(p.eye(), dir, first, second, farFaces);
    };
    // The corner dots are drawn over the box.
    const QPointF dots[] = {project(p, first), project(p, second)};

    long judged = 0, onBox = 0, wrong = 0;
    QString firstWrong;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPointF centre(x + 0.5, y + 0.5);
            if (std::any_of(std::begin(dots), std::end(dots),
                            [&](QPointF d) { return QLineF(d, centre).length() < 8; }))
                continue;
            // Only where the whole pixel sees one face, away from every edge.
            const Face face = faceAt(centre.x(), centre.y());
            const double r = 0.7;
            if (!(faceAt(centre.x() - r, centre.y()) == face && faceAt(centre.x() + r, centre.y()) == face &&
                  faceAt(centre.x(), centre.y() - r) == face && faceAt(centre.x(), centre.y() + r) == face))
                continue;
            ++judged;
            onBox += face.axis >= 0;
            const QRgb expected = frontColour(face);
            if (!alike(image.pixel(x, y), expected, 1) && wrong++ == 0)
                firstWrong = QString("(%1, %2) is %3, not %4")
                                 .arg(x)
                                 .arg(y)
                                 .arg(rgb(image.pixel(x, y)), rgb(expected));
        }
    }
    QVERIFY2(wrong == 0, qPrintable(QString("%1 of %2 pixels wrong; %3").arg(wrong).arg(judged).arg(firstWrong)));
    QVERIFY2(onBox > 1000, qPrintable(QString("only %1 pixels on the box").arg(onBox)));
}

void FrameTest::rubberBand()
{
    FrameView view(QSize(800, 600));
    QVERIFY(view.ready);
    const QImage before = view.frame();
    // From empty space down to the middle of the box: the band crosses it.
    const QPoint anchor(40, 40), free(400, 300);
    QTest::mousePress(&view.widget, Qt::LeftButton, Qt::NoModifier, anchor);
    QTest::mouseMove(&view.widget, free);
    QVERIFY(view.probe.rubberBandActive());
    const QImage during = view.frame();
    QTest::mouseRelease(&view.widget, Qt::LeftButton, Qt::NoModifier, free);

    // White at alpha 0.5 over what the frame holds there: 128 over black.
    const QRect band(anchor, free);
    auto onOutline = [&](int x, int y) {
        const bool alongX = x >= band.left() - 1 && x <= band.right() + 1;
        const bool alongY = y >= band.top() - 1 && y <= band.bottom() + 1;
        return (alongX && (std::abs(y - band.top()) <= 1 || std::abs(y - band.bottom()) <= 1)) ||
               (alongY && (std::abs(x - band.left()) <= 1 || std::abs(x - band.right()) <= 1));
    };
    long changed = 0, overBox = 0;
    for (int y = 0; y < during.height(); ++y) {
        for (int x = 0; x < during.width(); ++x) {
            const QRgb a = before.pixel(x, y), b = during.pixel(x, y);
            if (a == b)
                continue;
            ++changed;
            QVERIFY2(onOutline(x, y), qPrintable(QString("(%1, %2) changed off the band").arg(x).arg(y)));
            auto over = [](QRgb p) {
                return qRgb((255 + qRed(p) + 1) / 2, (255 + qGreen(p) + 1) / 2, (255 + qBlue(p) + 1) / 2);
            };
            const QRgb blended = over(a);
            // Where two sides meet, both may cover the corner pixel.
            const bool corner = (std::abs(x - band.left()) <= 1 || std::abs(x - band.right()) <= 1) &&
                                (std::abs(y - band.top()) <= 1 || std::abs(y - band.bottom()) <= 1);
            QVERIFY2(alike(b, blended, 1) || (corner && alike(b, over(blended), 1)),
                     qPrintable(QString("(%1, %2) is %3 over %4, not %5")
                                                          .arg(x)
                                                          .arg(y)
                                                          .arg(rgb(b), rgb(a), rgb(blended))));
            overBox += qBlue(a) != qRed(a);
        }
    }
    // Every side is drawn along its whole length, one pixel wide.
    for (int x = band.left() + 2; x < band.right() - 1; ++x)
        for (int y : {band.top(), band.bottom()})
            QVERIFY2(during.pixel(x, y - 1) != before.pixel(x, y - 1) || during.pixel(x, y) != before.pixel(x, y) ||
                         during.pixel(x, y + 1) != before.pixel(x, y + 1),
                     qPrintable(QString("no band at (%1, %2)").arg(x).arg(y)));
    for (int y = band.top() + 2; y < band.bottom() - 1; ++y)
        for (int x : {band.left(), band.right()})
            QVERIFY2(during.pixel(x - 1, y) != before.pixel(x - 1, y) || during.pixel(x, y) != before.pixel(x, y) ||
                         during.pixel(x + 1, y) != before.pixel(x + 1, y),
                     qPrintable(QString("no band at (%1, %2)").arg(x).arg(y)));
    QVERIFY(changed < 2 * (band.width() + band.height()) + 8);
    // Part of it lies over the box, drawn over it, not under.
    QVERIFY2(overBox > 100, qPrintable(QString::number(overBox)));
}

QTEST_MAIN(FrameTest)
#include "FrameTest.moc"

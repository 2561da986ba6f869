#include "MyDot.h"
#include "SceneManager.h"
#include "VectorCompare.h"

#include <GL/gl.h>

#include <QGLWidget>
#include <QtTest>

#include <deque>

namespace {

// A region that holds exactly the listed points.
class Points : public Region
{
public:
    explicit Points(std::vector<Vector3> points) : points(std::move(points)) {}
    QString name() const override { return "points"; }
    Vector3 referencePoint() const override { return Vector3(0, 0, 0); }
    bool contains(const Vector3 &p) const override
    {
        for (const Vector3 &q : points) {
            if (q.x == p.x && q.y == p.y && q.z == p.z)
                return true;
        }
        return false;
    }

private:
    std::vector<Vector3> points;
};

// Two dots on one row of a real context, one world unit to a pixel, y up,
// blended as the view blends them.
struct Canvas
{
    Canvas()
    {
        widget.resize(200, 200);
        widget.show();
        ready = QTest::qWaitForWindowExposed(&widget);
        widget.makeCurrent();
        glViewport(0, 0, 200, 200);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 200, 0, 200, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glClearColor(0, 0, 0, 0);
        for (MyDot &dot : dots)
            scene.addEntity(&dot);
    }

    void select(const std::vector<int> &indices)
    {
        std::vector<Vector3> positions;
        for (int i : indices)
            positions.push_back(dots[std::size_t(i)].location);
        Points region(positions);
        scene.select(region);
    }

    QGLWidget widget;
    std::deque<MyDot> dots{MyDot(Vector3(50.5f, 100.5f, 0)), MyDot(Vector3(150.5f, 100.5f, 0))};
    SceneManager scene;
    bool ready = false;
};

enum Kind { nothing, translucentDot, opaqueDot, marker };

// What the row through y = 100 shows within a distance of a centre: how
// many pixels reach half of the brightest green, the brightest green, the
// dimmest green that is lit at all, and whether any red or blue is there.
struct Spot
{
    int width = 0;
    int peak = 0;
    int dimmest = 255;
    bool pureGreen = true;
};

Spot spot(const QImage &row, int centre, int reach)
{
    Spot s;
    for (int x = centre - reach; x <= centre + reach; ++x) {
        const QRgb p = row.pixel(x, 0);
        s.peak = std::max(s.peak, qGreen(p));
        if (qGreen(p) > 0)
            s.dimmest = std::min(s.dimmest, qGreen(p));
        s.pureGreen = s.pureGreen && qRed(p) == 0 && qBlue(p) == 0;
    }
    for (int x = centre - reach; x <= centre + reach; ++x)
        s.width += s.peak > 0 && 2 * qGreen(row.pixel(x, 0)) >= s.peak;
    return s;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<int>)

// SceneManager::draw in a real context, read back in pixels: which dots
// and markers it draws, how large, how opaque.
class SceneDrawTest : public QObject
{
    Q_OBJECT

private slots:
    void drawn_data();
    void drawn();
};

void SceneDrawTest::drawn_data()
{
    // What shows at x = 50 (the first dot), 100 (their midpoint) and 150.
    QTest::addColumn<std::vector<int>>("selected");
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<QVector<int>>("kinds");
    QTest::newRow("nothing selected") << std::vector<int>{} << false
                                      << QVector<int>{translucentDot, nothing, translucentDot};
    // The marker lies on the selected dot and covers it.
    QTest::newRow("the first") << std::vector<int>{0} << false << QVector<int>{marker, nothing, translucentDot};
    QTest::newRow("the second") << std::vector<int>{1} << false << QVector<int>{translucentDot, nothing, marker};
    QTest::newRow("both") << std::vector<int>{0, 1} << false << QVector<int>{opaqueDot, marker, opaqueDot};
    // The centroid outlives clearSelection; the marker does not.
    QTest::newRow("both, then cleared") << std::vector<int>{0, 1} << true
                                        << QVector<int>{translucentDot, nothing, translucentDot};
}

void SceneDrawTest::drawn()
{
    QFETCH(std::vector<int>, selected);
    QFETCH(bool, cleared);
    QFETCH(QVector<int>, kinds);
    Canvas canvas;
    QVERIFY(canvas.ready);
    canvas.select(selected);
    if (cleared)
        canvas.scene.clearSelection();
    glClear(GL_COLOR_BUFFER_BIT);
    canvas.scene.draw();
    glFinish();
    QImage row(200, 1, QImage::Format_RGBA8888);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 100, 200, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.bits());

    // Smooth points lose about half a pixel at the rim, so the run at half the
    // peak or more is the point's size or one less. A translucent point's rim
    // shows its alpha, 0.3 · 255 over black; llvmpipe makes its middle
    // brighter (138 here), so that is only held below the opaque 255.
    const int centres[] = {50, 100, 150};
    for (int i = 0; i < 3; ++i) {
        const Spot s = spot(row, centres[i], 20);
        const QString where = QString("at x = %1: %2 px, green %3 to %4")
                                  .arg(centres[i])
                                  .arg(s.width)
                                  .arg(s.dimmest)
                                  .arg(s.peak);
        QVERIFY2(s.pureGreen, qPrintable(where));
        switch (kinds[i]) {
        case nothing:
            QVERIFY2(s.peak == 0, qPrintable(where));
            break;
        case translucentDot:
            QVERIFY2((s.width == 5 || s.width == 6) && std::abs(s.dimmest - 77) <= 2 && s.peak < 200,
                     qPrintable(where));
            break;
        case opaqueDot:
            QVERIFY2((s.width == 5 || s.width == 6) && s.peak == 255, qPrintable(where));
            break;
        case marker:
            QVERIFY2((s.width == 11 || s.width == 12) && s.peak == 255, qPrintable(where));
            break;
        }
    }
    // Nothing of it outlives the call.
    GLfloat size = 0;
    glGetFloatv(GL_POINT_SIZE, &size);
    COMPARE_FLOAT_EXACT(size, 1.0f);
    QCOMPARE(glIsEnabled(GL_POINT_SMOOTH), GLboolean(GL_FALSE));
}

QTEST_MAIN(SceneDrawTest)
#include "SceneDrawTest.moc"

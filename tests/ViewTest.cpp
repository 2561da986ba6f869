#include "GLWidget.h"
#include "GLWidgetProbe.h"
#include "ShaderProgram.h"
#include "VectorCompare.h"
#include "ViewHelpers.h"
#include "Window.h"

#include <QSlider>
#include <QtTest>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(Vector3)

class ViewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void construction();
    void uniformsAtStart();
    void uniformsAfterFirstFrame();
    void wheel_data();
    void wheel();
    void wheelNeverLosesTheCamera();
    void rightButtonOrbit_data();
    void rightButtonOrbit();
    void levelsThroughTheSliders_data();
    void levelsThroughTheSliders();
    void zeroHeightKeepsProjectionFinite();

private:
    Window *window = nullptr;
    GLWidget *view = nullptr;
};

void ViewTest::init()
{
    window = new Window;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    view = window->findChild<GLWidget *>();
    QVERIFY(view);
    view->makeCurrent();
}

void ViewTest::cleanup()
{
    delete window;
    window = nullptr;
    view = nullptr;
}

void ViewTest::construction()
{
    GLWidgetProbe probe(view);
    QCOMPARE(view->size(), QSize(800, 600));
    QCOMPARE(view->minimumSizeHint(), QSize(50, 50));
    QVERIFY(probe.timerActive());
    QCOMPARE(probe.timerInterval(), 55);
    const auto &entities = probe.scene()->entityList();
    QCOMPARE(int(entities.size()), 2);
    QCOMPARE(entities[0], static_cast<Entity *>(&probe.corner1()));
    QCOMPARE(entities[1], static_cast<Entity *>(&probe.corner2()));
    COMPARE_VECTOR(probe.corner1().location, Vector3(-1, -1, -1), 1e-5f);
    COMPARE_VECTOR(probe.corner2().location, Vector3(1, 1, 1), 1e-5f);
    COMPARE_VECTOR(probe.eye(), Vector3(0, 0, -10), 1e-5f);
    COMPARE_VECTOR(probe.up(), Vector3(0, 1, 0), 1e-5f);
    COMPARE_VECTOR(probe.right(), Vector3(-1, 0, 0), 1e-5f);
    QCOMPARE(probe.viewWidth(), 800);
    QCOMPARE(probe.viewHeight(), 600);
}

void ViewTest::uniformsAtStart()
{
    // The program that is current between frames is the view's own.
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    QCOMPARE(GLuint(program), GLWidgetProbe(view).shader()->programHandle());
    COMPARE_VECTOR(currentUniform("pos"), Vector3(0, 0, -10), 1e-5f);
    QCOMPARE(currentUniform("level").x, 0.01f);
    QCOMPARE(currentUniform("level1").x, 0.01f);
    const float length = std::sqrt(4.52f);
    COMPARE_VECTOR(currentUniform("lightDir"), Vector3(-0.6f / length, 0.4f / length, -2.0f / length), 1e-5f);
    COMPARE_VECTOR(currentUniform("box1"), Vector3(-1, -1, -1), 1e-5f);
    COMPARE_VECTOR(currentUniform("box2"), Vector3(1, 1, 1), 1e-5f);
}

void ViewTest::uniformsAfterFirstFrame()
{
    GLWidgetProbe probe(view);
    probe.corner2().location = Vector3(2, 1, 1);
    probe.paint();
    COMPARE_VECTOR(currentUniform("box1"), Vector3(-1, -1, -1), 1e-5f);
    COMPARE_VECTOR(currentUniform("box2"), Vector3(2, 1, 1), 1e-5f);
    QCOMPARE(currentUniform("step_length").x, 0.002f * std::sqrt(17.0f));
    COMPARE_VECTOR(currentUniform("color_s"), Vector3(1, 1, 1), 1e-5f);
    probe.corner2().location = Vector3(1, 1, 1);
    probe.paint();
    QCOMPARE(currentUniform("step_length").x, 0.002f * std::sqrt(12.0f));
}

void ViewTest::wheel_data()
{
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<float>("distance");
    QTest::newRow("zero delta zooms in") << QList<int>{0} << 8.0f;
    QTest::newRow("forward") << QList<int>{120} << 8.0f;
    QTest::newRow("backward") << QList<int>{-120} << 12.5f;
    QTest::newRow("size of delta ignored") << QList<int>{-1, -960} << 15.625f;
    QTest::newRow("forward then backward") << QList<int>{120, -120} << 10.0f;
}

void ViewTest::wheel()
{
    QFETCH(QList<int>, deltas);
    QFETCH(float, distance);
    GLWidgetProbe probe(view);
    for (int delta : deltas)
        sendWheel(view, delta);
    QCOMPARE(probe.distance(), distance);
    COMPARE_VECTOR(currentUniform("pos"), Vector3(0, 0, -distance), 1e-5f);
}

void ViewTest::wheelNeverLosesTheCamera()
{
    GLWidgetProbe probe(view);
    for (int i = 0; i < 1000; ++i)
        sendWheel(view, 120);
    QVERIFY(std::isnormal(probe.distance()));
    sendWheel(view, -120);
    QVERIFY(std::isnormal(probe.distance()));
    for (int i = 0; i < 2000; ++i)
        sendWheel(view, -120);
    QVERIFY(std::isnormal(probe.distance()));
    const Vector3 pos = currentUniform("pos");
    QVERIFY(std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(pos.z));
    sendWheel(view, 120);
    QVERIFY(probe.distance() < std::numeric_limits<float>::max());
}

void ViewTest::rightButtonOrbit_data()
{
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<float>("pitch");
    QTest::addColumn<float>("yaw");
    QTest::newRow("10 px right") << QPoint(10, 0) << 0.0f << -0.2f;
    QTest::newRow("10 px down") << QPoint(0, 10) << -0.2f << 0.0f;
}

void ViewTest::rightButtonOrbit()
{
    QFETCH(QPoint, move);
    QFETCH(float, pitch);
    QFETCH(float, yaw);
    GLWidgetProbe probe(view);
    const QPoint start(300, 200);
    QTest::mousePress(view, Qt::RightButton, Qt::NoModifier, start);
    QTest::mouseMove(view, start + move);
    QTest::mouseRelease(view, Qt::RightButton, Qt::NoModifier, start + move);
    QCOMPARE(probe.pitch() + 1.0f, pitch + 1.0f);
    QCOMPARE(probe.yaw() + 1.0f, yaw + 1.0f);
    const Vector3 expected(std::cos(pitch) * std::sin(yaw) * -10.0f, std::sin(pitch) * -10.0f,
                           std::cos(pitch) * std::cos(yaw) * -10.0f);
    COMPARE_VECTOR(probe.eye(), expected, 1e-5f);
    COMPARE_VECTOR(currentUniform("pos"), expected, 1e-5f);
    QCOMPARE(probe.lastMouseX(), (start + move).x());
    QCOMPARE(probe.lastMouseY(), (start + move).y());
}

void ViewTest::levelsThroughTheSliders_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<float>("level");
    QTest::addColumn<float>("level1");
    QTest::newRow("500, 20") << 500 << 20 << 0.2f << 5.0f;
    QTest::newRow("20, 500") << 20 << 500 << 0.2f << 5.0f;
    QTest::newRow("equal") << 300 << 300 << 3.0f << 3.0f;
    QTest::newRow("first to 2") << 2 << 1 << 0.01f << 0.02f;
    QTest::newRow("extremes") << 1000 << 1 << 0.01f << 10.0f;
}

void ViewTest::levelsThroughTheSliders()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(float, level);
    QFETCH(float, level1);
    const QList<QSlider *> sliders = window->findChildren<QSlider *>();
    QCOMPARE(sliders.size(), 2);
    sliders[0]->setValue(first);
    sliders[1]->setValue(second);
    QCOMPARE(currentUniform("level").x, level);
    QCOMPARE(currentUniform("level1").x, level1);
}

void ViewTest::zeroHeightKeepsProjectionFinite()
{
    // 0 / 0 would put NaN into every pixel's projection.
    for (int width : {200, 0}) {
        GLWidgetProbe(view).resizeGL(width, 0);
        GLfloat projection[16];
        glMatrixMode(GL_PROJECTION);
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        glMatrixMode(GL_MODELVIEW);
        for (GLfloat value : projection)
            QVERIFY(std::isfinite(value));
    }
}

QTEST_MAIN(ViewTest)
#include "ViewTest.moc"

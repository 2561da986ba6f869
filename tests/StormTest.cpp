#include "GLWidget.h"
#include "GLWidgetProbe.h"
#include "VectorCompare.h"
#include "ViewHelpers.h"
#include "Window.h"

#include <QSlider>
#include <QtTest>

#include <cmath>
#include <random>

class StormTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void inputStorm_data();
    void inputStorm();
    void windowSizes_data();
    void windowSizes();
    void resizingEveryFrame();

private:
    void checkState();

    Window *window = nullptr;
    GLWidget *view = nullptr;
};

void StormTest::init()
{
    window = new Window;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    view = window->findChild<GLWidget *>();
}

void StormTest::cleanup()
{
    delete window;
}

void StormTest::checkState()
{
    GLWidgetProbe probe(view);
    QVERIFY(finite(probe.corner1().location));
    QVERIFY(finite(probe.corner2().location));
    QVERIFY(finite(probe.scene()->selectionCentroid()));
    QVERIFY(finite(probe.eye()) && finite(probe.viewDir()) && finite(probe.up()) && finite(probe.right()));
    QVERIFY(std::isnormal(probe.distance()));

    view->makeCurrent();
    while (glGetError() != GL_NO_ERROR) {
    }
    probe.paint();
    QCOMPARE(glGetError(), GLenum(GL_NO_ERROR));
    QVERIFY(near(currentUniform("pos"), probe.eye()));
    QVERIFY(near(currentUniform("box1"), probe.corner1().location));
    QVERIFY(near(currentUniform("box2"), probe.corner2().location));
    const QList<QSlider *> sliders = window->findChildren<QSlider *>();
    const float a = float(sliders[0]->value()) * 0.01f;
    const float b = float(sliders[1]->value()) * 0.01f;
    QCOMPARE(currentUniform("level").x, std::min(a, b));
    QCOMPARE(currentUniform("level1").x, std::max(a, b));
}

void StormTest::inputStorm_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("events");
    for (unsigned seed : {1u, 7u, 2026u})
        QTest::addRow("seed %u", seed) << seed << 4000;
}

void StormTest::inputStorm()
{
    QFETCH(unsigned, seed);
    QFETCH(int, events);
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const QList<QSlider *> sliders = window->findChildren<QSlider *>();
    GLWidgetProbe probe(view);
    Qt::MouseButtons held;
    auto somewhere = [&] {
        // Mostly inside the view, sometimes far outside it.
        return pick(0, 4) == 0 ? QPoint(pick(-5000, 5000), pick(-5000, 5000)) : QPoint(pick(0, 799), pick(0, 599));
    };
    // Start near the corners so that grabs and drags really happen.
    const QPoint corners[] = {QPoint(334, 234), QPoint(480, 380)};
    long delivered = 0;
    for (int i = 0; i < events; ++i, ++delivered) {
        const int kind = pick(0, 99);
        const Qt::MouseButton button = pick(0, 1) ? Qt::LeftButton : Qt::RightButton;
        if (kind < 15) {
            if (!(held & button)) {
                QTest::mousePress(view, button, Qt::NoModifier, pick(0, 2) ? somewhere() : corners[pick(0, 1)]);
                held |= button;
            }
        } else if (kind < 30) {
            if (held & button) {
                QTest::mouseRelease(view, button, Qt::NoModifier, somewhere());
                held &= ~Qt::MouseButtons(button);
            }
        } else if (kind < 85) {
            QTest::mouseMove(view, somewhere());
        } else if (kind < 95) {
            // Bursts far past any sensible zoom, in both directions.
            const int delta = pick(0, 1) ? 120 : -120;
            for (int n = pick(1, 400); n > 0; --n, ++delivered)
                sendWheel(view, delta);
        } else {
            sliders[pick(0, 1)]->setValue(pick(0, 1) ? pick(1, 1000) : (pick(0, 1) ? 1 : 1000));
        }
        if (i % 500 == 0)
            probe.paint();
    }
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        if (held & button)
            QTest::mouseRelease(view, button, Qt::NoModifier, QPoint(10, 10));
    }
    qInfo("%ld events delivered", delivered);
    checkState();
    // Still usable: a rubber band over the whole view selects what lies in it.
    probe.setCamera(0, 0, 10);
    probe.corner1().location = Vector3(-1, -1, -1);
    probe.corner2().location = Vector3(1, 1, 1);
    probe.scene()->clearSelection();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    QTest::mouseMove(view, QPoint(798, 598));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(798, 598));
    QCOMPARE(probe.scene()->selection(), (std::vector<int>{0, 1}));
}

void StormTest::windowSizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("minimum") << QSize(50, 50);
    QTest::newRow("very wide") << QSize(1800, 60);
    QTest::newRow("very tall") << QSize(300, 1100);
    QTest::newRow("odd") << QSize(801, 333);
}

void StormTest::windowSizes()
{
    QFETCH(QSize, size);
    GLWidgetProbe probe(view);
    window->resize(window->size() - view->size() + size);
    QTRY_COMPARE(view->size(), size);
    QTRY_COMPARE(QSize(probe.viewWidth(), probe.viewHeight()), size);
    checkState();

    const Vector3 centre = view->rayDirection(size.width() / 2, size.height() / 2);
    QVERIFY(near(centre, probe.viewDir()));
    // A rubber band a few pixels around the projection of (1, 1, 1) selects it alone.
    const float scale = float(size.height()) / 2.0f / std::tan(float(M_PI) / 8.0f) / 11.0f;
    const QPoint corner2(size.width() / 2 - int(std::lround(scale)), size.height() / 2 - int(std::lround(scale)));
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, corner2 - QPoint(2, 2));
    QTest::mouseMove(view, corner2 + QPoint(2, 2));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, corner2 + QPoint(2, 2));
    QCOMPARE(probe.scene()->selection(), std::vector<int>{1});
}

void StormTest::resizingEveryFrame()
{
    GLWidgetProbe probe(view);
    std::mt19937 random(5);
    for (int frame = 0; frame < 60; ++frame) {
        const QSize size(std::uniform_int_distribution<int>(50, 1500)(random),
                         std::uniform_int_distribution<int>(50, 1000)(random));
        window->resize(window->size() - view->size() + size);
        QTest::qWait(55);
        QCOMPARE(QSize(probe.viewWidth(), probe.viewHeight()), view->size());
    }
    checkState();
}

QTEST_MAIN(StormTest)
#include "StormTest.moc"

/*
 * Tests the main window through Qt Test: that mainWindow() gives one and the same top-level
 * window, that its layout holds a GLWidget and then two vertical sliders from 1 to 1000, and how
 * slider values reach the GL widget's two levels, read through a GLWidgetProbe. Every test shares
 * that one window, so slider values carry from test to test and from row to row.
 */
#include "GLWidget.h"
#include "GLWidgetProbe.h"
#include "VectorCompare.h"
#include "Window.h"

#include <QHBoxLayout>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void oneWindow();
    void titleAndLayout();
    void slidersStartAtOneAndStaySilent();
    void sliderReachesItsLevel_data();
    void sliderReachesItsLevel();
};

void WindowTest::oneWindow()
{
    Window *first = mainWindow();
    QVERIFY(first);
    // A second call must return the same pointer, not build another window.
    QCOMPARE(mainWindow(), first);
    QCOMPARE(QApplication::topLevelWidgets().count(), 1);
}

void WindowTest::titleAndLayout()
{
    Window *window = mainWindow();
    QCOMPARE(window->windowTitle(), QString("Orvanel"));
    QVERIFY(window->isWindow());
    QLayout *layout = window->layout();
    QVERIFY(qobject_cast<QHBoxLayout *>(layout));
    QCOMPARE(layout->count(), 3);
    QVERIFY(qobject_cast<GLWidget *>(layout->itemAt(0)->widget()));
    for (int i = 1; i < 3; ++i) {
        auto *slider = qobject_cast<QSlider *>(layout->itemAt(i)->widget());
        QVERIFY(slider);
        QCOMPARE(slider->orientation(), Qt::Vertical);
        QCOMPARE(slider->minimum(), 1);
        QCOMPARE(slider->maximum(), 1000);
        QCOMPARE(slider->parentWidget(), static_cast<QWidget *>(window));
    }
    QCOMPARE(layout->itemAt(0)->widget()->parentWidget(), static_cast<QWidget *>(window));
}

void WindowTest::slidersStartAtOneAndStaySilent()
{
    Window *window = mainWindow();
    GLWidgetProbe probe(window->findChild<GLWidget *>());
    for (QSlider *slider : window->findChildren<QSlider *>()) {
        QCOMPARE(slider->value(), 1);
        QSignalSpy spy(slider, &QSlider::valueChanged);
        // Setting the value it already has must not emit valueChanged.
        slider->setValue(1);
        QCOMPARE(spy.count(), 0);
    }
    // Exact compare: value 1 must give 0.01 on both levels.
    COMPARE_FLOAT_EXACT(probe.levelA(), 0.01f);
    COMPARE_FLOAT_EXACT(probe.levelB(), 0.01f);
}

void WindowTest::sliderReachesItsLevel_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::addColumn<float>("levelA");
    QTest::addColumn<float>("levelB");
    // Each level is expected to be its slider's value over 100: 2 gives 0.02, 700 gives 7.0. Row
    // "second" still expects levelA 0.02 because the first row left that slider at 2.
    QTest::newRow("first") << 0 << 2 << 0.02f << 0.01f;
    QTest::newRow("second") << 1 << 700 << 0.02f << 7.0f;
}

void WindowTest::sliderReachesItsLevel()
{
    QFETCH(int, index);
    QFETCH(int, value);
    QFETCH(float, levelA);
    QFETCH(float, levelB);
    Window *window = mainWindow();
    GLWidgetProbe probe(window->findChild<GLWidget *>());
    // Layout item 0 is the GLWidget, so slider index i sits at item 1 + i.
    QSlider *slider = qobject_cast<QSlider *>(window->layout()->itemAt(1 + index)->widget());
    QSignalSpy spy(slider, &QSlider::valueChanged);
    slider->setValue(value);
    QCOMPARE(spy.count(), 1);
    COMPARE_FLOAT_EXACT(probe.levelA(), levelA);
    COMPARE_FLOAT_EXACT(probe.levelB(), levelB);
}

// Qt Test runs the slots in the order they are declared, so the starting values are checked before
// any row moves a slider.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"

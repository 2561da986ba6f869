/*
 * Launches the viewer process and sends it 2400 real X input actions in 40 batches of 60, drawn
 * from a Mersenne Twister with a fixed seed so every run repeats the same storm. The actions are
 * pointer moves, button presses and releases, wheel bursts and slider clicks. After each batch the
 * process must still be running. At the end every held button is released, and the view must still
 * grab at 800 × 600 and exit cleanly with empty standard error.
 */
#include "ViewerProcess.h"

#include <QtTest>

#include <random>

class ExternalStormTest : public QObject
{
    Q_OBJECT

private slots:
    void realInputStorm();
};

void ExternalStormTest::realInputStorm()
{
    ViewerProcess viewer(SHADER_DIR);
    QVERIFY(viewer.start());
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));

    std::mt19937 random(1216);
    auto pick = [&](int lo, int hi) { return QString::number(std::uniform_int_distribution<int>(lo, hi)(random)); };
    // Indexed directly by button number 1 or 3; entries 0 and 2 stay unused.
    bool held[4] = {false, false, false, false};
    int events = 0;
    for (int batch = 0; batch < 40; ++batch) {
        QStringList words;
        // events counts every draw, including the slider draws that add no words while a button is
        // held.
        for (int i = 0; i < 60; ++i, ++events) {
            // Draws 0..49 are moves, 50..64 button toggles, 65..84 wheel bursts and 85..99 slider
            // clicks.
            const int kind = std::uniform_int_distribution<int>(0, 99)(random);
            // Odd draws use button 1, even draws use button 3.
            const int button = kind % 2 ? 1 : 3;
            if (kind < 50) {
                // The view, or beyond it while a button may be held.
                if (kind % 5 == 0)
                    words << "mousemove" << pick(0, 1900) << pick(0, 1190);
                else
                    words << "mousemove" << "--window" << "VIEW" << pick(0, 799) << pick(0, 599);
            } else if (kind < 65) {
                // Toggling the recorded state keeps presses and releases paired, so no button gets
                // two presses in a row.
                words << (held[button] ? "mouseup" : "mousedown") << QString::number(button);
                held[button] = !held[button];
            } else if (kind < 85) {
                // Buttons 4 and 5 are the X wheel; each burst repeats 1 to 40 clicks 1 ms apart.
                words << "mousemove" << "--window" << "VIEW" << pick(0, 799) << pick(0, 599) << "click"
                      << "--delay" << "1" << "--repeat" << pick(1, 40) << (kind % 2 ? "4" : "5");
            } else {
                // A slider track beside the view: page steps up or down.
                if (!held[1] && !held[3])
                    words << "mousemove" << "--window" << viewer.windowId << (kind % 2 ? "825" : "846")
                          << pick(20, 600) << "click" << "1";
            }
        }
        QVERIFY(viewer.xdotool(words));
        QVERIFY(viewer.isRunning());
    }
    // Any button still down after the storm is released before the final checks.
    for (int button : {1, 3}) {
        if (held[button])
            QVERIFY(viewer.xdotool({"mouseup", QString::number(button)}));
    }
    ViewerProcess::waitFrames();
    QVERIFY(viewer.isRunning());
    QCOMPARE(viewer.grabView().size(), QSize(800, 600));
    QVERIFY2(viewer.close(), qPrintable(viewer.report()));
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));
    const QString out = viewer.standardOutput();
    QVERIFY2(QRegularExpression(cleanStart).match(out).hasMatch(), qPrintable(out.left(2000)));
    QCOMPARE(viewer.standardError(), QString());
    qInfo("%d X input actions sent", events);
}

QTEST_GUILESS_MAIN(ExternalStormTest)
#include "ExternalStormTest.moc"

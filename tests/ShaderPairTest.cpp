#include "ViewerProcess.h"

#include <QtTest>

// Every shipped pair, started as the real program in its folder: compiled
// and linked with empty logs, and every uniform the view sets is one the
// pair reads.
namespace {

// More than the corner dots: anything neither black nor their green.
bool showsBox(const QImage &image)
{
    int shown = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            shown += isBlack(image.pixel(x, y)) || isBrightGreen(image.pixel(x, y)) ? 0 : 1;
    return shown > 2000;
}

// The corner dots, which every frame draws over whatever the pair shows.
bool showsDots(const QImage &image)
{
    int shown = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            shown += isBlack(image.pixel(x, y)) ? 0 : 1;
    return shown > 20;
}

} // namespace

class ShaderPairTest : public QObject
{
    Q_OBJECT

private slots:
    void startsClean_data();
    void startsClean();
};

void ShaderPairTest::startsClean_data()
{
    QTest::addColumn<QString>("folder");
    // Without a volume file the pairs that sample one draw nothing but the dots.
    QTest::addColumn<bool>("box");
    QTest::newRow("default") << QString(SHADER_DIR) << true;
    QTest::newRow("cloud") << QString(SHADER_DIR "/cloud") << true;
    QTest::newRow("shells") << QString(SHADER_DIR "/shells") << true;
    QTest::newRow("volume, no volume file") << QString(SHADER_DIR "/volume") << false;
    QTest::newRow("volume, beside its sample") << QString(VOLUME_SAMPLE) << true;
    QTest::newRow("slices, no volume file") << QString(SHADER_DIR "/slices") << false;
    // The sample's faces lie outside the head, where its value is 0: black
    // until a corner moves in.
    QTest::newRow("slices, beside the sample") << QString(SLICES_SAMPLE) << false;
}

void ShaderPairTest::startsClean()
{
    QFETCH(QString, folder);
    QFETCH(bool, box);
    ViewerProcess viewer(folder);
    QVERIFY(viewer.start());
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    // Frames ran, each of which sets the per-frame uniforms again: the
    // pair's picture shows, and it follows an orbit, which sends "pos".
    const auto shows = box ? showsBox : showsDots;
    const QImage start = viewer.grabSettledView(shows);
    QVERIFY2(shows(start), qPrintable(viewer.report()));
    QVERIFY(viewer.xdotool({"mousemove", "--window", "VIEW", "400", "300", "mousedown", "3", "mousemove", "--window",
                            "VIEW", "440", "320", "mouseup", "3"}));
    const int moved = box ? 1000 : 20;
    const auto turned = [&](const QImage &image) { return shows(image) && differing(image, start) > moved; };
    QVERIFY2(turned(viewer.waitForView(turned)), qPrintable(viewer.report()));
    // Whether it closes cleanly is not this test's business; the output is.
    viewer.close();

    const QString out = viewer.standardOutput();
    const QString err = viewer.standardError();
    QVERIFY2(out.contains("shaders initialized\n"), qPrintable(out));
    QVERIFY2(!out.contains("No such uniform"), qPrintable(out));
    QVERIFY2(err.trimmed().isEmpty(), qPrintable(err));
}

QTEST_MAIN(ShaderPairTest)
#include "ShaderPairTest.moc"

#include "ViewerProcess.h"

#include <QtTest>

// Every shipped pair, started as the real program in its folder: compiled
// and linked with empty logs, and every uniform the view sets is one the
// pair reads.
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
    QTest::newRow("default") << QString(SHADER_DIR);
    QTest::newRow("cloud") << QString(SHADER_DIR "/cloud");
    QTest::newRow("shells") << QString(SHADER_DIR "/shells");
    QTest::newRow("volume, no volume file") << QString(SHADER_DIR "/volume");
    QTest::newRow("volume, beside its sample") << QString(VOLUME_SAMPLE);
}

void ShaderPairTest::startsClean()
{
    QFETCH(QString, folder);
    ViewerProcess viewer(folder);
    QVERIFY(viewer.start());
    QVERIFY(viewer.waitForWindow());
    // Several frames, each of which sets the per-frame uniforms again.
    ViewerProcess::waitFrames(8);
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

#include "ShaderSource.h"

#include <QtTest>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class ShaderSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void regularFiles_data();
    void regularFiles();
    void missingFile();
    void directoryReadsAsEmpty();
    void pipeDeliversEverything();
};

void ShaderSourceTest::regularFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << QByteArray("void main() {}\n");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("CR-LF kept") << QByteArray("a\r\nb\r\n");
    QTest::newRow("NULs and high bytes") << QByteArray("x\0y\xff\x80z", 6);
    QTest::newRow("large") << QByteArray(3 << 20, 'q');
}

void ShaderSourceTest::regularFiles()
{
    QFETCH(QByteArray, bytes);
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(bytes);
    file.close();
    const auto text = readShaderSource(file.fileName().toLocal8Bit().constData());
    QVERIFY(text.has_value());
    QCOMPARE(QByteArray(text->data(), int(text->size())), bytes);
}

void ShaderSourceTest::missingFile()
{
    QVERIFY(!readShaderSource("/nonexistent/vrB.h").has_value());
}

void ShaderSourceTest::directoryReadsAsEmpty()
{
    QTemporaryDir dir;
    const auto text = readShaderSource(dir.path().toLocal8Bit().constData());
    QVERIFY(text.has_value());
    QVERIFY(text->empty());
}

void ShaderSourceTest::pipeDeliversEverything()
{
    // A pipe cannot be measured; what it delivers is read whole.
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("pipe").toLocal8Bit();
    QCOMPARE(mkfifo(path.constData(), 0600), 0);
    const QByteArray payload(100000, 'p');
    std::thread writer([&] {
        QFile fifo(path);
        if (fifo.open(QIODevice::WriteOnly))
            fifo.write(payload);
    });
    const auto text = readShaderSource(path.constData());
    writer.join();
    QVERIFY(text.has_value());
    QCOMPARE(int(text->size()), payload.size());
}

QTEST_APPLESS_MAIN(ShaderSourceTest)
#include "ShaderSourceTest.moc"

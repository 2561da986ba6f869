#include "ShaderSource.h"

#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

class ShaderSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void regularFiles_data();
    void regularFiles();
    void missingFile();
    void directoryReadsAsEmpty();
    void pipeDeliversEverything();
    void fifoWithoutWriterDoesNotOpen();
    void sizeBound_data();
    void sizeBound();
    void endlessPipeIsRefused();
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

void ShaderSourceTest::fifoWithoutWriterDoesNotOpen()
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("silent").toLocal8Bit();
    QCOMPARE(mkfifo(path.constData(), 0600), 0);
    std::atomic<bool> done{false};
    std::optional<std::string> text = std::string("untouched");
    std::thread reader([&] {
        text = readShaderSource(path.constData());
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool returned = done;
    if (!returned) {
        // A blocked open returns once a writer shows up.
        const int unblock = open(path.constData(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0)
            close(unblock);
    }
    reader.join();
    QVERIFY2(returned, "reading a FIFO without a writer blocked");
    QVERIFY(!text.has_value());
}

void ShaderSourceTest::sizeBound_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("at the bound") << qint64(maximumShaderSourceSize) << true;
    QTest::newRow("one byte over") << qint64(maximumShaderSourceSize) + 1 << false;
}

void ShaderSourceTest::sizeBound()
{
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    QTemporaryFile file;
    QVERIFY(file.open());
    const QByteArray block(1 << 20, 'b');
    for (qint64 left = size; left > 0; left -= block.size())
        QVERIFY(file.write(block.constData(), std::min<qint64>(left, block.size())) > 0);
    file.close();
    QCOMPARE(file.size(), size);
    const auto text = readShaderSource(file.fileName().toLocal8Bit().constData());
    QCOMPARE(text.has_value(), accepted);
    if (accepted)
        QCOMPARE(qint64(text->size()), size);
}

void ShaderSourceTest::endlessPipeIsRefused()
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("endless").toLocal8Bit();
    QCOMPARE(mkfifo(path.constData(), 0600), 0);
    signal(SIGPIPE, SIG_IGN);
    std::atomic<long long> written{0};
    std::thread writer([&] {
        const int fd = open(path.constData(), O_WRONLY);
        if (fd < 0)
            return;
        const std::string line(4096, 'y');
        // Until the reader gives up and closes its end.
        while (::write(fd, line.data(), line.size()) > 0)
            written += static_cast<long long>(line.size());
        close(fd);
    });
    const auto text = readShaderSource(path.constData());
    writer.join();
    QVERIFY(!text.has_value());
    QVERIFY(written > static_cast<long long>(maximumShaderSourceSize));
}

QTEST_APPLESS_MAIN(ShaderSourceTest)
#include "ShaderSourceTest.moc"

#include "ShaderSource.h"

#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

namespace {

// Far longer than any read may take: past it the read is taken as blocked,
// and the file's other end is let go so that the test ends.
constexpr auto blockedAfter = std::chrono::seconds(30);

// A file that is not a regular one, and what lets a blocked reader of it go.
struct Stream
{
    QByteArray path;
    std::function<void()> release;
};

// A FIFO already holding `sent`, its writer kept open until released,
// which sends `rest` and closes. Opened for reading and writing, the FIFO
// needs no writer thread: nothing but the reader under test reads it.
Stream fifo(const QByteArray &path, const QByteArray &sent, const QByteArray &rest)
{
    if (mkfifo(path.constData(), 0600) != 0)
        return {};
    const int fd = open(path.constData(), O_RDWR);
    if (fd < 0 || ::write(fd, sent.constData(), std::size_t(sent.size())) != sent.size())
        return {};
    return {path, [fd, rest] {
                if (::write(fd, rest.constData(), std::size_t(rest.size())) != rest.size())
                    qWarning("the rest did not go into the FIFO");
                close(fd);
            }};
}

// The far end of a pseudo-terminal that has typed one line and waits.
Stream terminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return {};
    const char line[] = "void main() {}\n";
    if (::write(master, line, sizeof line - 1) != sizeof line - 1)
        return {};
    return {ptsname(master), [master] { close(master); }};
}

// A unix socket listening in the folder.
Stream socketIn(const QTemporaryDir &dir)
{
    const QByteArray path = dir.filePath("socket").toLocal8Bit();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 1) != 0)
        return {};
    return {path, [fd] { close(fd); }};
}

// Reads on another thread, so that a read that blocks fails the test
// rather than hanging it.
std::optional<std::string> readUnblocked(const Stream &stream, bool &returned)
{
    std::packaged_task<std::optional<std::string>()> task([&] { return readShaderSource(stream.path.constData()); });
    std::future<std::optional<std::string>> result = task.get_future();
    std::thread reader(std::move(task));
    returned = result.wait_for(blockedAfter) == std::future_status::ready;
    stream.release();
    reader.join();
    return result.get();
}

} // namespace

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
    void slowStreamsAreRefused_data();
    void slowStreamsAreRefused();
    void terminalDoesNotBecomeOurs();
    void linkToFifoDeliversEverything();
    void unmeasurableFileReadsWhole();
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
        const std::string line(65536, 'y');
        // Until the reader gives up and closes its end.
        while (::write(fd, line.data(), line.size()) > 0)
            written += static_cast<long long>(line.size());
        close(fd);
    });
    const auto text = readShaderSource(path.constData());
    writer.join();
    QVERIFY(!text.has_value());
    QVERIFY(written > static_cast<long long>(maximumShaderSourceSize));
    // Given up at the bound, not read on: what the writer got rid of past it
    // is at most what the reader holds for a moment and the pipe buffers.
    QVERIFY(written <= static_cast<long long>(maximumShaderSourceSize) + (4 << 20));
}

void ShaderSourceTest::slowStreamsAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO whose writer pauses after 100 bytes") << "paused";
    QTest::newRow("FIFO whose writer never closes") << "open";
    QTest::newRow("link to a FIFO whose writer pauses") << "link";
    QTest::newRow("terminal") << "terminal";
    QTest::newRow("socket") << "socket";
}

void ShaderSourceTest::slowStreamsAreRefused()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("stream").toLocal8Bit();
    const QByteArray text = "#version 110\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    const QByteArray hundred = QByteArray(100, ' ');
    Stream stream;
    if (kind == "paused") {
        stream = fifo(path, hundred, text);
    } else if (kind == "open") {
        stream = fifo(path, text, QByteArray());
    } else if (kind == "link") {
        stream = fifo(path, hundred, text);
        QVERIFY(QFile::link(path, dir.filePath("link")));
        stream.path = dir.filePath("link").toLocal8Bit();
    } else if (kind == "terminal") {
        stream = terminal();
    } else {
        stream = socketIn(dir);
    }
    QVERIFY(stream.release);

    bool returned = false;
    const auto read = readUnblocked(stream, returned);
    QVERIFY2(returned, "the read blocked");
    QVERIFY(!read.has_value());
}

void ShaderSourceTest::terminalDoesNotBecomeOurs()
{
    // A session leader without a terminal, as a viewer started by setsid
    // is, takes the first terminal it opens as its own, and is hung up with
    // it. Checked in a child: the test itself is no session leader.
    const Stream stream = terminal();
    QVERIFY(stream.release);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (setsid() < 0)
            _exit(3);
        readShaderSource(stream.path.constData());
        // /dev/tty opens only for a process that has a terminal.
        _exit(open("/dev/tty", O_RDONLY | O_NOCTTY) < 0 ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    stream.release();
    QVERIFY2(WIFEXITED(status), "the child did not end by itself");
    QVERIFY2(WEXITSTATUS(status) != 3, "setsid failed in the child");
    QVERIFY2(WEXITSTATUS(status) == 0, "reading the terminal made it the child's controlling terminal");
}

void ShaderSourceTest::linkToFifoDeliversEverything()
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("fifo").toLocal8Bit();
    QCOMPARE(mkfifo(path.constData(), 0600), 0);
    QVERIFY(QFile::link(path, dir.filePath("link")));
    const QByteArray text = "#version 110\nvoid main() {}\n";
    std::thread writer([&] {
        QFile fifo(path);
        if (fifo.open(QIODevice::WriteOnly))
            fifo.write(text);
    });
    const auto read = readShaderSource(dir.filePath("link").toLocal8Bit().constData());
    writer.join();
    QVERIFY(read.has_value());
    QCOMPARE(QByteArray(read->data(), int(read->size())), text);
}

void ShaderSourceTest::unmeasurableFileReadsWhole()
{
    // Measures as empty, and has text.
    QFile file("/proc/version");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();
    QVERIFY(!expected.isEmpty());
    const auto text = readShaderSource("/proc/version");
    QVERIFY(text.has_value());
    QCOMPARE(QByteArray(text->data(), int(text->size())), expected);
}

QTEST_APPLESS_MAIN(ShaderSourceTest)
#include "ShaderSourceTest.moc"

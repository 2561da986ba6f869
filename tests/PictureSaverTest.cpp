#include "OpenGate.h"
#include "PictureSaver.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QDateTime when(QDate(2026, 12, 16), QTime(9, 30, 5));
const QString name = "orvanel-20261216-093005";

QImage picture()
{
    QImage image(37, 23, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7, y * 11, (x * y) & 0xff));
    return image;
}

// What a function writes on standard output or error (file descriptor 1 or 2).
QByteArray written(int fd, const std::function<void()> &run)
{
    QTemporaryFile file;
    if (!file.open())
        return "cannot capture";
    std::fflush(nullptr);
    const int saved = ::dup(fd);
    ::dup2(file.handle(), fd);
    run();
    std::fflush(nullptr);
    ::dup2(saved, fd);
    ::close(saved);
    file.seek(0);
    return file.readAll();
}

void restore(const char *name, const QByteArray &value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

// Noise, which no PNG encoder can shrink much: side x side x 3 bytes.
QImage noise(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, state >> 8);
        }
    return image;
}

// A folder that holds a few KiB: a small file system mounted on it, or,
// where mounting is not allowed, a limit on the size of any file this
// process writes. Either way a longer write fails, with the reason in `full`.
class SmallDisk
{
public:
    SmallDisk(const QString &path, int kib) : path(QFile::encodeName(path))
    {
        const QByteArray size = "size=" + QByteArray::number(kib) + "k";
        mounted = QDir().mkpath(path) && ::mount("tmpfs", this->path.constData(), "tmpfs", 0, size.constData()) == 0;
        if (mounted) {
            full = std::strerror(ENOSPC);
            return;
        }
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = rlim_t(kib) << 10;
        oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        limited = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
        full = std::strerror(EFBIG);
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount(path.constData());
        if (limited)
            ::setrlimit(RLIMIT_FSIZE, &old);
        if (!mounted)
            std::signal(SIGXFSZ, oldSignal);
    }
    bool ready() const { return mounted || limited; }

    QString full;

private:
    QByteArray path;
    bool mounted = false;
    bool limited = false;
    rlimit old = {};
    void (*oldSignal)(int) = SIG_DFL;
};

bool samePicture(const QString &path, const QImage &image)
{
    return QImage(path).convertToFormat(QImage::Format_RGB32) == image;
}

struct Console
{
    QByteArray out;
    QByteArray err;
};

// What a function writes on standard output and error.
Console console(const std::function<void()> &run)
{
    Console console;
    console.err = written(2, [&] { console.out = written(1, run); });
    return console;
}

// Turns the event loop until the spy has seen that many signals.
bool waitFor(const QSignalSpy &spy, int count = 1)
{
    const QDeadlineTimer deadline(30000);
    while (spy.count() < count && !deadline.hasExpired())
        QTest::qWait(10);
    return spy.count() >= count;
}

// A save as the view makes it, waited for through the event loop.
struct Outcome
{
    // The path of the saved() or failed() that came; empty when none did.
    QString saved;
    QString failed;
    // What save() itself wrote, and what came after it.
    Console atOnce;
    Console later;
};

Outcome saveAndWait(PictureSaver &saver, const QImage &image, const QString &folder)
{
    Outcome outcome;
    QSignalSpy saved(&saver, &PictureSaver::saved);
    QSignalSpy failed(&saver, &PictureSaver::failed);
    outcome.later = console([&] {
        outcome.atOnce = console([&] { saver.save(image, folder, when); });
        const QDeadlineTimer deadline(30000);
        while (saved.isEmpty() && failed.isEmpty() && !deadline.hasExpired())
            QTest::qWait(10);
    });
    if (!saved.isEmpty())
        outcome.saved = saved[0][0].toString();
    if (!failed.isEmpty())
        outcome.failed = failed[0][0].toString();
    return outcome;
}

#define REQUIRE_GATE(gate)                                                                                            \
    do {                                                                                                              \
        if ((gate).notAllowed())                                                                                      \
            QSKIP(qPrintable("holding a write needs the right to: " + (gate).error()));                            \
        QVERIFY2((gate).error().isEmpty(), qPrintable((gate).error()));                                               \
    } while (false)

} // namespace

class PictureSaverTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void firstFreeName_data();
    void firstFreeName();
    void twoSavesInOneSecond();
    void writtenOnAWorkerWhileTheCallerGoesOn();
    void twoWritesUnderWayTakeTwoNames();
    void aNameTakenDuringTheWriteIsLeftAlone();
    void deletingTheSaverFinishesItsWrites();
    void finishReportsEachSaveOnce();
    void failureSavesNothing_data();
    void failureSavesNothing();
    void fullDiskKeepsNothing_data();
    void fullDiskKeepsNothing();
    void picturesFolder_data();
    void picturesFolder();

private:
    QTemporaryDir *dir = nullptr;
};

void PictureSaverTest::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
}

void PictureSaverTest::cleanup()
{
    delete dir;
    dir = nullptr;
}

void PictureSaverTest::firstFreeName_data()
{
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList() << name + ".png";
    QTest::newRow("taken") << QStringList{name + ".png"} << name + "-2.png";
    QTest::newRow("two taken") << QStringList{name + ".png", name + "-2.png"} << name + "-3.png";
    QTest::newRow("gap") << QStringList{name + ".png", name + "-3.png"} << name + "-2.png";
    QTest::newRow("folder of that name") << QStringList{"dir:" + name + ".png"} << name + "-2.png";
    QTest::newRow("dangling link") << QStringList{"link:" + name + ".png"} << name + "-2.png";
    QTest::newRow("other seconds") << QStringList{"orvanel-20261216-093004.png", "orvanel-20261216-093006.png"}
                                   << name + ".png";
}

void PictureSaverTest::firstFreeName()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    const QDir folder(dir->path());
    for (const QString &entry : taken) {
        if (entry.startsWith("dir:"))
            QVERIFY(folder.mkdir(entry.mid(4)));
        else if (entry.startsWith("link:"))
            QVERIFY(QFile::link(folder.filePath("nowhere"), folder.filePath(entry.mid(5))));
        else
            QVERIFY(QFile(folder.filePath(entry)).open(QIODevice::WriteOnly));
    }
    const QStringList before = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    PictureSaver saver;
    const Outcome outcome = saveAndWait(saver, picture(), dir->path());
    // The word comes from the event loop, once the file is whole.
    QCOMPARE(outcome.atOnce.out, QByteArray());
    QCOMPARE(outcome.saved, folder.filePath(expected));
    QCOMPARE(QString::fromLocal8Bit(outcome.later.out), "saved " + folder.filePath(expected) + "\n");
    QCOMPARE(outcome.later.err, QByteArray());
    QVERIFY(samePicture(outcome.saved, picture()));
    // Nothing that was there is touched.
    QStringList after = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    after.removeOne(expected);
    QCOMPARE(after, before);
}

void PictureSaverTest::twoSavesInOneSecond()
{
    PictureSaver saver;
    QImage second = picture();
    second.fill(Qt::blue);
    const QString first = saveAndWait(saver, picture(), dir->path()).saved;
    const QString next = saveAndWait(saver, second, dir->path()).saved;
    QCOMPARE(first, QDir(dir->path()).filePath(name + ".png"));
    QCOMPARE(next, QDir(dir->path()).filePath(name + "-2.png"));
    QVERIFY(samePicture(first, picture()));
    QVERIFY(samePicture(next, second));
}

void PictureSaverTest::writtenOnAWorkerWhileTheCallerGoesOn()
{
    const QDir folder(dir->path());
    // Made before the gate, so that the gate lets go before the saver waits.
    PictureSaver saver;
    OpenGate gate(dir->path(), gettid());
    REQUIRE_GATE(gate);
    QSignalSpy saved(&saver, &PictureSaver::saved);
    const Console atOnce = console([&] { saver.save(picture(), dir->path(), when); });
    QCOMPARE(atOnce.out + atOnce.err, QByteArray());

    // The file is opened by another thread, and held there.
    QVERIFY(gate.waitForOpens(1));
    QCOMPARE(gate.passed(), 0);
    QCOMPARE(gate.held(), 1);
    // Meanwhile this thread's events go on, and nothing is said or named.
    QTimer tick;
    QSignalSpy ticks(&tick, &QTimer::timeout);
    tick.start(1);
    QVERIFY(waitFor(ticks, 5));
    QCOMPARE(saved.count(), 0);
    QVERIFY(!QFileInfo::exists(folder.filePath(name + ".png")));

    const Console later = console([&] {
        gate.letAllGo();
        waitFor(saved);
    });
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved[0][0].toString(), folder.filePath(name + ".png"));
    QCOMPARE(QString::fromLocal8Bit(later.out), "saved " + folder.filePath(name + ".png") + "\n");
    QVERIFY(samePicture(folder.filePath(name + ".png"), picture()));
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{name + ".png"});
}

void PictureSaverTest::twoWritesUnderWayTakeTwoNames()
{
    // Each of the two writes held waits on a worker of its own.
    if (QThreadPool::globalInstance()->maxThreadCount() < 2)
        QThreadPool::globalInstance()->setMaxThreadCount(2);
    const QDir folder(dir->path());
    // Made before the gate, so that the gate lets go before the saver waits.
    PictureSaver saver;
    OpenGate gate(dir->path(), gettid());
    REQUIRE_GATE(gate);
    QSignalSpy saved(&saver, &PictureSaver::saved);
    QImage second = picture();
    second.fill(Qt::blue);
    const Console console = ::console([&] {
        saver.save(picture(), dir->path(), when);
        QVERIFY(gate.waitForOpens(1));
        // The first file is not there yet, yet its name is taken.
        saver.save(second, dir->path(), when);
        QVERIFY(gate.waitForOpens(2));
        QCOMPARE(gate.held(), 2);
        // The second, done first, keeps the name it was given, and so does
        // the first.
        gate.letGo(1);
        QVERIFY(waitFor(saved));
        gate.letAllGo();
        QVERIFY(waitFor(saved, 2));
    });
    QCOMPARE(gate.passed(), 0);
    QCOMPARE(QString::fromLocal8Bit(console.out), "saved " + folder.filePath(name + "-2.png") + "\nsaved " +
                                                      folder.filePath(name + ".png") + "\n");
    QCOMPARE(console.err, QByteArray());
    QVERIFY(samePicture(folder.filePath(name + ".png"), picture()));
    QVERIFY(samePicture(folder.filePath(name + "-2.png"), second));
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{name + "-2.png", name + ".png"}));
}

void PictureSaverTest::aNameTakenDuringTheWriteIsLeftAlone()
{
    const QDir folder(dir->path());
    // Made before the gate, so that the gate lets go before the saver waits.
    PictureSaver saver;
    OpenGate gate(dir->path(), gettid());
    REQUIRE_GATE(gate);
    QSignalSpy saved(&saver, &PictureSaver::saved);
    saver.save(picture(), dir->path(), when);
    QVERIFY(gate.waitForOpens(1));
    QCOMPARE(gate.passed(), 0);
    // Another program gives the name a file while this one is written:
    // from this thread, which the gate lets through.
    const QByteArray theirs = "not ours";
    QFile other(folder.filePath(name + ".png"));
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write(theirs) == theirs.size());
    other.close();

    const Console later = console([&] {
        gate.letAllGo();
        waitFor(saved);
    });
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved[0][0].toString(), folder.filePath(name + "-2.png"));
    QCOMPARE(QString::fromLocal8Bit(later.out), "saved " + folder.filePath(name + "-2.png") + "\n");
    QVERIFY(samePicture(folder.filePath(name + "-2.png"), picture()));
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), theirs);
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{name + "-2.png", name + ".png"}));
}

void PictureSaverTest::deletingTheSaverFinishesItsWrites()
{
    const QDir folder(dir->path());
    auto *saver = new PictureSaver;
    const QImage large = noise(512);
    const Console atOnce = console([&] { saver->save(large, dir->path(), when); });
    // Whether the write is still under way or done, unreported, the
    // deletion waits for it and says so.
    const Console deleting = console([&] { delete saver; });
    QCOMPARE(atOnce.out, QByteArray());
    QCOMPARE(QString::fromLocal8Bit(deleting.out), "saved " + folder.filePath(name + ".png") + "\n");
    QCOMPARE(deleting.err, QByteArray());
    QVERIFY(samePicture(folder.filePath(name + ".png"), large));
}

void PictureSaverTest::finishReportsEachSaveOnce()
{
    const QDir folder(dir->path());
    PictureSaver saver;
    QSignalSpy saved(&saver, &PictureSaver::saved);
    const Console console = ::console([&] {
        saver.save(picture(), dir->path(), when);
        saver.finish();
        // The worker's word is queued by now; it must not bring a second report.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    });
    QCOMPARE(saved.count(), 1);
    QCOMPARE(QString::fromLocal8Bit(console.out), "saved " + folder.filePath(name + ".png") + "\n");
}

void PictureSaverTest::failureSavesNothing_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<QString>("reason");
    // As root no permission stops a write; a path through a file does.
    QTest::newRow("folder under a file") << "file/pictures" << true << "Not a directory";
    QTest::newRow("folder missing") << "missing" << true << "No such file or directory";
    // Nothing to write: said at once.
    QTest::newRow("no frame yet") << "." << false << "the view has not drawn a frame yet";
}

void PictureSaverTest::failureSavesNothing()
{
    QFETCH(QString, folder);
    QFETCH(bool, drawn);
    QFETCH(QString, reason);
    QVERIFY(QFile(QDir(dir->path()).filePath("file")).open(QIODevice::WriteOnly));
    const QString target = QDir::cleanPath(QDir(dir->path()).filePath(folder));

    PictureSaver saver;
    const Outcome outcome = saveAndWait(saver, drawn ? picture() : QImage(), target);
    const QString line = QString("could not save the picture %1/%2.png: %3\n").arg(target, name, reason);
    QCOMPARE(outcome.saved, QString());
    QCOMPARE(outcome.failed, target + "/" + name + ".png");
    QCOMPARE(outcome.atOnce.out + outcome.later.out, QByteArray());
    QCOMPARE(QString::fromLocal8Bit(outcome.atOnce.err), drawn ? QString() : line);
    QCOMPARE(QString::fromLocal8Bit(outcome.later.err), drawn ? line : QString());
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"file"});
}

void PictureSaverTest::fullDiskKeepsNothing_data()
{
    QTest::addColumn<int>("kib");
    QTest::addColumn<int>("side");
    QTest::newRow("far larger than the disk") << 64 << 256;
    // Under the 16 KiB a file keeps before writing: the failure shows late.
    QTest::newRow("larger, yet within a write buffer") << 8 << 64;
}

void PictureSaverTest::fullDiskKeepsNothing()
{
    QFETCH(int, kib);
    QFETCH(int, side);
    const QString target = QDir(dir->path()).filePath("small");
    const SmallDisk disk(target, kib);
    QVERIFY(disk.ready());

    PictureSaver saver;
    const Outcome outcome = saveAndWait(saver, noise(side), target);
    QCOMPARE(outcome.saved, QString());
    QCOMPARE(outcome.failed, target + "/" + name + ".png");
    QCOMPARE(outcome.atOnce.out + outcome.atOnce.err + outcome.later.out, QByteArray());
    QCOMPARE(QString::fromLocal8Bit(outcome.later.err),
             QString("could not save the picture %1/%2.png: %3\n").arg(target, name, disk.full));
    const QDir folder(target);
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());

    // What fits is saved whole, under the first name.
    QCOMPARE(saveAndWait(saver, picture(), target).saved, folder.filePath(name + ".png"));
    QVERIFY(samePicture(folder.filePath(name + ".png"), picture()));
}

void PictureSaverTest::picturesFolder_data()
{
    QTest::addColumn<QByteArray>("userDirs");
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("expected");
    const QByteArray shots = "XDG_PICTURES_DIR=\"$HOME/Shots\"\n";
    QTest::newRow("named and there") << shots << "Shots" << "Shots";
    QTest::newRow("named, not there") << shots << "" << "";
    QTest::newRow("default and there") << QByteArray() << "Pictures" << "Pictures";
    QTest::newRow("default, not there") << QByteArray() << "" << "";
}

void PictureSaverTest::picturesFolder()
{
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, made);
    QFETCH(QString, expected);
    const QDir root(dir->path());
    QVERIFY(root.mkpath("home") && root.mkpath("config"));
    const QString home = root.filePath("home");
    if (!made.isEmpty())
        QVERIFY(QDir(home).mkpath(made));
    if (!userDirs.isEmpty()) {
        QFile file(root.filePath("config/user-dirs.dirs"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(userDirs) == userDirs.size());
    }
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath("config")));
    const QString folder = PictureSaver::picturesFolder();
    restore("HOME", oldHome);
    restore("XDG_CONFIG_HOME", oldConfig);
    QCOMPARE(folder, expected.isEmpty() ? home : QDir(home).filePath(expected));
}

QTEST_GUILESS_MAIN(PictureSaverTest)
#include "PictureSaverTest.moc"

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

    QString path;
    const QByteArray out = written(1, [&] { path = PictureSaver(dir->path()).save(picture(), when); });
    QCOMPARE(path, folder.filePath(expected));
    QCOMPARE(QString::fromLocal8Bit(out), "saved " + folder.filePath(expected) + "\n");
    QVERIFY(samePicture(path, picture()));
    // Nothing that was there is touched.
    QStringList after = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    after.removeOne(expected);
    QCOMPARE(after, before);
}

void PictureSaverTest::twoSavesInOneSecond()
{
    const PictureSaver saver(dir->path());
    QImage second = picture();
    second.fill(Qt::blue);
    const QString first = saver.save(picture(), when);
    const QString next = saver.save(second, when);
    QCOMPARE(first, QDir(dir->path()).filePath(name + ".png"));
    QCOMPARE(next, QDir(dir->path()).filePath(name + "-2.png"));
    QVERIFY(samePicture(first, picture()));
    QVERIFY(samePicture(next, second));
}

void PictureSaverTest::failureSavesNothing_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<QString>("reason");
    // As root no permission stops a write; a path through a file does.
    QTest::newRow("folder under a file") << "file/pictures" << true << "Not a directory";
    QTest::newRow("folder missing") << "missing" << true << "No such file or directory";
    QTest::newRow("no frame yet") << "." << false << "the view has not drawn a frame yet";
}

void PictureSaverTest::failureSavesNothing()
{
    QFETCH(QString, folder);
    QFETCH(bool, drawn);
    QFETCH(QString, reason);
    QVERIFY(QFile(QDir(dir->path()).filePath("file")).open(QIODevice::WriteOnly));
    const QString target = QDir::cleanPath(QDir(dir->path()).filePath(folder));

    QString path = "not called";
    QByteArray out;
    const QByteArray err = written(2, [&] {
        out = written(1, [&] { path = PictureSaver(target).save(drawn ? picture() : QImage(), when); });
    });
    QCOMPARE(path, QString());
    QCOMPARE(out, QByteArray());
    QCOMPARE(QString::fromLocal8Bit(err),
             QString("could not save the picture %1/%2.png: %3\n").arg(target, name, reason));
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

    QString path = "not called";
    QByteArray out;
    const QByteArray err = written(2, [&] {
        out = written(1, [&] { path = PictureSaver(target).save(noise(side), when); });
    });
    QCOMPARE(path, QString());
    QCOMPARE(out, QByteArray());
    QCOMPARE(QString::fromLocal8Bit(err),
             QString("could not save the picture %1/%2.png: %3\n").arg(target, name, disk.full));
    const QDir folder(target);
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());

    // What fits is saved whole, under the first name.
    QCOMPARE(PictureSaver(target).save(picture(), when), folder.filePath(name + ".png"));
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

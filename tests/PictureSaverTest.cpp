#include "PictureSaver.h"

#include <QtTest>

#include <cstdio>
#include <functional>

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

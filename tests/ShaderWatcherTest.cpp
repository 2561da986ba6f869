#include "ShaderWatcher.h"
#include "TestPairs.h"

#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Long enough for any change to have settled and been reported.
constexpr int reportMs = 30000;
// How long a change that should not be reported is given to show up anyway.
constexpr int silenceMs = ShaderWatcher::settleMs * 6;

using Save = bool (*)(const QString &path, const QByteArray &content);

// An editor that keeps the old file as a backup by a hard link: the old
// file lives on under another name, and so would a watch set on it.
bool renameOverKeepingTheOld(const QString &path, const QByteArray &content)
{
    static int backups = 0;
    const QString backup = QString("%1.~%2~").arg(path).arg(++backups);
    return ::link(QFile::encodeName(path).constData(), QFile::encodeName(backup).constData()) == 0 &&
           TestPairs::renameOver(path, content);
}

// A pair in the folder run, the working directory from then on.
bool runIn(const QDir &above)
{
    return above.mkpath("run") && TestPairs::write(above.filePath("run/vrB.h"), "a") &&
           TestPairs::write(above.filePath("run/frB.h"), "b") && QDir::setCurrent(above.filePath("run"));
}

} // namespace

Q_DECLARE_METATYPE(Save)

class ShaderWatcherTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void eachSaveIsOneChange_data();
    void eachSaveIsOneChange();
    void fileCreatedLate();
    void deletedFileIsAChange();
    void severalWritesAreOneChange();
    void otherFilesAreNoChange();
    void pipeTrafficIsNoChange();
    void followsTheMovedFolder_data();
    void followsTheMovedFolder();
    void movedFolderLeavesTheOldFileAlone();
    void followsLinks_data();
    void followsLinks();

private:
    void watch();
    void eachSaveCounts(Save save, const QString &path);

    QTemporaryDir folder;
    QString previous;
    ShaderWatcher *watcher = nullptr;
    QSignalSpy *spy = nullptr;
};

void ShaderWatcherTest::init()
{
    QVERIFY(folder.isValid());
    QVERIFY(TestPairs::write(folder.filePath("vrB.h"), "a"));
    QVERIFY(TestPairs::write(folder.filePath("frB.h"), "b"));
    previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
}

void ShaderWatcherTest::cleanup()
{
    delete spy;
    spy = nullptr;
    delete watcher;
    watcher = nullptr;
    QDir::setCurrent(previous);
    // System: a link left dangling is listed too.
    for (const QString &name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(folder.filePath(name));
}

void ShaderWatcherTest::watch()
{
    watcher = new ShaderWatcher({"vrB.h", "frB.h"});
    spy = new QSignalSpy(watcher, &ShaderWatcher::changed);
}

void ShaderWatcherTest::eachSaveIsOneChange_data()
{
    QTest::addColumn<Save>("save");
    QTest::addColumn<QString>("name");
    QTest::newRow("vertex written in place") << Save(TestPairs::write) << "vrB.h";
    QTest::newRow("fragment written in place") << Save(TestPairs::write) << "frB.h";
    QTest::newRow("vertex renamed over") << Save(TestPairs::renameOver) << "vrB.h";
    QTest::newRow("fragment renamed over") << Save(TestPairs::renameOver) << "frB.h";
    QTest::newRow("renamed over, the old file kept") << Save(renameOverKeepingTheOld) << "frB.h";
    QTest::newRow("vertex deleted and created") << Save(TestPairs::deleteAndCreate) << "vrB.h";
    QTest::newRow("fragment deleted and created") << Save(TestPairs::deleteAndCreate) << "frB.h";
}

void ShaderWatcherTest::eachSaveIsOneChange()
{
    QFETCH(Save, save);
    QFETCH(QString, name);
    watch();
    eachSaveCounts(save, folder.filePath(name));
}

// A write in place after each save shows the watch followed the file that
// now has the name.
void ShaderWatcherTest::eachSaveCounts(Save save, const QString &path)
{
    const int before = spy->count();
    for (int round = 1; round <= 4; ++round) {
        const QByteArray text = QByteArray("round ") + QByteArray::number(round);
        QVERIFY(round % 2 ? save(path, text) : TestPairs::write(path, text));
        QVERIFY2(spy->wait(reportMs), qPrintable(QString("round %1").arg(round)));
        QVERIFY(!spy->wait(silenceMs));
        QCOMPARE(spy->count(), before + round);
    }
}

void ShaderWatcherTest::fileCreatedLate()
{
    QVERIFY(QFile::remove("frB.h"));
    watch();
    QVERIFY(TestPairs::write(folder.filePath("frB.h"), "late"));
    QVERIFY(spy->wait(reportMs));
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 1);
    // From then on the file is watched like the other one.
    QVERIFY(TestPairs::write(folder.filePath("frB.h"), "later"));
    QVERIFY(spy->wait(reportMs));
    QCOMPARE(spy->count(), 2);
}

void ShaderWatcherTest::deletedFileIsAChange()
{
    watch();
    QVERIFY(QFile::remove("vrB.h"));
    QVERIFY(spy->wait(reportMs));
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 1);
}

void ShaderWatcherTest::severalWritesAreOneChange()
{
    watch();
    // Both files, each in steps, as an editor saving a pair might.
    QFile vertex(folder.filePath("vrB.h"));
    QVERIFY(vertex.open(QIODevice::WriteOnly));
    QFile fragment(folder.filePath("frB.h"));
    QVERIFY(fragment.open(QIODevice::WriteOnly));
    for (const char *step : {"one ", "two ", "three"}) {
        QVERIFY(vertex.write(step) > 0 && vertex.flush());
        QVERIFY(fragment.write(step) > 0 && fragment.flush());
        QTest::qWait(ShaderWatcher::settleMs / 10);
    }
    vertex.close();
    fragment.close();
    QVERIFY(spy->wait(reportMs));
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 1);
}

void ShaderWatcherTest::otherFilesAreNoChange()
{
    watch();
    QVERIFY(TestPairs::write(folder.filePath(".frB.h.swp"), "swap"));
    QVERIFY(TestPairs::write(folder.filePath("notes.txt"), "notes"));
    QVERIFY(TestPairs::renameOver(folder.filePath("other.h"), "other"));
    QVERIFY(QFile::remove(folder.filePath("notes.txt")));
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 0);
    // And the watch still sees its own files afterwards.
    QVERIFY(TestPairs::write(folder.filePath("vrB.h"), "changed"));
    QVERIFY(spy->wait(reportMs));
}

void ShaderWatcherTest::pipeTrafficIsNoChange()
{
    // A pair read from a FIFO: what flows through it is no edit.
    QVERIFY(QFile::remove("frB.h"));
    QVERIFY(::mkfifo("frB.h", 0600) == 0);
    watch();
    const int reader = ::open("frB.h", O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const int writer = ::open("frB.h", O_WRONLY | O_NONBLOCK);
    QVERIFY(writer >= 0);
    char buffer[64] = "void main() {}\n";
    for (int i = 0; i < 20; ++i) {
        QVERIFY(::write(writer, buffer, 16) == 16);
        QVERIFY(::read(reader, buffer, sizeof buffer) == 16);
    }
    ::close(writer);
    ::close(reader);
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 0);
    // A regular file in its place is a change.
    QVERIFY(TestPairs::renameOver(folder.filePath("frB.h"), "regular"));
    QVERIFY(spy->wait(reportMs));
}

void ShaderWatcherTest::followsTheMovedFolder_data()
{
    QTest::addColumn<Save>("save");
    QTest::addColumn<QString>("to");
    QTest::newRow("renamed, then written in place") << Save(TestPairs::write) << "run2";
    QTest::newRow("renamed, then renamed over") << Save(TestPairs::renameOver) << "run2";
    QTest::newRow("moved into another folder") << Save(TestPairs::deleteAndCreate) << "old/run";
}

void ShaderWatcherTest::followsTheMovedFolder()
{
    QFETCH(Save, save);
    QFETCH(QString, to);
    // As `mv run run2` from outside while the viewer runs in run.
    QTemporaryDir parent;
    QDir above(parent.path());
    QVERIFY(above.mkpath("old"));
    QVERIFY(runIn(above));
    watch();
    QVERIFY(above.rename("run", to));
    // The move is no edit.
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 0);
    // Deleted, the change seen, and only then created again: only the
    // folder, under its new path, sees that.
    const QString fragment = above.filePath(to + "/frB.h");
    QVERIFY(QFile::remove(fragment));
    QVERIFY(spy->wait(reportMs));
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 1);
    QVERIFY(TestPairs::write(fragment, "again"));
    QVERIFY(spy->wait(reportMs));
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 2);
    eachSaveCounts(save, fragment);
    if (!QTest::currentTestFailed())
        eachSaveCounts(save, above.filePath(to + "/vrB.h"));
}

void ShaderWatcherTest::movedFolderLeavesTheOldFileAlone()
{
    QTemporaryDir parent;
    QDir above(parent.path());
    QVERIFY(runIn(above));
    watch();
    QVERIFY(above.rename("run", "run2"));
    // Saved before the move is even noticed, the old file kept as a backup.
    QVERIFY(renameOverKeepingTheOld(above.filePath("run2/frB.h"), "new"));
    QVERIFY(spy->wait(reportMs));
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 1);
    // The backup is not the pair's file, under the old path or the new.
    const QStringList backups = QDir(above.filePath("run2")).entryList({"frB.h.~*~"});
    QCOMPARE(backups.size(), 1);
    QVERIFY(TestPairs::write(above.filePath("run2/" + backups.first()), "edited"));
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 1);
}

void ShaderWatcherTest::followsLinks_data()
{
    QTest::addColumn<Save>("save");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("twoLinks");
    QTest::newRow("vertex, then deleted and created") << Save(TestPairs::deleteAndCreate) << "vrB.h" << false;
    QTest::newRow("fragment, then renamed over") << Save(TestPairs::renameOver) << "frB.h" << false;
    QTest::newRow("vertex, then written in place") << Save(TestPairs::write) << "vrB.h" << false;
    QTest::newRow("through a link to a link") << Save(TestPairs::deleteAndCreate) << "frB.h" << true;
}

void ShaderWatcherTest::followsLinks()
{
    QFETCH(Save, save);
    QFETCH(QString, name);
    QFETCH(bool, twoLinks);
    // The file lives elsewhere, reached through a link, or through a link
    // in one folder to a link in another.
    QTemporaryDir elsewhere;
    QVERIFY(QDir(elsewhere.path()).mkpath("deep"));
    const QString target = elsewhere.filePath(twoLinks ? "deep/real.h" : "real.h");
    QVERIFY(TestPairs::write(target, "a"));
    if (twoLinks)
        QVERIFY(QFile::link(target, elsewhere.filePath("middle.h")));
    QVERIFY(QFile::remove(name));
    QVERIFY(QFile::link(twoLinks ? elsewhere.filePath("middle.h") : target, name));
    watch();
    // Deleted, the change seen, and only then written again: nothing
    // happens in the folder of the link.
    QVERIFY(QFile::remove(target));
    QVERIFY(spy->wait(reportMs));
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 1);
    QVERIFY(TestPairs::write(target, "again"));
    QVERIFY(spy->wait(reportMs));
    QVERIFY(!spy->wait(silenceMs));
    QCOMPARE(spy->count(), 2);
    eachSaveCounts(save, target);
}

QTEST_GUILESS_MAIN(ShaderWatcherTest)
#include "ShaderWatcherTest.moc"

#include "OpenGate.h"
#include "ViewerProcess.h"

#include <QtTest>

namespace {

const QRegularExpression savedLine("^saved (.*/orvanel-\\d{8}-\\d{6}(?:-\\d+)?\\.png)$",
                                   QRegularExpression::MultilineOption);

QStringList savedPaths(const QString &out)
{
    QStringList paths;
    for (auto it = savedLine.globalMatch(out); it.hasNext();)
        paths << it.next().captured(1);
    return paths;
}

// A home whose user-dirs.dirs names the pictures folder.
QStringList homeWithPictures(const QTemporaryDir &dir, const QString &pictures)
{
    QDir(dir.path()).mkpath("home/" + pictures);
    QDir(dir.path()).mkpath("config");
    QFile userDirs(dir.filePath("config/user-dirs.dirs"));
    if (userDirs.open(QIODevice::WriteOnly))
        userDirs.write("XDG_PICTURES_DIR=\"$HOME/" + pictures.toUtf8() + "\"\n");
    return {"HOME=" + dir.filePath("home"), "XDG_CONFIG_HOME=" + dir.filePath("config")};
}

// Whether the X window is mapped and can be seen.
bool viewable(const QString &windowId)
{
    QProcess xwininfo;
    xwininfo.start("xwininfo", {"-id", windowId});
    xwininfo.waitForFinished(30000);
    return xwininfo.readAllStandardOutput().contains("Map State: IsViewable");
}

} // namespace

// Ctrl+S pressed through X in the real viewer.
class SaveShortcutTest : public QObject
{
    Q_OBJECT

private slots:
    void savesTheViewAsShown_data();
    void savesTheViewAsShown();
    void failureLeavesTheViewerRunning();
    void theViewGoesOnWhileSavesAreWritten();
};

void SaveShortcutTest::savesTheViewAsShown_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("plain display") << 1.0;
    // The X window, and so the grab, is in device pixels.
    QTest::newRow("scaled display") << 1.5;
}

void SaveShortcutTest::savesTheViewAsShown()
{
    QFETCH(double, scale);
    QTemporaryDir dir;
    QStringList environment = homeWithPictures(dir, "Shots");
    environment << "QT_SCALE_FACTOR=" + QString::number(scale);
    ViewerProcess viewer(SHADER_DIR);
    QVERIFY(viewer.start(environment));
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    const QImage before = viewer.grabSettledView(showsVolume);
    // A slider with the focus, a changed level: the shortcut is the window's.
    // The first slider takes the focus as the window shows; keys, not the
    // pointer, which may be over another suite's window.
    QVERIFY(viewer.pressKeys("Page_Up"));
    QVERIFY(viewer.waitForView([&before](const QImage &image) { return image != before; }) != before);

    QVERIFY(viewer.pressKeys("ctrl+s"));
    QVERIFY2(viewer.waitForOutput("saved "), qPrintable(viewer.report()));
    QStringList paths = savedPaths(viewer.standardOutput());
    QCOMPARE(paths.size(), 1);
    QCOMPARE(QFileInfo(paths[0]).absolutePath(), dir.filePath("home/Shots"));
    const QImage saved = QImage(paths[0]).convertToFormat(QImage::Format_RGB32);
    // The saved frame is the one the window shows next, and nothing moves
    // after it: the screen comes to show exactly the saved picture.
    const QImage grabbed = viewer.waitForView([&saved](const QImage &image) { return image == saved; });
    QCOMPARE(saved.size(), grabbed.size());
    QVERIFY2(saved == grabbed, qPrintable(QString("%1 pixels differ").arg(differing(saved, grabbed))));

    // Saves in the same second take the next free name.
    QVERIFY(viewer.pressKeys("ctrl+s"));
    QVERIFY(viewer.pressKeys("ctrl+s"));
    QVERIFY2(viewer.waitForOutput("saved ", 3), qPrintable(viewer.report()));
    paths = savedPaths(viewer.standardOutput());
    QCOMPARE(paths.size(), 3);
    QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 3);
    for (const QString &path : paths)
        QVERIFY2(QImage(path).convertToFormat(QImage::Format_RGB32) == saved, qPrintable(path));

    QVERIFY(viewer.close());
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));
    const QString out = viewer.standardOutput();
    QVERIFY2(QRegularExpression(QString(cleanStart).chopped(2) + "(?:saved [^\n]+\n){3}\\z").match(out).hasMatch(),
             qPrintable(out));
    QCOMPARE(viewer.standardError(), QString());
}

void SaveShortcutTest::failureLeavesTheViewerRunning()
{
    // As root no permission stops a write, but a home below a plain file
    // cannot hold one, and the pictures folder in it does not exist.
    QTemporaryDir dir;
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QDir(dir.path()).mkpath("config");
    const QString home = dir.filePath("file/home");
    ViewerProcess viewer(SHADER_DIR);
    QVERIFY(viewer.start({"HOME=" + home, "XDG_CONFIG_HOME=" + dir.filePath("config")}));
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    const QImage shown = viewer.grabSettledView(showsVolume);

    QVERIFY(viewer.pressKeys("ctrl+s"));
    QVERIFY2(viewer.waitForError("could not save"), qPrintable(viewer.report()));
    const QString err = viewer.standardError();
    QVERIFY2(QRegularExpression("\\Acould not save the picture " + QRegularExpression::escape(home) +
                                "/orvanel-\\d{8}-\\d{6}\\.png: Not a directory\n\\z")
                 .match(err)
                 .hasMatch(),
             qPrintable(err));

    // The viewer goes on drawing and answering.
    QVERIFY(viewer.pressKeys("Page_Up"));
    ViewerProcess::waitFrames();
    QVERIFY(viewer.isRunning());
    const QImage raised = viewer.waitForView([&shown](const QImage &image) { return image != shown; });
    QVERIFY(raised != shown);
    QVERIFY(viewer.close());
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));
    const QString out = viewer.standardOutput();
    QVERIFY2(QRegularExpression(cleanStart).match(out).hasMatch(), qPrintable(out));
}

void SaveShortcutTest::theViewGoesOnWhileSavesAreWritten()
{
    QTemporaryDir dir;
    ViewerProcess viewer(SHADER_DIR);
    QVERIFY(viewer.start(homeWithPictures(dir, "Shots")));
    QVERIFY2(viewer.waitForWindow(), qPrintable(viewer.report()));
    const QImage shown = viewer.grabSettledView(showsVolume);
    // Opens from the viewer's GUI thread go through, and are counted: held,
    // they would hold its frames too.
    OpenGate gate(dir.filePath("home/Shots"), pid_t(viewer.processId()));
    if (gate.notAllowed())
        QSKIP(qPrintable("holding a write needs the right to: " + gate.error()));
    QVERIFY2(gate.error().isEmpty(), qPrintable(gate.error()));

    QVERIFY(viewer.pressKeys("ctrl+s"));
    QVERIFY2(gate.waitForOpens(1), qPrintable(viewer.report()));
    QCOMPARE(gate.passed(), 0);
    // With the file held, the view answers and draws: the focused slider
    // raises its level. Keys, not the pointer, which may be over another
    // suite's window.
    QVERIFY(viewer.pressKeys("Page_Up"));
    const QImage changed = viewer.grabSettledView([&shown](const QImage &image) { return image != shown; });
    QVERIFY2(changed != shown, qPrintable(viewer.report()));
    // A second save while the first is under way.
    QVERIFY(viewer.pressKeys("ctrl+s"));
    QVERIFY2(gate.waitForOpens(2), qPrintable(viewer.report()));
    QCOMPARE(gate.passed(), 0);
    QVERIFY2(!viewer.standardOutput().contains("saved "), qPrintable(viewer.report()));

    // The window goes at once; the viewer stays until its files are whole.
    QVERIFY(viewer.askToClose());
    const QDeadlineTimer deadline(30000);
    while (viewable(viewer.windowId) && !deadline.hasExpired())
        QTest::qWait(50);
    QVERIFY2(!viewable(viewer.windowId), qPrintable(viewer.report()));
    QVERIFY2(viewer.isRunning(), qPrintable(viewer.report()));
    QVERIFY2(!viewer.standardOutput().contains("saved "), qPrintable(viewer.report()));

    gate.letAllGo();
    QVERIFY2(viewer.waitForEnd(), qPrintable(viewer.report()));
    QVERIFY2(viewer.endedWith(0), qPrintable(viewer.report()));
    const QString out = viewer.standardOutput();
    QVERIFY2(QRegularExpression(QString(cleanStart).chopped(2) + "(?:saved [^\n]+\n){2}\\z").match(out).hasMatch(),
             qPrintable(out));
    QCOMPARE(viewer.standardError(), QString());
    // Reported by the closing viewer in the order of the saves.
    const QStringList paths = savedPaths(out);
    QCOMPARE(paths.size(), 2);
    QVERIFY(paths[0] != paths[1]);
    // Each file holds its own picture, whole.
    const QImage first = QImage(paths[0]).convertToFormat(QImage::Format_RGB32);
    const QImage second = QImage(paths[1]).convertToFormat(QImage::Format_RGB32);
    QVERIFY2(first == shown, qPrintable(QString("%1 pixels differ").arg(differing(first, shown))));
    QVERIFY2(second == changed, qPrintable(QString("%1 pixels differ").arg(differing(second, changed))));
}

QTEST_GUILESS_MAIN(SaveShortcutTest)
#include "SaveShortcutTest.moc"

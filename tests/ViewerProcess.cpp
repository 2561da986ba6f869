/*
 * Runs the viewer binary in a chosen working folder with extra environment variables, and holds
 * what it prints. It finds the viewer's top-level X window and the view's native child through
 * xdotool and xwininfo, grabs the view's pixels with import, sends keys, and closes it through a
 * close_window helper. waitForWindow must succeed before grabs, keys or close, since they use the
 * windowId and viewId it fills in. standardOutput and standardError append whatever is newly
 * readable on each call, so polling them both drains the pipes and keeps everything read so far.
 */
#include "ViewerProcess.h"

#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Kills the process on timeout. Returns an empty string on timeout or a non-zero exit.
QString run(const QString &program, const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return QString();
    }
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

bool isAllBlack(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!isBlack(image.pixel(x, y)))
                return false;
    return true;
}

} // namespace

// The complete console of a clean start: the version line, three handle lines and "shaders
// initialized", with nothing after (\z).
const char cleanStart[] = "\\AOpenGL v[0-9.]+ <-- OKAY!\nhandle for vertex shader=\\d+\nhandle for fragment "
                          "shader=\\d+\nhandle for shader program=\\d+\nshaders initialized\n\\z";

ViewerProcess::ViewerProcess(const QString &folder) : folder(folder) {}

ViewerProcess::~ViewerProcess()
{
    // Kills a viewer still running, so none outlives its test.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

bool ViewerProcess::start(const QStringList &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &pair : environment)
        env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    process.setProcessEnvironment(env);
    // The folder the tests fill with shader files, and sometimes a volume.
    process.setWorkingDirectory(folder);
    process.start(ORVANEL_BINARY, QStringList());
    // Waits only for the process to start, not for its window.
    return process.waitForStarted();
}

bool ViewerProcess::waitForWindow(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    const QString pid = QString::number(process.processId());
    while (clock.elapsed() < timeoutMs && isRunning()) {
        // Visible windows of this process whose names match "^Orvanel$".
        const QStringList ids =
            run("xdotool", {"search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Orvanel$"})
                .split('\n', Qt::SkipEmptyParts);
        // xdotool matches names without regard to case; the children are "orvanel".
        for (const QString &id : ids) {
            // When several match, the last one checked wins.
            if (run("xdotool", {"getwindowname", id}).trimmed() == "Orvanel")
                windowId = id;
        }
        if (!windowId.isEmpty()) {
            // The view is the largest native child window.
            const QString tree = run("xwininfo", {"-tree", "-id", windowId});
            // Each child line of the tree gives the window id and its size as WxH+x+y; the id and
            // the two sizes are captured.
            QRegularExpression child("^\\s+(0x[0-9a-f]+) .*\\s(\\d+)x(\\d+)[+-]\\d+[+-]\\d+",
                                     QRegularExpression::MultilineOption);
            int bestArea = 0;
            for (auto it = child.globalMatch(tree); it.hasNext();) {
                const auto m = it.next();
                // For example, a 800x600 child has area 480000 and beats a 50x600 one; the first
                // found keeps a tie.
                const int area = m.captured(2).toInt() * m.captured(3).toInt();
                if (area > bestArea) {
                    bestArea = area;
                    viewId = m.captured(1);
                }
            }
            if (!viewId.isEmpty())
                return true;
        }
        // Keep reading the console meanwhile: a full pipe would stall the viewer.
        QTest::qWait(100);
    }
    return false;
}

bool ViewerProcess::isRunning() const
{
    return process.state() == QProcess::Running;
}

QImage ViewerProcess::grabView() const
{
    // On success the PNG arrives on standard output; on timeout the result is a null QImage.
    QProcess import;
    import.start("import", {"-window", viewId, "png:-"});
    if (!import.waitForFinished(30000))
        return QImage();
    // Converted to RGB32, so that comparisons between grabs do not depend on the format import
    // wrote.
    return QImage::fromData(import.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

QImage ViewerProcess::grabSettledView(const std::function<bool(const QImage &)> &shows, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    // Grabs three frames apart, and returns once two successive grabs agree and show something
    // that is not all black and that passes shows, if shows is given. After timeoutMs it returns
    // the last grab whatever it holds.
    QImage previous = grabView();
    for (;;) {
        waitFrames(3);
        QImage current = grabView();
        const bool showing = !isAllBlack(current) && (!shows || shows(current));
        if ((showing && current == previous) || clock.elapsed() > timeoutMs)
            return current;
        previous = std::move(current);
    }
}

QImage ViewerProcess::waitForView(const std::function<bool(const QImage &)> &test, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    // Polls every two frames until test passes; after timeoutMs the last grab is returned anyway.
    QImage image = grabView();
    while (!test(image) && clock.elapsed() < timeoutMs) {
        waitFrames(2);
        image = grabView();
    }
    return image;
}

bool ViewerProcess::xdotool(const QStringList &words) const
{
    QStringList arguments;
    // The word "VIEW" is replaced by the view's window id.
    for (const QString &word : words)
        arguments << (word == "VIEW" ? viewId : word);
    QProcess p;
    p.start("xdotool", arguments);
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

bool ViewerProcess::pressKeys(const QString &keys) const
{
    // Without a window manager nothing else makes the window active, and
    // Qt's window shortcuts answer only in the active window.
    return xdotool({"windowfocus", "--sync", windowId}) && xdotool({"key", "--window", windowId, keys});
}

void ViewerProcess::waitFrames(int frames)
{
    // 55 ms per frame; qWait keeps the event loop running meanwhile.
    QTest::qWait(frames * 55);
}

bool ViewerProcess::waitForOutput(const QString &text, int times, int timeoutMs)
{
    return waitForText(&ViewerProcess::standardOutput, text, times, timeoutMs);
}

bool ViewerProcess::waitForError(const QString &text, int times, int timeoutMs)
{
    return waitForText(&ViewerProcess::standardError, text, times, timeoutMs);
}

bool ViewerProcess::waitForText(QString (ViewerProcess::*stream)(), const QString &text, int times, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Waits until text has appeared at least times times. Gives up once the viewer has ended or
    // timeoutMs has passed, polling every 20 ms.
    while ((this->*stream)().count(text) < times) {
        if (!isRunning() || clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool ViewerProcess::close(int timeoutMs)
{
    if (!isRunning())
        return true;
    // The result of askToClose is not checked; only the process ending within timeoutMs counts.
    askToClose();
    return process.waitForFinished(timeoutMs);
}

bool ViewerProcess::askToClose()
{
    QProcess closer;
    // The close_window helper lives in the test binary's own folder.
    closer.start(QCoreApplication::applicationDirPath() + "/close_window", {windowId});
    return closer.waitForFinished(10000) && closer.exitStatus() == QProcess::NormalExit && closer.exitCode() == 0;
}

QString ViewerProcess::report()
{
    // A failure message is cut at about a thousand characters; a sanitizer's
    // report is never expected, so it goes to the log whole.
    const QString errors = standardError();
    if (!sanitizerReportShown && errors.contains("Sanitizer")) {
        sanitizerReportShown = true;
        std::fprintf(stderr, "viewer's standard error:\n%s\n", qPrintable(errors));
    }
    // Shown as running, crashed, or ended with its exit code.
    const QString state = isRunning()                                    ? QString("running")
                          : process.exitStatus() == QProcess::CrashExit ? QString("crashed")
                                                                          : QString("ended with %1").arg(process.exitCode());
    // Output is cut to 1000 characters and errors to 3000.
    return QString("viewer %1, window '%2', view '%3'\nstdout: %4\nstderr: %5")
        .arg(state, windowId, viewId, standardOutput().left(1000), errors.left(3000));
}

QString ViewerProcess::standardOutput()
{
    // Appends only the bytes that arrived since the last read.
    out += process.readAllStandardOutput();
    return QString::fromUtf8(out);
}

QString ViewerProcess::standardError()
{
    err += process.readAllStandardError();
    QStringList lines;
    // Lines beginning "QStandardPaths:" are left out of the returned text, though err still holds
    // them.
    for (const QString &line : QString::fromUtf8(err).split('\n')) {
        if (!line.startsWith("QStandardPaths:"))
            lines << line;
    }
    return lines.join('\n');
}

QPoint centreOf(const QImage &image, QPoint around, int radius, bool (*test)(QRgb))
{
    // Averages the coordinates of the pixels that pass test within the square from around - radius
    // to around + radius. For example, hits at (10,10) and (13,10) give 11.5, which rounds to
    // (12,10).
    long sx = 0, sy = 0, n = 0;
    for (int y = around.y() - radius; y <= around.y() + radius; ++y) {
        for (int x = around.x() - radius; x <= around.x() + radius; ++x) {
            if (image.valid(x, y) && test(image.pixel(x, y))) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    if (n == 0)
        return QPoint(-1, -1);
    return QPoint(int(std::lround(double(sx) / n)), int(std::lround(double(sy) / n)));
}

bool isBlack(QRgb pixel)
{
    // Each channel below 8 counts as black, so dark noise near zero still passes.
    return qRed(pixel) < 8 && qGreen(pixel) < 8 && qBlue(pixel) < 8;
}

bool showsVolume(const QImage &image)
{
    // Counts pixels whose red and blue both exceed 40; more than 200 of them count as showing the
    // volume.
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            lit += qRed(image.pixel(x, y)) > 40 && qBlue(image.pixel(x, y)) > 40 ? 1 : 0;
    return lit > 200;
}

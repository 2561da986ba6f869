#ifndef VIEWERPROCESS_H
#define VIEWERPROCESS_H

#include "PictureCompare.h"

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// The real orvanel executable, started in a folder on the current X display
// and driven from outside: window lookup, screenshots, xdotool input, close.
class ViewerProcess
{
public:
    explicit ViewerProcess(const QString &folder);
    ~ViewerProcess();

    bool start(const QStringList &environment = {});
    // Waits until the window is mapped and the view found; false on timeout.
    bool waitForWindow(int timeoutMs = 30000);
    bool isRunning() const;
    qint64 processId() const { return process.processId(); }

    QImage grabView() const;
    // The view once it shows a frame (anything not black: the corner dots
    // are always drawn) that passes the test, and two grabs a few frames
    // apart agree. Agreement alone is not enough on a loaded machine: an
    // early frame can stay on the screen while the next is still drawn. The
    // last grab when it never settles within the time.
    QImage grabSettledView(const std::function<bool(const QImage &)> &shows = {}, int timeoutMs = 60000) const;
    // Grabs the view until a grab passes the test: a viewer slowed down by a
    // loaded machine shows a change late. The last grab when time runs out.
    QImage waitForView(const std::function<bool(const QImage &)> &test, int timeoutMs = 60000) const;
    // Runs xdotool with the given words; "VIEW" is replaced by the view's id.
    bool xdotool(const QStringList &words) const;
    // Gives the window the keyboard focus, as a click on it would, and
    // presses the keys there, e.g. "ctrl+s".
    bool pressKeys(const QString &keys) const;
    // Waits a few frame periods so the view has drawn what input changed.
    static void waitFrames(int frames = 6);
    // Waits until standard output (or error) holds the text at least that
    // many times; false when the viewer ends or the time runs out first.
    bool waitForOutput(const QString &text, int times = 1, int timeoutMs = 60000);
    bool waitForError(const QString &text, int times = 1, int timeoutMs = 60000);

    bool close(int timeoutMs = 30000);
    // Asks the window to close, as close() does, without waiting for the end.
    bool askToClose();
    // Waits until the viewer has ended, or for the time.
    bool waitForEnd(int timeoutMs = 30000) { return !isRunning() || process.waitForFinished(timeoutMs); }
    int exitCode() const { return process.exitCode(); }
    // Ended on its own with this status (not killed, not crashed); on a
    // failure, report() tells how it did end and what it printed.
    bool endedWith(int code) const
    {
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == code;
    }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    // State, exit and console of the process, for failure messages.
    QString report();
    QString standardOutput();
    QString standardError();

    QString windowId;
    QString viewId;

private:
    bool waitForText(QString (ViewerProcess::*stream)(), const QString &text, int times, int timeoutMs);

    QString folder;
    QProcess process;
    QByteArray out;
    QByteArray err;
    bool sanitizerReportShown = false;
};

// The whole standard output of a clean start, as a regular expression.
extern const char cleanStart[];

// Average position of the pixels that pass the test, within a square around
// a point; an invalid point when none does.
QPoint centreOf(const QImage &image, QPoint around, int radius, bool (*test)(QRgb));
bool isBlack(QRgb pixel);
// The default pair's volume, lit, somewhere in the view.
bool showsVolume(const QImage &image);

#endif

#include "PictureSaver.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>

#include <cstdio>

namespace {

void complain(const QString &path, const QString &reason)
{
    std::fprintf(stderr, "could not save the picture %s: %s\n",
                 QFile::encodeName(QDir::toNativeSeparators(path)).constData(), reason.toLocal8Bit().constData());
}

// A dangling link counts: writing through it would create its target.
bool taken(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// A full disk takes part of a write without a word; writing the rest
// brings the reason.
bool writeAll(QIODevice &file, const QByteArray &bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

PictureSaver::PictureSaver(QObject *parent) : QObject(parent) {}

PictureSaver::~PictureSaver()
{
    // Whoever listens may be going away with this saver.
    blockSignals(true);
    finish();
}

QString PictureSaver::picturesFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

void PictureSaver::save(const QImage &picture, const QString &folder, const QDateTime &when)
{
    const QString stem = QDir(QDir(folder).absolutePath()).filePath("orvanel-" + when.toString("yyyyMMdd-HHmmss"));
    if (picture.isNull()) {
        const QString reason = "the view has not drawn a frame yet";
        complain(stem + ".png", reason);
        emit failed(stem + ".png", reason);
        return;
    }
    // Named now, so that names follow the order of the saves; a name held
    // here is one the disk does not show yet.
    const QString path = reserve(stem);
    auto *watcher = new QFutureWatcher<Written>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { report(watcher); });
    writes << watcher;
    watcher->setFuture(QtConcurrent::run([this, picture, stem, path] { return write(picture, stem, path); }));
}

void PictureSaver::finish()
{
    while (!writes.isEmpty()) {
        QFutureWatcher<Written> *watcher = writes.first();
        watcher->waitForFinished();
        report(watcher);
    }
}

// On a worker: it touches the picture, the disk and the names, nothing else.
PictureSaver::Written PictureSaver::write(const QImage &picture, const QString &stem, QString path)
{
    QByteArray png;
    QBuffer buffer(&png);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture)) {
        release(path);
        return {path, writer.errorString()};
    }
    for (;;) {
        // Written beside the name and renamed onto it only when whole.
        // Unbuffered, so that a failed write says why at once: commit()
        // forgets the reason.
        QSaveFile file(path);
        const bool whole = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && writeAll(file, png);
        // The rename would replace a file that another program gave the
        // name since it was chosen; that leaves only the moment until the
        // rename.
        if (whole && taken(path)) {
            file.cancelWriting();
            release(path);
            path = reserve(stem);
            continue;
        }
        const bool saved = whole && file.commit();
        release(path);
        return {path, saved ? QString() : file.errorString()};
    }
}

QString PictureSaver::reserve(const QString &stem)
{
    const std::lock_guard<std::mutex> lock(mutex);
    for (int n = 1;; ++n) {
        const QString path = n == 1 ? stem + ".png" : QString("%1-%2.png").arg(stem).arg(n);
        if (!taken(path) && !reserved.contains(path)) {
            reserved.insert(path);
            return path;
        }
    }
}

void PictureSaver::release(const QString &path)
{
    const std::lock_guard<std::mutex> lock(mutex);
    reserved.remove(path);
}

void PictureSaver::report(QFutureWatcher<Written> *watcher)
{
    // Once only: finish() may come before the queued word of the worker.
    const Written written = watcher->result();
    writes.removeOne(watcher);
    watcher->disconnect(this);
    watcher->deleteLater();
    if (!written.error.isNull()) {
        complain(written.path, written.error);
        emit failed(written.path, written.error);
        return;
    }
    std::printf("saved %s\n", QFile::encodeName(QDir::toNativeSeparators(written.path)).constData());
    emit saved(written.path);
}

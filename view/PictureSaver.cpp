#include "PictureSaver.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>

namespace {

QString failed(const QString &path, const QString &reason)
{
    std::fprintf(stderr, "could not save the picture %s: %s\n",
                 QFile::encodeName(QDir::toNativeSeparators(path)).constData(), reason.toLocal8Bit().constData());
    return QString();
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

PictureSaver::PictureSaver(const QString &folder) : folder(QDir(folder).absolutePath()) {}

QString PictureSaver::picturesFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

QString PictureSaver::save(const QImage &picture, const QDateTime &when) const
{
    const QString stem = QDir(folder).filePath("orvanel-" + when.toString("yyyyMMdd-HHmmss"));
    if (picture.isNull())
        return failed(stem + ".png", "the view has not drawn a frame yet");
    QByteArray png;
    QBuffer buffer(&png);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture))
        return failed(stem + ".png", writer.errorString());
    for (int n = 1;; ++n) {
        const QString path = n == 1 ? stem + ".png" : QString("%1-%2.png").arg(stem).arg(n);
        if (taken(path))
            continue;
        // Written beside the name and renamed onto it only when whole. The
        // rename would replace a file given the name since the look above;
        // with the picture encoded already, that leaves only the moment its
        // bytes take to reach the disk. Unbuffered, so that a failed write
        // says why at once: commit() forgets the reason.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeAll(file, png) || !file.commit())
            return failed(path, file.errorString());
        std::printf("saved %s\n", QFile::encodeName(QDir::toNativeSeparators(path)).constData());
        return path;
    }
}

#include "PictureSaver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QStandardPaths>

#include <cstdio>

namespace {

QString failed(const QString &path, const QString &reason)
{
    std::fprintf(stderr, "could not save the picture %s: %s\n",
                 QFile::encodeName(QDir::toNativeSeparators(path)).constData(), reason.toLocal8Bit().constData());
    return QString();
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
    for (int n = 1;; ++n) {
        const QString path = n == 1 ? stem + ".png" : QString("%1-%2.png").arg(stem).arg(n);
        QFile file(path);
        // NewOnly: a name taken meanwhile, by another save or anything else, is left alone.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                continue;
            return failed(path, file.errorString());
        }
        QImageWriter writer(&file, "png");
        if (!writer.write(picture) || !file.flush()) {
            const QString reason = writer.error() != QImageWriter::UnknownError ? writer.errorString()
                                                                                 : file.errorString();
            file.remove();
            return failed(path, reason);
        }
        file.close();
        std::printf("saved %s\n", QFile::encodeName(QDir::toNativeSeparators(path)).constData());
        return path;
    }
}

#ifndef PICTURESAVER_H
#define PICTURESAVER_H

#include <QDateTime>
#include <QImage>
#include <QString>

// Writes pictures of the view as PNG files named after the moment they were
// taken, into the user's pictures folder: never the working directory, which
// for an installed program is a read-only shader folder.
class PictureSaver
{
public:
    explicit PictureSaver(const QString &folder = picturesFolder());

    // Saves under the first free name, so that nothing is overwritten, and
    // says so on the console: "saved <path>", or why not on standard error.
    // The file appears only once it is whole; a failed save leaves none.
    // Returns the path, or an empty string when nothing was saved.
    QString save(const QImage &picture, const QDateTime &when = QDateTime::currentDateTime()) const;

    // The pictures folder when there is one, the home folder otherwise.
    static QString picturesFolder();

private:
    QString folder;
};

#endif

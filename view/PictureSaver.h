#ifndef PICTURESAVER_H
#define PICTURESAVER_H

#include <QDateTime>
#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <mutex>

// Writes pictures of the view as PNG files named after the moment they were
// taken, into the user's pictures folder: never the working directory, which
// for an installed program is a read-only shader folder. A PNG of a large
// view takes about a second to encode, so that and the write run on a
// worker while the frames go on.
class PictureSaver : public QObject
{
    Q_OBJECT

public:
    explicit PictureSaver(QObject *parent = nullptr);
    // Waits for the writes under way: a picture taken is never lost.
    ~PictureSaver() override;

    // Gives the picture the first free name at once, one that no other
    // write under way holds, and writes it on a worker. Once the file is
    // whole under its name the event loop brings the word: "saved <path>"
    // on the console and saved(); a failure says why on standard error,
    // leaves no file and brings failed(). Nothing is overwritten.
    void save(const QImage &picture, const QString &folder = picturesFolder(),
              const QDateTime &when = QDateTime::currentDateTime());
    // Waits for the writes under way and reports them now.
    void finish();

    // The pictures folder when there is one, the home folder otherwise.
    static QString picturesFolder();

signals:
    void saved(const QString &path);
    void failed(const QString &path, const QString &reason);

private:
    struct Written
    {
        QString path;
        // Null when the file is whole.
        QString error;
    };

    Written write(const QImage &picture, const QString &stem, QString path);
    QString reserve(const QString &stem);
    void release(const QString &path);
    void report(QFutureWatcher<Written> *watcher);

    // Names of the writes whose files are not there yet; workers move them.
    std::mutex mutex;
    QSet<QString> reserved;
    QList<QFutureWatcher<Written> *> writes;
};

#endif

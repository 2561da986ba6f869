#ifndef SHADERWATCHER_H
#define SHADERWATCHER_H

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <sys/types.h>

// Watches files in the working directory and reports each settled change
// once, however an editor saves: writing in place, renaming a temporary
// over the file, deleting and creating it again, or creating it late. The
// working directory may be renamed or moved, and a file may be a symbolic
// link: what is watched is what the names stand for now.
class ShaderWatcher : public QObject
{
    Q_OBJECT

public:
    // Files are named relative to the working directory, wherever it moves.
    explicit ShaderWatcher(const QStringList &fileNames, QObject *parent = nullptr);

    // Watches these names from now on; a name watched before keeps what it
    // was seen to be, so a change to it in between still counts.
    void setFileNames(const QStringList &fileNames);

    // How long the files must stay quiet before a change counts as made.
    static constexpr int settleMs = 150;

signals:
    void changed();

private:
    // Which file a name stands for: a rename or a new file shows here.
    struct Identity
    {
        bool exists;
        dev_t device;
        ino_t inode;
        // Only a regular file is edited; data through a pipe is no change.
        bool regular;
        bool operator==(const Identity &other) const;
    };
    static Identity identify(const QString &path);
    static QStringList linkFolders(const QString &path);

    QStringList paths() const;
    void look(bool fileEvent);
    void watch(const QStringList &now);

    QStringList names;
    QVector<Identity> seen;
    QFileSystemWatcher watcher;
    QTimer quiet;
};

#endif

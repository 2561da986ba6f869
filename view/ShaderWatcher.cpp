#include "ShaderWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

ShaderWatcher::ShaderWatcher(const QStringList &fileNames, QObject *parent)
    : QObject(parent)
{
    const QDir folder = QDir::current();
    for (const QString &name : fileNames) {
        paths << folder.absoluteFilePath(name);
        seen << identify(paths.last());
    }
    quiet.setSingleShot(true);
    quiet.setInterval(settleMs);
    connect(&quiet, &QTimer::timeout, this, &ShaderWatcher::changed);
    // The folder sees files come and go; the files see writes in place.
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [this] { look(false); });
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, [this] { look(true); });
    watcher.addPath(folder.absolutePath());
    watchFiles();
}

bool ShaderWatcher::Identity::operator==(const Identity &other) const
{
    return exists == other.exists && device == other.device && inode == other.inode;
}

ShaderWatcher::Identity ShaderWatcher::identify(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return Identity{false, 0, 0, false};
    return Identity{true, info.st_dev, info.st_ino, S_ISREG(info.st_mode)};
}

void ShaderWatcher::look(bool fileEvent)
{
    // Other files in the folder (an editor's swap file, say) change nothing.
    bool relevant = fileEvent;
    for (int i = 0; i < paths.size(); ++i) {
        const Identity now = identify(paths[i]);
        if (now == seen[i])
            continue;
        relevant = true;
        seen[i] = now;
        // A watch follows the file it was set on, not the name.
        if (watcher.files().contains(paths[i]))
            watcher.removePath(paths[i]);
    }
    watchFiles();
    if (relevant)
        quiet.start();
}

void ShaderWatcher::watchFiles()
{
    const QStringList watched = watcher.files();
    for (int i = 0; i < paths.size(); ++i) {
        if (seen[i].regular && !watched.contains(paths[i]))
            watcher.addPath(paths[i]);
    }
}

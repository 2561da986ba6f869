#include "ShaderWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// As many links as the system itself follows in one path.
constexpr int maximumLinks = 40;

} // namespace

ShaderWatcher::ShaderWatcher(const QStringList &fileNames, QObject *parent)
    : QObject(parent), names(fileNames)
{
    const QStringList now = paths();
    for (const QString &path : now)
        seen << identify(path);
    quiet.setSingleShot(true);
    quiet.setInterval(settleMs);
    connect(&quiet, &QTimer::timeout, this, &ShaderWatcher::changed);
    // The folders see files come and go; the files see writes in place.
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [this] { look(false); });
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, [this] { look(true); });
    watch(now);
}

void ShaderWatcher::setFileNames(const QStringList &fileNames)
{
    if (fileNames == names)
        return;
    QVector<Identity> kept;
    for (const QString &name : fileNames) {
        const int before = names.indexOf(name);
        kept << (before != -1 ? seen[before] : identify(QDir(QDir::currentPath()).absoluteFilePath(name)));
    }
    names = fileNames;
    seen = kept;
    watch(paths());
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

// The folders of the links a path goes through: a target deleted and
// written again shows only there.
QStringList ShaderWatcher::linkFolders(const QString &path)
{
    QStringList folders;
    QString hop = path;
    for (int i = 0; i < maximumLinks && QFileInfo(hop).isSymLink(); ++i) {
        hop = QFileInfo(hop).symLinkTarget();
        folders << QFileInfo(hop).absolutePath();
    }
    return folders;
}

// Asked again each time: the working directory's path changes when the
// folder is renamed, and the viewer reads from it all the same.
QStringList ShaderWatcher::paths() const
{
    const QDir folder(QDir::currentPath());
    QStringList now;
    for (const QString &name : names)
        now << folder.absoluteFilePath(name);
    return now;
}

void ShaderWatcher::look(bool fileEvent)
{
    // Other files in the folder (an editor's swap file, say) change nothing.
    bool relevant = fileEvent;
    const QStringList now = paths();
    for (int i = 0; i < now.size(); ++i) {
        const Identity identity = identify(now[i]);
        if (identity == seen[i])
            continue;
        relevant = true;
        seen[i] = identity;
        // A watch follows the file it was set on, not the name.
        if (watcher.files().contains(now[i]))
            watcher.removePath(now[i]);
    }
    watch(now);
    if (relevant)
        quiet.start();
}

void ShaderWatcher::watch(const QStringList &now)
{
    QStringList folders{QDir::currentPath()};
    QStringList files;
    for (int i = 0; i < now.size(); ++i) {
        if (seen[i].regular)
            files << now[i];
        // A data file a header names may lie in a folder of its own.
        folders << QFileInfo(now[i]).absolutePath() << linkFolders(now[i]);
    }
    folders.removeDuplicates();
    // Paths that no longer stand for the pair first, such as those under the
    // folder's old name: a new path to the same file then gets a watch of
    // its own.
    for (const QString &folder : watcher.directories())
        if (!folders.contains(folder))
            watcher.removePath(folder);
    for (const QString &file : watcher.files())
        if (!files.contains(file))
            watcher.removePath(file);
    const QStringList watchedFolders = watcher.directories();
    const QStringList watchedFiles = watcher.files();
    for (const QString &folder : folders)
        if (!watchedFolders.contains(folder) && QFileInfo(folder).isDir())
            watcher.addPath(folder);
    for (const QString &file : files)
        if (!watchedFiles.contains(file))
            watcher.addPath(file);
}

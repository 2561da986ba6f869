#ifndef VOLUMELOADER_H
#define VOLUMELOADER_H

#include "BrickGrid.h"
#include "Volume.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What one read of a volume file gave: the volume or the reason it has
// none, and every file it depends on, for the watcher.
struct LoadedVolume
{
    int generation = 0;
    QString fileName;
    std::optional<Volume> volume;
    QString why;
    QStringList files;
    // The empty-space grid of each frame, computed beside its values.
    std::vector<BrickGrid> bricks;
};

// Reads volume files on a worker thread, one read at a time, and hands
// back the newest: a file saved again during a read is read once more when
// that read ends, and the older result is dropped. The worker touches no
// OpenGL and no widget; results and progress come back queued.
class VolumeLoader : public QObject
{
    Q_OBJECT

public:
    explicit VolumeLoader(QObject *parent = nullptr);
    ~VolumeLoader() override;

    // The generation of the newest read asked for.
    int newest() const { return generation; }
    // Starts reading (or queues a read behind the running one); names are
    // relative to the working directory when the read begins.
    void start(const QString &fileName, int maxAxis);
    bool busy() const { return running; }
    // Blocks until the newest read has ended and returns it, as finished
    // would; nothing when no read is pending.
    std::shared_ptr<const LoadedVolume> wait();

    // The whole read on the calling thread.
    static std::shared_ptr<LoadedVolume> read(const QString &fileName, int maxAxis,
                                              const std::function<void(double)> &progress = {});

    // The empty-space grid of every frame, on the reading thread.
    static std::vector<BrickGrid> bricksOf(const Volume &volume);

signals:
    void progressed(int generation, double share);
    void finished(std::shared_ptr<const LoadedVolume> loaded);

private:
    void run();
    void ended();

    QFutureWatcher<std::shared_ptr<LoadedVolume>> watcher;
    bool running;
    bool again;
    int generation;
    QString nextName;
    int nextMaxAxis;
};

#endif

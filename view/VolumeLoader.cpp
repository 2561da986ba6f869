#include "VolumeLoader.h"

#include "NrrdDataFiles.h"
#include "VolumeReader.h"

#include <QMetaObject>
#include <QtConcurrent>

#include <clocale>
#include <locale.h>

namespace {

// Progress is posted in steps of this share, not at every call.
constexpr double progressStep = 0.01;

QStringList dependencies(const QString &fileName, const std::optional<Volume> &volume)
{
    QStringList files{fileName};
    if (!isNiftiName(fileName.toStdString()))
        for (const std::string &name : nrrdDataFiles(fileName.toStdString()))
            files << QString::fromStdString(name);
    if (volume)
        for (const std::string &name : volume->files)
            files << QString::fromStdString(name);
    for (QString &name : files)
        name = QDir::cleanPath(name);
    files.removeDuplicates();
    return files;
}

// The libraries read a header's numbers with the C library, in the thread's
// locale: "0.5" is 0 where the decimal sign is a comma. QApplication sets
// the desktop's locale for the whole process; this thread reads in C's.
// Made once and kept: glibc composes a locale's name in memory of its own.
class NumbersInC
{
public:
    NumbersInC() : previous(uselocale(cLocale())) {}
    ~NumbersInC() { uselocale(previous); }
    NumbersInC(const NumbersInC &) = delete;
    NumbersInC &operator=(const NumbersInC &) = delete;

private:
    static locale_t cLocale()
    {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        return c;
    }

    locale_t previous;
};

} // namespace

VolumeLoader::VolumeLoader(QObject *parent)
    : QObject(parent), running(false), again(false), generation(0), nextMaxAxis(0)
{
    qRegisterMetaType<std::shared_ptr<const LoadedVolume>>("std::shared_ptr<const LoadedVolume>");
    connect(&watcher, &QFutureWatcherBase::finished, this, &VolumeLoader::ended);
}

VolumeLoader::~VolumeLoader()
{
    // The worker posts to this object until it ends.
    watcher.waitForFinished();
}

std::shared_ptr<LoadedVolume> VolumeLoader::read(const QString &fileName, int maxAxis,
                                                 const std::function<void(double)> &progress)
{
    auto loaded = std::make_shared<LoadedVolume>();
    loaded->fileName = fileName;
    VolumeReader reader(maxAxis, VolumeReader::defaultMaxBytes);
    if (progress)
        reader.setProgress(progress);
    const NumbersInC numbers;
    loaded->volume = reader.read(fileName.toStdString());
    if (loaded->volume) {
        loaded->bricks = bricksOf(*loaded->volume);
    } else {
        loaded->why = QString::fromStdString(reader.why());
    }
    loaded->files = dependencies(fileName, loaded->volume);
    return loaded;
}

std::vector<BrickGrid> VolumeLoader::bricksOf(const Volume &volume)
{
    std::vector<BrickGrid> bricks;
    for (int i = 0; i < volume.frames; ++i)
        bricks.push_back(BrickGrid::of(volume.frame(i), volume.size));
    return bricks;
}

void VolumeLoader::start(const QString &fileName, int maxAxis)
{
    ++generation;
    nextName = fileName;
    nextMaxAxis = maxAxis;
    if (running) {
        again = true;
        return;
    }
    run();
}

void VolumeLoader::run()
{
    running = true;
    again = false;
    const int mine = generation;
    const QString fileName = nextName;
    const int maxAxis = nextMaxAxis;
    watcher.setFuture(QtConcurrent::run([this, mine, fileName, maxAxis] {
        double posted = -1.0;
        auto loaded = read(fileName, maxAxis, [this, mine, &posted](double share) {
            if (share < posted + progressStep && share < 1.0)
                return;
            posted = share;
            QMetaObject::invokeMethod(this, [this, mine, share] { emit progressed(mine, share); },
                                      Qt::QueuedConnection);
        });
        loaded->generation = mine;
        return loaded;
    }));
}

void VolumeLoader::ended()
{
    // A read that wait() has taken still signals its end.
    if (!running || !watcher.isFinished())
        return;
    running = false;
    std::shared_ptr<LoadedVolume> loaded = watcher.result();
    if (again) {
        run();
        return;
    }
    emit finished(loaded);
}

std::shared_ptr<const LoadedVolume> VolumeLoader::wait()
{
    std::shared_ptr<LoadedVolume> loaded;
    while (running) {
        watcher.waitForFinished();
        running = false;
        loaded = watcher.result();
        if (again) {
            loaded.reset();
            run();
        }
    }
    return loaded;
}

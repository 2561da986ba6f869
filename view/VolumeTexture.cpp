/*
 * Keeps the first volume file found in the working directory as a 3D texture and feeds its
 * uniforms to shader programs. A ShaderWatcher reports changes, which mark the file stale; a
 * VolumeLoader reads it on a worker only while a program samples it. received turns each finished
 * read into an Upload. advanceBy then fills a fresh texture a slab of slices per call, and swapIn
 * replaces the shown texture only when every slice is in. Textures abandoned mid-upload are queued
 * in discarded and deleted at the next advance or release.
 */
#include "VolumeTexture.h"

#include "BrickGrid.h"
#include "ShaderWatcher.h"
#include "Volume.h"
#include "VolumeLoader.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <limits>

// stale starts true, so the first setSampled(true) reads the file; the watcher starts on the bare
// names and received widens it to each read's dependencies.
VolumeTexture::VolumeTexture(QObject *parent)
    : QObject(parent),
      watcher(new ShaderWatcher(fileNames(), this)),
      loader(new VolumeLoader(this)),
      maxAxis(0),
      sampled(false),
      stale(true),
      readShare(0.0),
      handle(0),
      low(0.0f),
      high(0.0f),
      shownLabels(false),
      shownFrame(0),
      shownFrames(0)
{
    connect(watcher, &ShaderWatcher::changed, this, &VolumeTexture::fileChanged);
    connect(loader, &VolumeLoader::finished, this, &VolumeTexture::received);
    connect(loader, &VolumeLoader::progressed, this, &VolumeTexture::progressed);
}

VolumeTexture::~VolumeTexture() = default;

// Order matters: firstFile takes the first name that is a regular file, so volume.nrrd wins over
// volume.nhdr when both exist.
QStringList VolumeTexture::fileNames()
{
    return {"volume.nrrd", "volume.nhdr", "volume.nii", "volume.nii.gz"};
}

void VolumeTexture::report(const QString &fileName, const QString &why)
{
    std::fprintf(stderr, "Volume File Error: %s: %s\n", qPrintable(fileName), qPrintable(why));
    std::fflush(stderr);
}

namespace {

// Names resolve against the current working directory; an empty result makes load and startLoad
// return without touching state.
QString firstFile()
{
    for (const QString &name : VolumeTexture::fileNames())
        if (QFileInfo(name).isFile())
            return name;
    return QString();
}

// Numbers as the C locale writes them, whatever locale Qt has set for stdio.
QString number(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

// maxAxis is queried from OpenGL once, zero meaning not yet asked. The maximum byte count makes
// advanceBy upload every slice in this call.
void VolumeTexture::load()
{
    const QString fileName = firstFile();
    if (fileName.isEmpty())
        return;
    if (!maxAxis)
        glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxAxis);
    stale = false;
    std::shared_ptr<LoadedVolume> loaded = VolumeLoader::read(fileName, maxAxis);
    // Newer than any read under way.
    loaded->generation = std::numeric_limits<int>::max();
    received(loaded);
    advanceBy(std::numeric_limits<std::size_t>::max());
}

// bricksOf reads the volume before it is moved into loaded; swapping these two lines would compute
// the grid of an empty volume.
void VolumeTexture::show(const QString &fileName, Volume volume)
{
    auto loaded = std::make_shared<LoadedVolume>();
    loaded->generation = std::numeric_limits<int>::max();
    loaded->fileName = fileName;
    loaded->files = fileNames();
    loaded->bricks = VolumeLoader::bricksOf(volume);
    loaded->volume = std::move(volume);
    received(loaded);
    advanceBy(std::numeric_limits<std::size_t>::max());
}

// Reads only when sampling begins while stale; startLoad clears stale, so later calls with true do
// nothing until the file changes again.
void VolumeTexture::setSampled(bool sampling)
{
    sampled = sampling;
    if (!sampled || !stale)
        return;
    if (!maxAxis)
        glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxAxis);
    startLoad();
}

// When not sampled, stale stays set and the next setSampled(true) performs the deferred read.
void VolumeTexture::fileChanged()
{
    stale = true;
    // A pair that never samples the volume does not pay for reading it.
    if (sampled)
        startLoad();
}

// With no file present, stale stays true. A clock already running is kept, so a read restarted by
// a save during a read counts toward quietLoadMs from the first start.
void VolumeTexture::startLoad()
{
    const QString fileName = firstFile();
    if (fileName.isEmpty())
        return;
    stale = false;
    loadingName = fileName;
    readShare = 0.0;
    if (!loadClock.isValid())
        loadClock.start();
    loader->start(fileName, maxAxis);
}

// Progress from a superseded generation, or posted after the loader went idle, is ignored.
void VolumeTexture::progressed(int generation, double share)
{
    if (generation == loader->newest() && loader->busy())
        readShare = share;
}

// The watcher is updated before the failure check, so a header whose data file is missing still
// has that data file watched, and creating it brings another read.
void VolumeTexture::received(std::shared_ptr<const LoadedVolume> loaded)
{
    QStringList watched = fileNames();
    watched << loaded->files;
    watched.removeDuplicates();
    watcher->setFileNames(watched);
    readShare = 1.0;
    // A newer file replaces an upload of an older one, good or bad.
    dropUpload();
    if (!loaded->volume) {
        report(loaded->fileName, loaded->why);
        loadingName.clear();
        loadClock.invalidate();
        return;
    }
    // Texture 0 and slice 0: allocate runs on the first advance, not here, since no context need
    // be current.
    upload = Upload{loaded, 0, 0, 0};
}

bool VolumeTexture::busy() const
{
    return loader->busy() || upload.has_value();
}

// wait returns nothing when no read is pending; any upload already queued is still finished whole.
void VolumeTexture::finish()
{
    if (std::shared_ptr<const LoadedVolume> loaded = loader->wait())
        received(loaded);
    advanceBy(std::numeric_limits<std::size_t>::max());
}

bool VolumeTexture::advance()
{
    return advanceBy(slabBytes);
}

// GL_R32F storage is allocated with no data; slices arrive later in advanceBy.
bool VolumeTexture::allocate(Upload &job)
{
    const Volume &volume = *job.loaded->volume;
    // Drains earlier errors so the check after glTexImage3D sees only this allocation's.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &job.texture);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_3D, job.texture);
    // Labels are regions: a value between two of them names neither.
    const GLint filter = volume.labels ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R32F, volume.size[0], volume.size[1], volume.size[2], 0, GL_RED, GL_FLOAT,
                 nullptr);
    const bool stored = glGetError() == GL_NO_ERROR;
    // Rebinds the shown texture on the unit and restores unit 0, leaving other drawing's state as
    // it was.
    glBindTexture(GL_TEXTURE_3D, handle);
    glActiveTexture(GL_TEXTURE0);
    if (!stored) {
        glDeleteTextures(1, &job.texture);
        job.texture = 0;
    }
    return stored;
}

// Into a new texture, so that the old one stays whole, and drawn, until the
// new one is complete or the renderer refuses it.
bool VolumeTexture::advanceBy(std::size_t bytes)
{
    // Called here because advance runs with the context current.
    freeDiscarded();
    if (!upload)
        return false;
    const Volume &volume = *upload->loaded->volume;
    if (!upload->texture && !allocate(*upload)) {
        report(upload->loaded->fileName, "the renderer has no room for it");
        upload.reset();
        loadingName.clear();
        loadClock.invalidate();
        return false;
    }
    // For 256 x 256 x 100 voxels: slice is 65536 floats, bytesPerSlice 262144, and slabBytes
    // (8388608) gives 32 slices per call, so four calls of 32, 32, 32 and 4.
    const std::size_t slice = std::size_t(volume.size[0]) * std::size_t(volume.size[1]);
    const std::size_t bytesPerSlice = std::max<std::size_t>(1, slice * sizeof(float));
    const int left = volume.size[2] - upload->nextSlice;
    // At least one slice per call, even when one slice exceeds bytes, and never more than remain.
    const int slices = int(std::min<std::size_t>(std::size_t(left), std::max<std::size_t>(1, bytes / bytesPerSlice)));
    while (glGetError() != GL_NO_ERROR) {
    }
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_3D, upload->texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The source is the frame's first float plus nextSlice whole slices.
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, upload->nextSlice, volume.size[0], volume.size[1], slices, GL_RED,
                    GL_FLOAT, volume.frame(upload->frame) + std::size_t(upload->nextSlice) * slice);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const bool stored = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_3D, handle);
    glActiveTexture(GL_TEXTURE0);
    if (!stored) {
        report(upload->loaded->fileName, "the renderer has no room for it");
        dropUpload();
        loadingName.clear();
        loadClock.invalidate();
        return false;
    }
    upload->nextSlice += slices;
    // Returns false until the last slice is in; only the completing call swaps and returns true.
    if (upload->nextSlice < volume.size[2])
        return false;
    swapIn();
    return true;
}

// The new texture is bound on the unit before the old is deleted; deleting handle 0 on the first
// volume is ignored by OpenGL.
void VolumeTexture::swapIn()
{
    const LoadedVolume &loaded = *upload->loaded;
    const Volume &volume = *loaded.volume;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_3D, upload->texture);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &handle);
    handle = upload->texture;
    voxels = Vector3(float(volume.size[0]), float(volume.size[1]), float(volume.size[2]));
    boxMin = volume.boxMin;
    boxMax = volume.boxMax;
    low = volume.low;
    high = volume.high;
    shownLabels = volume.labels;
    shownFrame = upload->frame;
    shownFrames = volume.frames;
    const std::size_t frame = std::size_t(upload->frame);
    // A frame with no computed grid gets an empty BrickGrid.
    bricks.upload(frame < loaded.bricks.size() ? loaded.bricks[frame] : BrickGrid());
    series = volume.frames > 1 ? upload->loaded : nullptr;
    shownLine = describe(loaded);
    upload.reset();
    // A newer read still under way keeps its name and clock for progressText.
    if (!loader->busy()) {
        loadingName.clear();
        loadClock.invalidate();
    }
    printShown();
}

QString VolumeTexture::describe(const LoadedVolume &loaded)
{
    const Volume &volume = *loaded.volume;
    QString line = QString("Volume: %1: %2 x %3 x %4 voxels")
                       .arg(loaded.fileName)
                       .arg(volume.size[0])
                       .arg(volume.size[1])
                       .arg(volume.size[2]);
    if (!volume.storedType.empty())
        line += ", " + QString::fromStdString(volume.storedType);
    line += QString(", spacing %1 x %2 x %3, values %4 to %5")
                .arg(number(volume.spacing[0]), number(volume.spacing[1]), number(volume.spacing[2]),
                     number(double(volume.low)), number(double(volume.high)));
    return line;
}

void VolumeTexture::printShown() const
{
    QString line = shownLine;
    if (shownFrames > 1)
        line += QString(", volume %1 of %2").arg(shownFrame + 1).arg(shownFrames);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Example: 5 frames, shown frame 0, by -1 gives (-1 % 5 + 5) % 5 = 4, the last frame.
void VolumeTexture::stepFrame(int by)
{
    // From what comes next: a step during an upload steps from its frame.
    const std::shared_ptr<const LoadedVolume> base = upload ? upload->loaded : series;
    if (!base || base->volume->frames < 2)
        return;
    const int frames = base->volume->frames;
    const int from = upload ? upload->frame : shownFrame;
    const int to = ((from + by) % frames + frames) % frames;
    // A partial upload of another frame is abandoned; its texture waits in discarded.
    dropUpload();
    upload = Upload{base, to, 0, 0};
}

void VolumeTexture::dropUpload()
{
    if (upload && upload->texture)
        discarded << upload->texture;
    upload.reset();
}

void VolumeTexture::freeDiscarded()
{
    if (!discarded.isEmpty())
        glDeleteTextures(GLsizei(discarded.size()), discarded.constData());
    discarded.clear();
}

// Before an upload exists the read share is shown; percentages are truncated, so 0.999 shows 99.
QString VolumeTexture::progressText() const
{
    if (loadingName.isEmpty() || !loadClock.isValid() || loadClock.elapsed() < quietLoadMs)
        return QString();
    if (loader->busy() || !upload)
        return QString("%1: reading %2 %").arg(loadingName).arg(int(readShare * 100.0));
    return QString("%1: uploading %2 %").arg(loadingName).arg(int(progressShare() * 100.0));
}

// A volume of depth zero counts as fully uploaded.
double VolumeTexture::progressShare() const
{
    if (loader->busy() || !upload)
        return readShare;
    const int depth = upload->loaded->volume->size[2];
    return depth > 0 ? double(upload->nextSlice) / double(depth) : 1.0;
}

// Until a volume is swapped in, no uniform is set. Locations are looked up at each call, so any
// program in use can be passed.
void VolumeTexture::send(GLuint program) const
{
    if (!handle)
        return;
    // Looked up without a word: most pairs know nothing of volumes.
    const auto set3 = [program](const char *name, Vector3 v) {
        const GLint at = glGetUniformLocation(program, name);
        if (at != -1)
            glUniform3f(at, v.x, v.y, v.z);
    };
    const GLint sampler = glGetUniformLocation(program, "volume");
    if (sampler != -1)
        glUniform1i(sampler, unit);
    set3("volumeSize", voxels);
    set3("volumeMin", boxMin);
    set3("volumeMax", boxMax);
    const GLint range = glGetUniformLocation(program, "volumeRange");
    if (range != -1)
        glUniform2f(range, low, high);
    const GLint labelled = glGetUniformLocation(program, "volumeLabels");
    if (labelled != -1)
        glUniform1f(labelled, shownLabels ? 1.0f : 0.0f);
    bricks.send(program);
}

// dropUpload moves a partial texture into discarded, so freeDiscarded deletes it here too.
void VolumeTexture::release()
{
    dropUpload();
    freeDiscarded();
    glDeleteTextures(1, &handle);
    handle = 0;
    bricks.release();
}

#ifndef VOLUMETEXTURE_H
#define VOLUMETEXTURE_H

#include "BrickTexture.h"
#include "Vector3.h"

#include <GL/glew.h>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class ShaderWatcher;
class VolumeLoader;
struct LoadedVolume;
struct Volume;

// The volume file beside the shader pair, as a 3D texture on its own unit,
// and the uniforms that describe it to a pair that declares them. The file
// is read on a worker only once a program samples it, and uploaded a slab
// per tick into a new texture; the last good volume is drawn until the new
// one is whole. A file that cannot be shown is reported and the last good
// volume stays. Of a series, one volume at a time goes to OpenGL.
class VolumeTexture : public QObject
{
    Q_OBJECT

public:
    explicit VolumeTexture(QObject *parent = nullptr);
    ~VolumeTexture() override;

    // The names looked for in the working directory, first found first.
    static QStringList fileNames();
    // The unit the box's drawing leaves free.
    static constexpr int unit = 1;
    // Uploaded at one tick: a few milliseconds of the renderer's time.
    static constexpr std::size_t slabBytes = std::size_t(8) << 20;
    // A load shorter than this goes by without a word on the view.
    static constexpr int quietLoadMs = 300;

    // Reads and uploads the volume file of the working directory now,
    // whether a program samples it or not; the context is current.
    void load();
    // Shows a volume as if read from the file, uploaded whole; the context
    // is current.
    void show(const QString &fileName, Volume volume);
    // Whether the program now in use samples the volume: the first that
    // does has the file read. The context is current.
    void setSampled(bool sampled);
    // One slab of an upload under way; true when it has just swapped a new
    // volume in. The context is current.
    bool advance();
    // Waits for a load under way and uploads it whole; the context is current.
    void finish();
    // Shows another volume of a series, wrapping around at the ends.
    void stepFrame(int by);
    // A file is being read, or a volume uploaded.
    bool busy() const;
    // What the view tells of a slow load, or nothing.
    QString progressText() const;
    double progressShare() const;
    // Sets the volume's uniforms the program in use declares, and no others.
    void send(GLuint program) const;
    // Frees the textures; the context is current.
    void release();

    GLuint texture() const { return handle; }
    // Which volume of how many is shown.
    int frame() const { return shownFrame; }
    int frames() const { return shownFrames; }
    bool labels() const { return shownLabels; }

private:
    // A volume on its way into a texture of its own.
    struct Upload
    {
        std::shared_ptr<const LoadedVolume> loaded;
        int frame;
        GLuint texture;
        int nextSlice;
    };

    void fileChanged();
    void startLoad();
    void received(std::shared_ptr<const LoadedVolume> loaded);
    void progressed(int generation, double share);
    bool advanceBy(std::size_t bytes);
    bool allocate(Upload &job);
    void swapIn();
    void dropUpload();
    void freeDiscarded();
    void printShown() const;
    static QString describe(const LoadedVolume &loaded);
    static void report(const QString &fileName, const QString &why);

    ShaderWatcher *watcher;
    VolumeLoader *loader;
    GLint maxAxis;
    bool sampled;
    // The files changed since they were last read.
    bool stale;
    std::optional<Upload> upload;
    // Textures given up while no context was current.
    QVector<GLuint> discarded;
    // The load under way, for the view.
    QString loadingName;
    double readShare;
    QElapsedTimer loadClock;

    // The brick grid of the shown volume.
    BrickTexture bricks;
    GLuint handle;
    Vector3 voxels;
    Vector3 boxMin;
    Vector3 boxMax;
    float low;
    float high;
    bool shownLabels;
    int shownFrame;
    int shownFrames;
    // A series, kept whole for stepping; a single volume is not kept.
    std::shared_ptr<const LoadedVolume> series;
    // The console line of the volume shown, up to which volume of a series.
    QString shownLine;
};

#endif

#ifndef VOLUMETEXTURE_H
#define VOLUMETEXTURE_H

#include "BrickTexture.h"
#include "Vector3.h"

#include <GL/glew.h>

#include <QObject>
#include <QString>
#include <QStringList>

class ShaderWatcher;
struct Volume;

// The volume file beside the shader pair, as a 3D texture on its own unit,
// and the uniforms that describe it to a pair that declares them. A file
// that cannot be shown is reported and the last good volume stays.
class VolumeTexture : public QObject
{
    Q_OBJECT

public:
    explicit VolumeTexture(QObject *parent = nullptr);

    // The names looked for in the working directory, first found first.
    static QStringList fileNames();
    // The unit the box's drawing leaves free.
    static constexpr int unit = 1;

    // Reads the volume file of the working directory; the context is current.
    void load();
    // Sets the volume's uniforms the program in use declares, and no others.
    void send(GLuint program) const;
    // Frees the texture; the context is current.
    void release();

    GLuint texture() const { return handle; }

signals:
    // A volume file settled after a change.
    void changed();

private:
    bool upload(const Volume &volume, const QString &fileName);
    static void report(const QString &fileName, const QString &why);

    ShaderWatcher *watcher;
    BrickTexture bricks;
    GLuint handle;
    Vector3 voxels;
    Vector3 boxMin;
    Vector3 boxMax;
    float low;
    float high;
};

#endif

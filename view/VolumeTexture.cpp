#include "VolumeTexture.h"

#include "BrickGrid.h"
#include "ShaderWatcher.h"
#include "Volume.h"
#include "VolumeReader.h"

#include <QFileInfo>

#include <cstdio>

VolumeTexture::VolumeTexture(QObject *parent)
    : QObject(parent),
      watcher(new ShaderWatcher(fileNames(), this)),
      handle(0),
      low(0.0f),
      high(0.0f)
{
    connect(watcher, &ShaderWatcher::changed, this, &VolumeTexture::changed);
}

QStringList VolumeTexture::fileNames()
{
    return {"volume.nrrd", "volume.nhdr", "volume.nii", "volume.nii.gz"};
}

void VolumeTexture::report(const QString &fileName, const QString &why)
{
    std::fprintf(stderr, "Volume File Error: %s: %s\n", qPrintable(fileName), qPrintable(why));
    std::fflush(stderr);
}

void VolumeTexture::load()
{
    QString fileName;
    for (const QString &name : fileNames()) {
        if (QFileInfo(name).isFile()) {
            fileName = name;
            break;
        }
    }
    if (fileName.isEmpty())
        return;
    GLint maxAxis = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxAxis);
    VolumeReader reader(maxAxis, VolumeReader::defaultMaxBytes);
    const std::optional<Volume> volume = reader.read(fileName.toStdString());
    if (!volume) {
        report(fileName, QString::fromStdString(reader.why()));
        return;
    }
    if (!upload(*volume, fileName))
        return;
    bricks.upload(BrickGrid::of(volume->values.data(), volume->size));
    voxels = Vector3(float(volume->size[0]), float(volume->size[1]), float(volume->size[2]));
    boxMin = volume->boxMin;
    boxMax = volume->boxMax;
    low = volume->low;
    high = volume->high;
}

// Into a new texture, so that the old one stays whole if the renderer
// refuses the new.
bool VolumeTexture::upload(const Volume &volume, const QString &fileName)
{
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint fresh = 0;
    glGenTextures(1, &fresh);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_3D, fresh);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R32F, volume.size[0], volume.size[1], volume.size[2], 0, GL_RED, GL_FLOAT,
                 volume.values.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const bool stored = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_3D, stored ? fresh : handle);
    glActiveTexture(GL_TEXTURE0);
    if (!stored) {
        glDeleteTextures(1, &fresh);
        report(fileName, "the renderer has no room for it");
        return false;
    }
    glDeleteTextures(1, &handle);
    handle = fresh;
    return true;
}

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
    bricks.send(program);
}

void VolumeTexture::release()
{
    glDeleteTextures(1, &handle);
    handle = 0;
    bricks.release();
}

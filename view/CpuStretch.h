#ifndef CPUSTRETCH_H
#define CPUSTRETCH_H

#include <GL/glew.h>

#include <QElapsedTimer>
#include <QRect>

#include <cstdint>
#include <vector>

// Stretches a small picture over the view on the processor, for llvmpipe:
// there a stretch into the window is a pass over every pixel of the view,
// while a copy between pictures of one format and row order is a memcpy.
// Mesa stores a window top row first in BGRA, so a BGRA texture held upside
// down and copied in with a flip is such a copy. The picture is the same on
// any renderer. The figures: docs/speed.md.
class CpuStretch
{
public:
    CpuStretch() = default;
    CpuStretch(const CpuStretch &) = delete;
    CpuStretch &operator=(const CpuStretch &) = delete;

    // In the view's context, before it goes.
    void release();
    // Stretches the rectangle source of framebuffer from over the rectangle
    // target of the view (framebuffer 0, that many pixels), in view pixels
    // from the bottom left, as glBlitFramebuffer would with GL_LINEAR
    // (smooth) or GL_NEAREST, the edges of the source held. Leaves the view
    // bound. False where no texture could be made: blit instead.
    bool stretch(GLuint from, const QRect &source, const QRect &target, bool smooth, int viewWidth, int viewHeight);
    // The two halves of stretch(): the picture made and kept in the texture,
    // which holds what every earlier call put elsewhere in the view ...
    bool prepare(GLuint from, const QRect &source, const QRect &target, bool smooth, int viewWidth, int viewHeight);
    // ... and any part of it copied into the view, at the size last prepared.
    void show(const QRect &target);
    // What the last prepare() took on the processor once the picture was
    // read back: the stretch and the upload, no part of the march.
    double lastWorkMs() const { return workMs; }

private:
    bool ensure(int width, int height);

    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 0;
    int height = 0;
    double workMs = 0.0;
    QElapsedTimer clock;
    std::vector<std::uint32_t> small;
    // small, stretched across
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> large;
};

#endif

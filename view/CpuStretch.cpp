#include "CpuStretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Where a stretch over this many rows is worth a second thread.
constexpr int rowsForTwoThreads = 256;

// From one pixel to the next by w / 256, the four channels at once: two
// channels a lane, each lane's product below 2^16.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t w)
{
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & 0x00ff00ffu) * v + (b & 0x00ff00ffu) * w + 0x00800080u) >> 8) & 0x00ff00ffu;
    const std::uint32_t ag = (((a >> 8) & 0x00ff00ffu) * v + ((b >> 8) & 0x00ff00ffu) * w + 0x00800080u) & 0xff00ff00u;
    return rb | ag;
}

// For each pixel of a stretched line: the pixel of the short line it starts
// from, the next one and the weight of the next, as a blit samples them.
struct Taps
{
    std::vector<int> first, second;
    std::vector<std::uint32_t> weight;
};

// Pixels offset .. offset + count - 1 of a line of `to` pixels stretched
// from `from`.
Taps taps(int from, int to, int offset, int count, bool smooth)
{
    Taps t;
    t.first.resize(count);
    t.second.resize(count);
    t.weight.assign(count, 0);
    const double scale = double(from) / double(to);
    for (int i = 0; i < count; ++i) {
        const double centre = (offset + i + 0.5) * scale;
        if (!smooth) {
            t.first[i] = t.second[i] = std::clamp(int(std::floor(centre)), 0, from - 1);
            continue;
        }
        // Between the centres of the two pixels around it.
        const double at = centre - 0.5;
        const int left = int(std::floor(at));
        if (left < 0 || left >= from - 1) {
            t.first[i] = t.second[i] = std::clamp(left, 0, from - 1);
            continue;
        }
        t.first[i] = left;
        t.second[i] = left + 1;
        t.weight[i] = std::uint32_t(std::lround((at - left) * 256.0));
    }
    return t;
}

// Row j of the taps down, from the rows stretched across, into out; where
// it is the row just written again (after), a copy of that one.
void blendRow(const std::vector<std::uint32_t> &rows, const Taps &down, int j, int w, bool after, std::uint32_t *out)
{
    const std::size_t bytes = std::size_t(w) * sizeof(std::uint32_t);
    const int first = down.first[j], second = down.second[j];
    const std::uint32_t weight = down.weight[j];
    if (after && j + 1 < int(down.first.size()) && down.first[j + 1] == first && down.second[j + 1] == second &&
        down.weight[j + 1] == weight) {
        std::memcpy(out, out - w, bytes);
        return;
    }
    const std::uint8_t *a = reinterpret_cast<const std::uint8_t *>(&rows[std::size_t(first) * std::size_t(w)]);
    if (weight == 0) {
        std::memcpy(out, a, bytes);
        return;
    }
    const std::uint8_t *b = reinterpret_cast<const std::uint8_t *>(&rows[std::size_t(second) * std::size_t(w)]);
    std::uint8_t *to = reinterpret_cast<std::uint8_t *>(out);
    // Channel by channel, which the compiler turns into 16-bit lanes.
    const std::uint16_t wb = std::uint16_t(weight), wa = std::uint16_t(256 - weight);
    for (std::size_t i = 0; i < bytes; ++i)
        to[i] = std::uint8_t((a[i] * wa + b[i] * wb + 128) >> 8);
}

// Rows 0 .. count - 1 through work(begin, end), on two threads where there
// are many.
template <typename Work> void inRows(int count, Work work)
{
    if (count < rowsForTwoThreads || std::thread::hardware_concurrency() < 2) {
        work(0, count);
        return;
    }
    std::thread other(work, count / 2, count);
    work(0, count / 2);
    other.join();
}

} // namespace

void CpuStretch::release()
{
    if (framebuffer)
        glDeleteFramebuffers(1, &framebuffer);
    if (texture)
        glDeleteTextures(1, &texture);
    framebuffer = texture = 0;
    width = height = 0;
}

bool CpuStretch::ensure(int w, int h)
{
    if (framebuffer && width == w && height == h)
        return true;
    release();
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Unsized, so that the BGRA it is given picks the window's own format.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        release();
        return false;
    }
    width = w;
    height = h;
    return true;
}

bool CpuStretch::stretch(GLuint from, const QRect &source, const QRect &target, bool smooth, int viewWidth,
                         int viewHeight)
{
    if (!prepare(from, source, target, smooth, viewWidth, viewHeight))
        return false;
    show(target);
    return true;
}

bool CpuStretch::prepare(GLuint from, const QRect &source, const QRect &target, bool smooth, int viewWidth,
                         int viewHeight)
{
    workMs = 0.0;
    const QRect shown = target.intersected(QRect(0, 0, viewWidth, viewHeight));
    if (source.isEmpty() || shown.isEmpty())
        return true;
    if (!ensure(viewWidth, viewHeight))
        return false;
    const int sw = source.width(), sh = source.height();
    small.resize(std::size_t(sw) * std::size_t(sh));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(source.x(), source.y(), sw, sh, GL_BGRA, GL_UNSIGNED_BYTE, small.data());
    clock.start();

    const int w = shown.width(), h = shown.height();
    const Taps across = taps(sw, target.width(), shown.x() - target.x(), w, smooth);
    // The rows go top first: row k of the upload is the view's row
    // shown.bottom() - k, counted from the bottom.
    const Taps down = taps(sh, target.height(), shown.y() - target.y(), h, smooth);
    // Each source row stretched across once, then the rows blended; a copy
    // one to one is already stretched across.
    if (sw == w && shown.x() == target.x() && target.width() == sw) {
        rows.swap(small);
    } else {
        rows.resize(std::size_t(sh) * std::size_t(w));
        inRows(sh, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                const std::uint32_t *in = &small[std::size_t(r) * std::size_t(sw)];
                std::uint32_t *out = &rows[std::size_t(r) * std::size_t(w)];
                for (int x = 0; x < w; ++x)
                    out[x] = mix(in[across.first[x]], in[across.second[x]], across.weight[x]);
            }
        });
    }
    large.resize(std::size_t(w) * std::size_t(h));
    inRows(h, [&](int begin, int end) {
        for (int k = begin; k < end; ++k)
            blendRow(rows, down, h - 1 - k, w, k > begin, &large[std::size_t(k) * std::size_t(w)]);
    });

    // Upside down at the mirror of its place, and copied back with a flip.
    const int mirrored = viewHeight - shown.y() - h;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, shown.x(), mirrored, w, h, GL_BGRA, GL_UNSIGNED_BYTE, large.data());
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    workMs = double(clock.nsecsElapsed()) * 1e-6;
    return true;
}

void CpuStretch::show(const QRect &target)
{
    const QRect shown = target.intersected(QRect(0, 0, width, height));
    if (!framebuffer || shown.isEmpty())
        return;
    const int mirrored = height - shown.y() - shown.height();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(shown.x(), mirrored + shown.height(), shown.x() + shown.width(), mirrored, shown.x(), shown.y(),
                      shown.x() + shown.width(), shown.y() + shown.height(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

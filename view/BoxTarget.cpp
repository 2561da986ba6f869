#include "BoxTarget.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Slack, in view pixels, between the corners projected here in double
// precision and the pipeline's own projection in single.
constexpr int margin = 2;
// The rows of the blocks llvmpipe shades at once.
constexpr int shadedRows = 4;

// column-major, as OpenGL keeps them
void transform(const GLdouble m[16], const double v[4], double out[4])
{
    for (int row = 0; row < 4; ++row)
        out[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
}

} // namespace

void BoxTarget::initialize()
{
    // Core in 3.0 and in ARB_framebuffer_object, under the same names.
    supported = glGenFramebuffers && glDeleteFramebuffers && glBindFramebuffer && glFramebufferRenderbuffer &&
                glCheckFramebufferStatus && glGenRenderbuffers && glDeleteRenderbuffers && glBindRenderbuffer &&
                glRenderbufferStorage && glBlitFramebuffer;
    // A scaled blit into a multisampled framebuffer is invalid, and a
    // single-sample picture there would lose the smoothing of its edges.
    GLint samples = 0;
    if (supported) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glGetIntegerv(GL_SAMPLE_BUFFERS, &samples);
    }
    multisampled = samples > 0;
    // softpipe shows a target that nothing drew into this frame as a flat
    // rectangle of another colour. A renderer not known to copy it right
    // draws every still frame straight into the view.
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    copiesKept = renderer && std::strstr(renderer, "llvmpipe");
    stretchesOnProcessor = copiesKept;
}

bool BoxTarget::keepsPictures() const
{
    return supported && enabled && !multisampled && copiesKept;
}

void BoxTarget::release()
{
    if (supported) {
        processorStretch.release();
        keptCopy.release();
    }
    drop(coarse);
    drop(stretched);
    drop(full);
    fullValid = false;
}

void BoxTarget::resize(int deviceWidth, int deviceHeight)
{
    width = deviceWidth;
    height = deviceHeight;
    invalidate();
}

void BoxTarget::invalidate()
{
    current = false;
    fullValid = false;
    coarseValid = false;
    refinedRows = 0;
    keptMirrored = true;
}

void BoxTarget::setEnabled(bool on)
{
    enabled = on;
    invalidate();
}

BoxTarget::Pass BoxTarget::begin(const QByteArray &state, Vector3 corner1, Vector3 corner2, bool still)
{
    // The first frame has nothing to move from.
    const bool changed = !lastState.isNull() && state != lastState;
    lastState = state;
    if (changed)
        invalidate();
    ++frames;
    pass = Pass::Direct;
    current = false;
    piece = QRect();
    marched = -1.0;
    processorMs = 0.0;
    if (!supported || !enabled || width <= 0 || height <= 0) {
        clearView();
        return pass;
    }
    box = onScreen(corner1, corner2);
    const double pixels = double(box.width()) * double(box.height());
    if (changed && !still) {
        if (beginCoarse(box))
            pass = Pass::Coarse;
        else
            clearView();
        return pass;
    }
    if (!keepsPictures()) {
        clearView();
        marching(box);
        return pass;
    }
    if (fullValid) {
        pass = Pass::Kept;
        marched = 0.0;
    } else if (still || (refinedRows == 0 && plan.fits(pixels))) {
        if (ensure(full, width, height)) {
            pass = Pass::Full;
            refinedRows = 0;
            beginFull(box);
        }
    } else if (!coarseValid) {
        // Nothing shows yet to refine over: the coarse picture first.
        if (beginCoarse(box))
            pass = Pass::Coarse;
    } else if (ensure(full, width, height)) {
        pass = Pass::Refine;
        beginPiece(plan.rowsPerPiece(box.width(), box.height()));
    }
    if (pass == Pass::Direct)
        clearView();
    return pass;
}

bool BoxTarget::beginUnseen(const QByteArray &state, Vector3 corner1, Vector3 corner2)
{
    if (!keepsPictures() || state != lastState || !coarseValid || fullValid || width <= 0 || height <= 0)
        return false;
    box = onScreen(corner1, corner2);
    if (refinedRows == 0 && plan.fits(double(box.width()) * double(box.height())))
        return false;
    if (!ensure(full, width, height))
        return false;
    tickClock.start();
    tickSpentMs = 0.0;
    ++unseenPieces;
    tickRows = plan.rowsPerUnseenPiece(box.width(), box.height(), refinedRows > 0 ? piece.height() : 0);
    piece = QRect();
    beginSlice(plan.rowsPerSlice(box.width(), 0.0, tickRows, refinedRows == 0), tickRows);
    return true;
}

bool BoxTarget::nextUnseen()
{
    if (fullValid)
        return false;
    const int rowsLeft = tickRows - piece.height();
    const int rows = plan.rowsPerSlice(box.width(), tickSpentMs, rowsLeft);
    if (rows <= 0)
        return false;
    beginSlice(rows, rowsLeft);
    return true;
}

// The slice joins the tick's piece, which the slices draw from the top down.
// llvmpipe shades blocks of 4 × 4 pixels, so a slice that ends inside a
// block pays for all of it, and the next one again: one that leaves rows of
// the tick for others ends on a block's edge.
void BoxTarget::beginSlice(int rows, int rowsLeft)
{
    unseenClock.start();
    processorMs = 0.0;
    if (rows < rowsLeft) {
        const int top = box.y() + box.height() - refinedRows;
        const int bottom = std::max(box.y(), (top - rows) / shadedRows * shadedRows);
        rows = std::min(top - bottom, rowsLeft);
    }
    const QRect before = piece;
    beginPiece(rows);
    slice = piece;
    piece = before.isNull() ? slice : before.united(slice);
}

// The next rows of the box down from those refined so far.
void BoxTarget::beginPiece(int rows)
{
    rows = std::min(rows, box.height() - refinedRows);
    piece = QRect(box.x(), box.y() + box.height() - refinedRows - rows, box.width(), rows);
    beginFull(piece);
}

void BoxTarget::endUnseen()
{
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    keep(slice);
    refinedRows += slice.height();
    fullValid = refinedRows >= box.height();
    glFinish();
    // Unmeasured, as in the tests, the tick takes what the slices were
    // planned to take, so that its slices do not depend on the machine.
    if (measuring) {
        plan.measuredMarch(marched, double(unseenClock.nsecsElapsed()) * 1e-6 - processorMs);
        tickSpentMs = double(tickClock.nsecsElapsed()) * 1e-6;
    } else {
        tickSpentMs += marched * plan.marchCostPerPixelMs();
    }
}

// The coarse picture at the divisor the budget gives, over the box's part
// of the view only: for a small box the copies would cost more than the
// march.
bool BoxTarget::beginCoarse(const QRect &view)
{
    divisor = plan.movingDivisor(double(view.width()) * double(view.height()));
    smooth = plan.movingSmooth();
    if (!ensure(coarse, (width + divisor - 1) / divisor, (height + divisor - 1) / divisor) ||
        (multisampled && !ensure(stretched, width, height)))
        return false;
    const double sx = double(coarse.width) / width, sy = double(coarse.height) / height;
    coarseSource =
        QRect(QPoint(int(std::floor(view.left() * sx)), int(std::floor(view.top() * sy))),
              QPoint(int(std::ceil((view.right() + 1) * sx)) - 1, int(std::ceil((view.bottom() + 1) * sy)) - 1));
    coarseView = QRect(QPoint(int(std::lround(coarseSource.left() / sx)), int(std::lround(coarseSource.top() / sy))),
                       QPoint(int(std::lround((coarseSource.right() + 1) / sx)) - 1,
                              int(std::lround((coarseSource.bottom() + 1) / sy)) - 1));
    // The stretch's filter reaches a texel past the rectangle: that one
    // must not show what an earlier frame drew there.
    const QRect cleared = coarseSource.adjusted(-1, -1, 1, 1).intersected(QRect(0, 0, coarse.width, coarse.height));
    glBindFramebuffer(GL_FRAMEBUFFER, coarse.framebuffer);
    glViewport(0, 0, coarse.width, coarse.height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(cleared.x(), cleared.y(), cleared.width(), cleared.height());
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    marching(coarseSource);
    return true;
}

// Drawn as the view would be, so that the pair sees the view's own
// gl_FragCoord; only these rows, and the copy is one to one.
void BoxTarget::beginFull(const QRect &rows)
{
    glBindFramebuffer(GL_FRAMEBUFFER, full.framebuffer);
    glViewport(0, 0, width, height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(rows.x(), rows.y(), rows.width(), rows.height());
    glClear(GL_COLOR_BUFFER_BIT);
    // The march stays within the rows too.
    marching(rows);
}

void BoxTarget::marching(const QRect &area)
{
    marched = double(area.width()) * double(area.height());
}

void BoxTarget::shown(double milliseconds)
{
    if (!measuring || marched < 0.0)
        return;
    plan.measured(marched, milliseconds - processorMs);
    if (pass == Pass::Coarse)
        plan.measuredStretch(processorMs);
}

void BoxTarget::end()
{
    glDisable(GL_SCISSOR_TEST);
    current = pass == Pass::Direct || pass == Pass::Kept;
    if (pass == Pass::Direct)
        return;
    // Every pass below puts a picture over the whole of the box's
    // rectangle: a box that covers the view needs no clear, which at 4K
    // costs a sixth of the frame. Otherwise the whole view: Mesa draws a
    // clear limited by a scissor as a quad, dearer than one whole clear.
    if (!box.contains(QRect(0, 0, width, height)))
        clearView();
    switch (pass) {
    case Pass::Direct:
        break;
    case Pass::Coarse:
        coarseValid = true;
        showCoarse();
        break;
    case Pass::Refine: {
        keep(piece);
        refinedRows += piece.height();
        fullValid = refinedRows >= box.height();
        // The finished rows over the coarse picture; never less than the
        // frame before showed. The coarse one only below them: the copy
        // covers the rest, and the stretch over a whole 4K view is costly.
        const QRect done(box.x(), box.y() + box.height() - refinedRows, box.width(), refinedRows);
        if (!fullValid) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(coarseView.x(), coarseView.y(), coarseView.width(), std::max(0, done.y() - coarseView.y()));
            showCoarse();
            glDisable(GL_SCISSOR_TEST);
        }
        showKept(done);
        break;
    }
    case Pass::Full:
        fullValid = true;
        keep(box);
        showKept(box);
        break;
    case Pass::Kept:
        showKept(box);
        break;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
}

void BoxTarget::clearView()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
}

void BoxTarget::showCoarse()
{
    if (multisampled) {
        // Stretched where that is allowed, then copied one to one.
        copy(coarse.framebuffer, coarseSource, stretched.framebuffer, coarseView, smooth ? GL_LINEAR : GL_NEAREST);
        copy(stretched.framebuffer, coarseView, 0, coarseView, GL_NEAREST);
    } else {
        intoView(coarse.framebuffer, coarseSource, coarseView, smooth);
    }
}

// Through the processor where that is the faster way, else by a blit.
void BoxTarget::intoView(GLuint from, const QRect &source, const QRect &target, bool smoothly)
{
    if (stretchesOnProcessor && processorStretch.stretch(from, source, target, smoothly, width, height))
        processorMs += processorStretch.lastWorkMs();
    else
        copy(from, source, 0, target, smoothly ? GL_LINEAR : GL_NEAREST);
}

// Each piece of the full picture is mirrored as it is drawn, a strip at a
// time, so that showing the finished picture is a copy of 5 ms at 4K,
// not a read back of the whole of it.
void BoxTarget::keep(const QRect &rows)
{
    if (stretchesOnProcessor && keptMirrored) {
        keptMirrored = keptCopy.prepare(full.framebuffer, rows, rows, false, width, height);
        processorMs += keptCopy.lastWorkMs();
    }
}

void BoxTarget::showKept(const QRect &rows)
{
    if (stretchesOnProcessor && keptMirrored)
        keptCopy.show(rows);
    else
        copy(full.framebuffer, rows, 0, rows, GL_NEAREST);
}

bool BoxTarget::ensure(Target &target, int w, int h)
{
    if (target.framebuffer && target.width == w && target.height == h)
        return true;
    drop(target);
    glGenRenderbuffers(1, &target.colour);
    glBindRenderbuffer(GL_RENDERBUFFER, target.colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &target.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target.colour);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        // Not to be tried again every frame: the view is drawn directly.
        release();
        supported = false;
        return false;
    }
    target.width = w;
    target.height = h;
    return true;
}

void BoxTarget::drop(Target &target)
{
    if (!supported)
        return;
    if (target.framebuffer)
        glDeleteFramebuffers(1, &target.framebuffer);
    if (target.colour)
        glDeleteRenderbuffers(1, &target.colour);
    target = Target();
}

// The corners through the current matrices, in view pixels with OpenGL's
// origin at the bottom left, and a margin; the whole view when a corner is
// not in front of the eye. A clipped face lies within the corners' hull, and
// so does its picture.
QRect BoxTarget::onScreen(Vector3 corner1, Vector3 corner2) const
{
    const QRect view(0, 0, width, height);
    GLdouble modelview[16], projection[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    double left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
    for (int i = 0; i < 8; ++i) {
        const double corner[4] = {(i & 1) ? corner2.x : corner1.x, (i & 2) ? corner2.y : corner1.y,
                                  (i & 4) ? corner2.z : corner1.z, 1.0};
        double eye[4], clip[4];
        transform(modelview, corner, eye);
        transform(projection, eye, clip);
        if (!(clip[3] > 1e-6))
            return view;
        const double x = (clip[0] / clip[3] * 0.5 + 0.5) * width;
        const double y = (clip[1] / clip[3] * 0.5 + 0.5) * height;
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
    }
    if (!(right - left < 4.0 * width && top - bottom < 4.0 * height))
        return view;
    const QRect box(QPoint(int(std::floor(left)) - margin, int(std::floor(bottom)) - margin),
                    QPoint(int(std::ceil(right)) + margin, int(std::ceil(top)) + margin));
    return box.intersected(view);
}

void BoxTarget::copy(GLuint from, const QRect &source, GLuint to, const QRect &target, GLenum filter)
{
    if (source.isEmpty() || target.isEmpty())
        return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glBlitFramebuffer(source.x(), source.y(), source.x() + source.width(), source.y() + source.height(), target.x(),
                      target.y(), target.x() + target.width(), target.y() + target.height(), GL_COLOR_BUFFER_BIT,
                      filter);
}

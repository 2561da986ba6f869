#ifndef BOXTARGET_H
#define BOXTARGET_H

#include "CpuStretch.h"
#include "DetailBudget.h"
#include "Vector3.h"

#include <GL/glew.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QRect>

// Where the ray-marched box is drawn: coarse and stretched over the view
// while what it shows changes; once it holds still, the full picture, in
// one frame or in strips drawn unseen over several ticks, kept and copied
// into the view. A multisampled view, or a renderer that cannot copy that
// picture, draws still frames straight into the view. Why: docs/speed.md.
class BoxTarget
{
public:
    enum class Pass { Direct, Coarse, Refine, Full, Kept };

    BoxTarget() = default;
    BoxTarget(const BoxTarget &) = delete;
    BoxTarget &operator=(const BoxTarget &) = delete;

    // In the view's context, after GLEW is set up.
    void initialize();
    // In the view's context, before it goes.
    void release();
    void resize(int deviceWidth, int deviceHeight);
    // Drops the kept picture, say for a new program: the next still frame is
    // drawn in full again.
    void invalidate();
    void setEnabled(bool on);

    // Chooses the pass for a frame of this state (the bytes of everything
    // the box's picture depends on) and binds its target; a still request
    // gets the whole full picture at once. Draw the box, between these corners
    // and through the current matrices, unless the pass is Kept. The view is
    // cleared here or in end(), not by the caller.
    Pass begin(const QByteArray &state, Vector3 corner1, Vector3 corner2, bool still = false);
    // Puts the box's picture into the view and binds the view again.
    void end();
    // For a tick where the view already shows this state, coarse: binds the
    // kept target for the next piece of the still picture, drawn there only,
    // so the view keeps what it shows and no frame is needed. Draw the box
    // as for begin(). False where there is no such piece (another state, a
    // picture that fits one frame, or a finished one): draw a frame instead.
    bool beginUnseen(const QByteArray &state, Vector3 corner1, Vector3 corner2);
    // Binds the view again, and waits for the piece to learn its cost: no
    // swap waits for it.
    void endUnseen();
    // After endUnseen(), within the same tick: binds the kept target for the
    // next slice of the piece, to be drawn as for beginUnseen(). False once
    // the piece is done or the tick's time is used up.
    bool nextUnseen();
    // The last frame took this long from its start until it was swapped:
    // what the passes are planned with. Measured so, it waits on nothing
    // that the swap does not wait on anyway.
    void shown(double milliseconds);
    // Whether a still view is drawn into the kept target and copied from
    // there, rather than straight into the view.
    bool keepsPictures() const;
    // The pass of the last frame.
    Pass lastPass() const { return pass; }
    // The last frame showed the finished picture of its state, as a frame of
    // that state would show it again, and nothing has been dropped since.
    bool settled() const { return current; }
    // The rows the last refining pass, or piece drawn unseen in a tick,
    // drew, in view pixels from the bottom.
    QRect lastPiece() const { return piece; }
    // How many times smaller per axis the last coarse picture was.
    int lastDivisor() const { return divisor; }
    // Whether it was stretched smoothly rather than in blocks.
    bool lastSmooth() const { return smooth; }
    // Frames begun, and ticks that drew a piece unseen (in one slice or
    // several), since the start: what a caller drew is told apart from what
    // paint events drew meanwhile.
    int framesBegun() const { return frames; }
    int piecesUnseen() const { return unseenPieces; }

    // The costs the passes are planned with; tests set them through it.
    DetailBudget &budget() { return plan; }
    // Off: measured costs are no longer handed to the budget.
    void setMeasuring(bool on) { measuring = on; }

private:
    struct Target
    {
        GLuint framebuffer = 0;
        GLuint colour = 0;
        int width = 0;
        int height = 0;
    };

    bool ensure(Target &target, int width, int height);
    bool beginCoarse(const QRect &box);
    void beginFull(const QRect &rows);
    void marching(const QRect &area);
    void showCoarse();
    // Into the view, one to one or stretched.
    void intoView(GLuint from, const QRect &source, const QRect &target, bool smoothly);
    // Rows of the full picture, once drawn, and into the view.
    void keep(const QRect &rows);
    void showKept(const QRect &rows);
    void beginPiece(int rows);
    void beginSlice(int rows, int rowsLeft);
    void clearView();
    void drop(Target &target);
    QRect onScreen(Vector3 corner1, Vector3 corner2) const;
    // 0 is the view.
    void copy(GLuint from, const QRect &source, GLuint to, const QRect &target, GLenum filter);

    bool supported = false;
    // The view's framebuffer has several samples a pixel.
    bool multisampled = false;
    // The renderer copies a picture kept from an earlier frame as it is.
    bool copiesKept = false;
    // The renderer is llvmpipe, which stretches and copies into the view
    // faster on the processor.
    bool stretchesOnProcessor = false;
    CpuStretch processorStretch;
    // The full picture as the processor copies it into the view, and
    // whether every piece of it drawn so far is there.
    CpuStretch keptCopy;
    bool keptMirrored = true;
    bool enabled = true;
    int width = 0;
    int height = 0;
    Target coarse;
    // The coarse picture at the view's size, for a multisampled view.
    Target stretched;
    Target full;
    QByteArray lastState;
    bool fullValid = false;
    // The coarse target holds a picture of the state of now.
    bool coarseValid = false;
    Pass pass = Pass::Direct;
    bool current = false;
    // Where the last coarse picture lies in its target and in the view.
    QRect coarseSource;
    QRect coarseView;
    // The box's rectangle in the view: what the full picture covers.
    QRect box;
    // Rows of the box's rectangle refined so far, from its top.
    int refinedRows = 0;
    QRect piece;
    // The slice of the piece being drawn unseen, and the rows the tick's
    // piece may take in all.
    QRect slice;
    int tickRows = 0;
    double tickSpentMs = 0.0;
    QElapsedTimer tickClock;
    int divisor = DetailBudget::finestDivisor;
    bool smooth = true;
    int frames = 0;
    int unseenPieces = 0;
    DetailBudget plan;
    // Pixels the last pass marched: none for a kept picture, unknown (-1)
    // where nothing is planned.
    double marched = -1.0;
    bool measuring = true;
    QElapsedTimer unseenClock;
    // What the processor's stretches and copies took in the last frame or
    // piece: a frame that marches nothing copies, but does not stretch, so
    // that time is the rest of the frame, not its march.
    double processorMs = 0.0;
};

#endif

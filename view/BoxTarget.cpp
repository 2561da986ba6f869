#include "BoxTarget.h"

void BoxTarget::initialize()
{
    // Core in 3.0 and in ARB_framebuffer_object, under the same names.
    supported = glGenFramebuffers && glDeleteFramebuffers && glBindFramebuffer && glFramebufferRenderbuffer &&
                glCheckFramebufferStatus && glGenRenderbuffers && glDeleteRenderbuffers && glBindRenderbuffer &&
                glRenderbufferStorage && glBlitFramebuffer;
}

void BoxTarget::release()
{
    drop(coarse);
    drop(full);
    fullValid = false;
}

void BoxTarget::resize(int deviceWidth, int deviceHeight)
{
    width = deviceWidth;
    height = deviceHeight;
    fullValid = false;
}

void BoxTarget::invalidate()
{
    fullValid = false;
}

void BoxTarget::setEnabled(bool on)
{
    enabled = on;
    fullValid = false;
}

BoxTarget::Pass BoxTarget::begin(const QByteArray &state, bool still)
{
    // The first frame has nothing to move from.
    const bool changed = !lastState.isNull() && state != lastState;
    lastState = state;
    if (changed)
        fullValid = false;
    pass = Pass::Direct;
    if (!supported || !enabled || width <= 0 || height <= 0)
        return pass;
    if (changed && !still && ensure(coarse, (width + 1) / 2, (height + 1) / 2)) {
        pass = Pass::Coarse;
        glBindFramebuffer(GL_FRAMEBUFFER, coarse.framebuffer);
        glViewport(0, 0, coarse.width, coarse.height);
        glClear(GL_COLOR_BUFFER_BIT);
    } else if (fullValid) {
        pass = Pass::Kept;
    } else if (ensure(full, width, height)) {
        // Drawn into the view itself and copied from there: blending into a
        // target of another format rounds a few pixels the other way.
        pass = Pass::Full;
    }
    return pass;
}

void BoxTarget::end()
{
    switch (pass) {
    case Pass::Direct:
        return;
    case Pass::Coarse:
        copy(coarse.framebuffer, coarse.width, coarse.height, 0, width, height, GL_LINEAR);
        break;
    case Pass::Full:
        copy(0, width, height, full.framebuffer, width, height, GL_NEAREST);
        fullValid = true;
        break;
    case Pass::Kept:
        copy(full.framebuffer, width, height, 0, width, height, GL_NEAREST);
        break;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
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

void BoxTarget::copy(GLuint from, int fromWidth, int fromHeight, GLuint to, int toWidth, int toHeight,
                     GLenum filter)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glBlitFramebuffer(0, 0, fromWidth, fromHeight, 0, 0, toWidth, toHeight, GL_COLOR_BUFFER_BIT, filter);
}

#include "PassTimer.h"

#include "DetailBudget.h"

#include <algorithm>

namespace {

// More passes in flight than this and the renderer is far behind: the next
// ones go unmeasured rather than pile up queries.
constexpr std::size_t maximumPending = 4;
// A frame counts as late only well past its tick; timers wake a little late.
constexpr double lateShare = 1.2;

} // namespace

void PassTimer::initialize(int framePeriodMs)
{
    periodMs = framePeriodMs;
    queries = (GLEW_VERSION_3_3 || GLEW_ARB_timer_query) && glGenQueries && glBeginQuery && glEndQuery &&
              glGetQueryObjectiv && glGetQueryObjectui64v && glDeleteQueries;
}

void PassTimer::release()
{
    if (!queries)
        return;
    for (const Pending &p : pending)
        idle.push_back(p.query);
    pending.clear();
    if (!idle.empty())
        glDeleteQueries(GLsizei(idle.size()), idle.data());
    idle.clear();
}

void PassTimer::begin(double pixels)
{
    if (!queries) {
        // A tick that came late waited for the frame before it.
        if (sinceLast.isValid()) {
            const double ms = double(sinceLast.nsecsElapsed()) * 1e-6;
            if (ms > lateShare * periodMs) {
                lateMs = ms;
                latePixels = lastPixels;
            }
        }
        sinceLast.start();
        lastPixels = pixels;
        return;
    }
    if (running || pending.size() >= maximumPending)
        return;
    GLuint query = 0;
    if (idle.empty()) {
        glGenQueries(1, &query);
    } else {
        query = idle.back();
        idle.pop_back();
    }
    glBeginQuery(GL_TIME_ELAPSED, query);
    pending.push_back({query, pixels});
    running = true;
}

void PassTimer::end()
{
    if (!running)
        return;
    glEndQuery(GL_TIME_ELAPSED);
    running = false;
}

void PassTimer::collect(DetailBudget &budget)
{
    if (!queries) {
        if (latePixels > 0.0)
            budget.measured(latePixels, lateMs);
        latePixels = 0.0;
        return;
    }
    // Results come in the order the passes ran.
    std::size_t done = 0;
    for (; done < pending.size(); ++done) {
        if (running && done + 1 == pending.size())
            break;
        GLint available = 0;
        glGetQueryObjectiv(pending[done].query, GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available)
            break;
        GLuint64 nanoseconds = 0;
        glGetQueryObjectui64v(pending[done].query, GL_QUERY_RESULT, &nanoseconds);
        budget.measured(pending[done].pixels, double(nanoseconds) * 1e-6);
        idle.push_back(pending[done].query);
    }
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(done));
}

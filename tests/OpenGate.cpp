/*
 * Holds opens of files in one folder through a fanotify permission watch, answered on a thread of
 * its own. The constructor makes the fanotify descriptor, marks the folder and makes an eventfd
 * for stopping, then starts watch(); any failure on the way sets problem and starts no thread.
 * watch() answers or queues each event under the mutex, and the public methods read or release
 * that queue under the same mutex, so allow() is only ever called with it held.
 */
#include "OpenGate.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

OpenGate::OpenGate(const QString &folder, pid_t passingThread) : passing(passingThread)
{
    // With the thread's id, not the process's, in each event.
    fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_REPORT_TID, O_RDONLY | O_CLOEXEC);
    if (fan < 0) {
        // EPERM is kept apart so a test can skip, not fail, when the process lacks the right.
        denied = errno == EPERM;
        problem = QString("fanotify_init: ") + std::strerror(errno);
        return;
    }
    // The folder's own files; opening the folder itself passes.
    if (fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                      QFile::encodeName(folder).constData()) != 0) {
        problem = QString("fanotify_mark: ") + std::strerror(errno);
        return;
    }
    // A write to this eventfd wakes poll in watch() and ends the thread.
    stop = eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        problem = QString("eventfd: ") + std::strerror(errno);
        return;
    }
    // Started only once both descriptors are valid.
    watcher = std::thread([this] { watch(); });
}

OpenGate::~OpenGate()
{
    // The thread stops before the held opens are released, so none can be queued after letAllGo
    // empties the list; if the wake-up cannot be written, the thread is detached rather than
    // joined forever.
    if (watcher.joinable()) {
        const quint64 one = 1;
        if (::write(stop, &one, sizeof one) == sizeof one)
            watcher.join();
        else
            watcher.detach();
    }
    letAllGo();
    if (stop >= 0)
        ::close(stop);
    // Closing lets go whatever is still held.
    if (fan >= 0)
        ::close(fan);
}

void OpenGate::watch()
{
    for (;;) {
        pollfd fds[2] = {{fan, POLLIN, 0}, {stop, POLLIN, 0}};
        // An interrupted poll is retried; any other error ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop request wins over events still waiting.
        if (fds[1].revents)
            return;
        // Aligned so the bytes can be read as event metadata.
        alignas(fanotify_event_metadata) char buffer[4096];
        ssize_t length = ::read(fan, buffer, sizeof buffer);
        if (length <= 0)
            continue;
        for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer); FAN_EVENT_OK(event, length);
             event = FAN_EVENT_NEXT(event, length)) {
            // An event without a descriptor has no open to answer.
            if (event->fd < 0)
                continue;
            const std::lock_guard<std::mutex> lock(mutex);
            // With FAN_REPORT_TID the id is the opening thread's, so only the passing thread's
            // opens are counted and always allowed.
            if (pid_t(event->pid) == passing)
                ++passedOpens;
            // While shut, every other thread's open is queued in order; once letAllGo clears shut,
            // later ones are allowed as they come.
            if (!shut || pid_t(event->pid) == passing)
                allow(event->fd);
            else
                holding.push_back(event->fd);
        }
    }
}

void OpenGate::allow(int fd)
{
    // The event's descriptor is closed whether or not the answer was written.
    const fanotify_response response = {fd, FAN_ALLOW};
    if (::write(fan, &response, sizeof response) != sizeof response)
        std::fprintf(stderr, "OpenGate: cannot let an open go: %s\n", std::strerror(errno));
    ::close(fd);
}

bool OpenGate::waitForOpens(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Checked under the lock, then the wait happens outside it while events are processed,
            // so the watcher thread is never kept waiting.
            if (int(holding.size()) + passedOpens >= count)
                return true;
        }
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
}

int OpenGate::held() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return int(holding.size());
}

int OpenGate::passed() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return passedOpens;
}

void OpenGate::letGo(int index)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // An index out of range does nothing.
    if (index < 0 || index >= int(holding.size()))
        return;
    allow(holding[size_t(index)]);
    // Later opens move down one index, so with two held, letting go of 0 leaves the other at 0.
    holding.erase(holding.begin() + index);
}

void OpenGate::letAllGo()
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Clearing shut makes watch() let every later open through as well.
    shut = false;
    for (int fd : holding)
        allow(fd);
    holding.clear();
}

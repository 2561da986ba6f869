#ifndef OPENGATE_H
#define OPENGATE_H

#include <QString>

#include <sys/types.h>

#include <mutex>
#include <thread>
#include <vector>

// Holds every open of a file in one folder until the test lets it go: a
// fanotify permission event, which the opening thread waits for in the
// kernel. A write held there is under way and cannot end, however long the
// test takes. Opens by one thread, one that must never wait there (the
// test's own, a viewer's GUI thread), go on at once and are counted.
class OpenGate
{
public:
    OpenGate(const QString &folder, pid_t passingThread);
    // Lets everything go.
    ~OpenGate();

    // Why the gate could not be set up; empty when it holds.
    QString error() const { return problem; }
    // Without the right to hold opens (fanotify wants CAP_SYS_ADMIN).
    bool notAllowed() const { return denied; }

    // Waits until that many opens came, held or let through; false when
    // they have not within the time.
    bool waitForOpens(int count, int timeoutMs = 30000) const;
    int held() const;
    int passed() const;
    // Lets the held open of that index go on.
    void letGo(int index);
    // Lets every held open go on, and every later one.
    void letAllGo();

private:
    void watch();
    void allow(int fd);

    int fan = -1;
    int stop = -1;
    const pid_t passing;
    QString problem;
    bool denied = false;
    mutable std::mutex mutex;
    // The events' descriptors, in the order the opens came.
    std::vector<int> holding;
    bool shut = true;
    int passedOpens = 0;
    std::thread watcher;
};

#endif

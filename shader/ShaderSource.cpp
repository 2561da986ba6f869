#include "ShaderSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

namespace {

// How long a file that is not a regular file (a FIFO, a terminal, a
// device) may take to deliver its whole text: the viewer waits for it, so
// one that is slow, or never ends, counts as a file that does not open.
constexpr int deliveryMs = 1000;

// Neither a regular file nor a directory, after following links.
bool isStream(const char *fileName)
{
    struct stat status;
    return stat(fileName, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

enum class Drained { more, end, failed };

// Takes what the stream has now, without waiting for more.
Drained drain(int fd, std::string &text)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, std::size_t(n));
            if (text.size() > maximumShaderSourceSize)
                return Drained::failed;
        } else if (n == 0) {
            return Drained::end;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Drained::more;
        } else if (errno != EINTR) {
            return Drained::failed;
        }
    }
}

// Opened without waiting (a FIFO's open blocks until a writer comes, which
// may be never) and without becoming a terminal's controlling process, then
// read as it delivers until its end or the deadline.
std::optional<std::string> readStream(const char *fileName)
{
    const int fd = open(fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deliveryMs);
    std::string text;
    Drained state = Drained::more;
    while (state == Drained::more) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready = {fd, POLLIN, 0};
        const int polled = poll(&ready, 1, int(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        state = drain(fd, text);
    }
    close(fd);
    if (state != Drained::end)
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> readShaderSource(const char *fileName)
{
    if (isStream(fileName))
        return readStream(fileName);

    std::ifstream file(fileName);
    if (!file.is_open())
        return std::nullopt;

    const std::streampos start = file.tellg();
    file.seekg(0, std::ios::end);
    const std::streampos end = file.tellg();
    const bool measured = start != std::streampos(-1) && end != std::streampos(-1) && end >= start;
    // A file that cannot be measured still delivers what it has; one that
    // grows after measuring is cut at the measured length.
    const std::streamoff limit = measured ? std::streamoff(end - start) : -1;

    // No reserve from the measurement: a directory measures as a huge size
    // and delivers nothing.
    std::string text;
    file.clear();
    file.seekg(0, std::ios::beg);
    file.clear(); // a stream that cannot seek has delivered nothing yet
    while (file.good() && (limit < 0 || std::streamoff(text.size()) < limit)) {
        const int c = file.get();
        if (c == std::ifstream::traits_type::eof())
            break;
        // An endless device (or a file past any sensible size) is refused
        // before it takes all memory.
        if (text.size() == maximumShaderSourceSize)
            return std::nullopt;
        text.push_back(char(c));
    }
    return text;
}

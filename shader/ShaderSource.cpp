#include "ShaderSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace {

// How long a FIFO may take to deliver its first byte before it counts as a
// file with no writer.
constexpr int writerWaitMs = 1000;

bool isPipe(const char *fileName)
{
    struct stat status;
    return stat(fileName, &status) == 0 && S_ISFIFO(status.st_mode);
}

// Opening a FIFO for reading blocks until a writer comes, which may be
// never; so it is opened without waiting, given a moment to speak, and then
// read like any other stream. Nothing is read from one that stays silent.
std::optional<std::string> readPipe(const char *fileName)
{
    const int fd = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    pollfd ready = {fd, POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, writerWaitMs);
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0) {
        close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
        if (text.size() > maximumShaderSourceSize)
            break;
    }
    close(fd);
    if (text.size() > maximumShaderSourceSize)
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> readShaderSource(const char *fileName)
{
    if (isPipe(fileName))
        return readPipe(fileName);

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

#include "ShaderSource.h"

#include <fstream>

std::optional<std::string> readShaderSource(const char *fileName)
{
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
    file.clear(); // a pipe cannot seek, but nothing of it has been read yet
    while (file.good() && (limit < 0 || std::streamoff(text.size()) < limit)) {
        const int c = file.get();
        if (c == std::ifstream::traits_type::eof())
            break;
        text.push_back(char(c));
    }
    return text;
}

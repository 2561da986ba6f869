// Whatever bytes a shader file holds, reading it must return exactly them.
#include "ShaderSource.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// mkstemp fills in the X's of the name in place and creates the file; only the path is kept, and
// the file stays on disk to be reused.
std::string scratchFile()
{
    char name[] = "/tmp/shader-source-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        std::abort();
    close(fd);
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Made once per process; each input then overwrites it through the truncating "wb" open.
    static const std::string path = scratchFile();
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);

    const std::optional<std::string> text = readShaderSource(path.c_str());
    // The expected text is built from the byte count, so zero bytes inside the input must come
    // back too.
    if (!text || *text != std::string(reinterpret_cast<const char *>(data), size))
        std::abort();
    return 0;
}

// Whatever bytes a volume file holds, reading it must end, within its
// bounds, with a volume whose values are 0 … 1 or with a reason, and print
// nothing: the viewer's one line is all a bad file may show.
#include "VolumeReader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Small bounds keep each input quick; the checks are the same at any size.
constexpr int maxAxis = 64;
constexpr std::size_t maxBytes = std::size_t(16) << 20;

std::string scratchFolder()
{
    char name[] = "/tmp/volume-reader-fuzz-XXXXXX";
    if (!mkdtemp(name))
        std::abort();
    return name;
}

// Standard error goes to a file while the reader runs, so that whatever
// the libraries print can be caught; libFuzzer's own reports go where they
// always do. (A crash inside the reader leaves its report in that file:
// run the saved input again with VOLUME_FUZZ_STDERR=1 to see it.)
class CaughtErrors
{
public:
    CaughtErrors() : real(dup(2)), caught(-1), passThrough(std::getenv("VOLUME_FUZZ_STDERR") != nullptr)
    {
        char name[] = "/tmp/volume-reader-fuzz-err-XXXXXX";
        caught = mkstemp(name);
        if (real < 0 || caught < 0)
            std::abort();
        unlink(name);
    }
    void begin()
    {
        if (!passThrough)
            dup2(caught, 2);
    }
    // What was printed since begin(); standard error is the real one again.
    std::string end()
    {
        std::fflush(stderr);
        dup2(real, 2);
        std::string text(std::size_t(lseek(caught, 0, SEEK_END)), '\0');
        if (!text.empty() && pread(caught, &text[0], text.size(), 0) != ssize_t(text.size()))
            std::abort();
        if (ftruncate(caught, 0) != 0)
            std::abort();
        return text;
    }

private:
    int real;
    int caught;
    bool passThrough;
};

} // namespace

// The first byte picks the file name, and with it the format; the rest is
// the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const std::string folder = scratchFolder();
    static const char *const names[] = {"volume.nrrd", "volume.nhdr", "volume.nii", "volume.nii.gz"};
    const std::string path = folder + "/" + names[data[0] % 4];
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1)
        std::abort();
    std::fclose(file);

    static CaughtErrors errors;
    VolumeReader reader(maxAxis, maxBytes);
    errors.begin();
    const std::optional<Volume> volume = reader.read(path);
    const std::string printed = errors.end();
    std::remove(path.c_str());
    if (!printed.empty()) {
        std::fprintf(stderr, "the reader printed:\n%s\n", printed.c_str());
        std::abort();
    }
    if (!volume) {
        if (reader.why().empty())
            std::abort();
        return 0;
    }
    for (int a = 0; a < 3; ++a) {
        if (volume->size[a] < 1 || volume->size[a] > maxAxis)
            std::abort();
    }
    // A series holds its grids whole, within the same bound.
    if (volume->frames < 1 || volume->values.size() != volume->count() * std::size_t(volume->frames) ||
        volume->values.size() * sizeof(float) > maxBytes || !(volume->low <= volume->high))
        std::abort();
    if (volume->storedType.empty() || volume->files.empty() || volume->files[0] != path)
        std::abort();
    for (double spacing : volume->spacing) {
        if (!(spacing > 0.0) || !std::isfinite(spacing))
            std::abort();
    }
    for (float v : volume->values) {
        if (!(v >= 0.0f && v <= 1.0f))
            std::abort();
    }
    return 0;
}

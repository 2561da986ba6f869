// Writes the sample volume of the volume pair: the Shepp–Logan phantom as a
// gzip-compressed NRRD of 16-bit values.
//   orvanel_phantom FILE [N]   (N³ voxels, 128 unless given)
#include "SheppLogan.h"

#include <teem/nrrd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE [N]\n", argv[0]);
        return 2;
    }
    const int n = argc == 3 ? std::atoi(argv[2]) : 128;
    if (n < 2 || n > 1024) {
        std::fprintf(stderr, "%s: N must lie between 2 and 1024\n", argv[0]);
        return 2;
    }
    std::vector<std::uint16_t> voxels = SheppLogan::grid(n);
    Nrrd *nrrd = nrrdNew();
    NrrdIoState *nio = nrrdIoStateNew();
    nio->encoding = nrrdEncodingGzip;
    const bool saved = nrrdWrap_va(nrrd, voxels.data(), nrrdTypeUShort, 3, size_t(n), size_t(n), size_t(n)) == 0 &&
                       nrrdSave(argv[1], nrrd, nio) == 0;
    if (!saved) {
        char *why = biffGetDone(NRRD);
        std::fprintf(stderr, "%s: %s", argv[0], why);
        std::free(why);
    }
    nrrdIoStateNix(nio);
    nrrdNix(nrrd);
    return saved ? 0 : 1;
}

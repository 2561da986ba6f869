#include "VolumeReader.h"

#include <nifti2_io.h>
#include <teem/nrrd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct NrrdNuker
{
    void operator()(Nrrd *n) const { nrrdNuke(n); }
};
struct IoStateNixer
{
    void operator()(NrrdIoState *s) const { nrrdIoStateNix(s); }
};
struct NiftiFreer
{
    void operator()(nifti_image *n) const { nifti_image_free(n); }
};
using NrrdPtr = std::unique_ptr<Nrrd, NrrdNuker>;
using IoStatePtr = std::unique_ptr<NrrdIoState, IoStateNixer>;
using NiftiPtr = std::unique_ptr<nifti_image, NiftiFreer>;

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Teem keeps its messages for the caller, from the outermost call in; the
// last line is the cause, after the key and the function's name.
std::string nrrdMessage()
{
    char *text = biffGetDone(NRRD);
    std::string message = text ? text : "";
    std::free(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    message = message.substr(message.rfind('\n') + 1);
    const std::size_t named = message.find(": ");
    return named == std::string::npos ? message : message.substr(named + 2);
}

// The types both formats share; anything else is refused.
enum class Stored { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64, Unknown };

const char *storedName(Stored type)
{
    static const char *const names[] = {"int8", "uint8",  "int16",   "uint16",  "int32",
                                        "uint32", "float32", "float64", ""};
    return names[int(type)];
}

Stored nrrdStored(int type)
{
    switch (type) {
    case nrrdTypeChar:
        return Stored::Int8;
    case nrrdTypeUChar:
        return Stored::UInt8;
    case nrrdTypeShort:
        return Stored::Int16;
    case nrrdTypeUShort:
        return Stored::UInt16;
    case nrrdTypeInt:
        return Stored::Int32;
    case nrrdTypeUInt:
        return Stored::UInt32;
    case nrrdTypeFloat:
        return Stored::Float32;
    case nrrdTypeDouble:
        return Stored::Float64;
    default:
        return Stored::Unknown;
    }
}

Stored niftiStored(int type)
{
    switch (type) {
    case DT_INT8:
        return Stored::Int8;
    case DT_UINT8:
        return Stored::UInt8;
    case DT_INT16:
        return Stored::Int16;
    case DT_UINT16:
        return Stored::UInt16;
    case DT_INT32:
        return Stored::Int32;
    case DT_UINT32:
        return Stored::UInt32;
    case DT_FLOAT32:
        return Stored::Float32;
    case DT_FLOAT64:
        return Stored::Float64;
    default:
        return Stored::Unknown;
    }
}

bool niftiTypeKnown(int type)
{
    return niftiStored(type) != Stored::Unknown;
}

// Hands the share done to the caller's report: each phase of a read covers
// part of 0 … 1, and a report goes out at most once per hundredth.
class Progress
{
public:
    explicit Progress(const std::function<void(double)> &report) : report(report) {}
    void phase(double from, double to)
    {
        start = from;
        width = to - from;
    }
    void at(double share)
    {
        const double done = start + width * share;
        if (report && done >= next) {
            report(done);
            next = done + 0.01;
        }
    }

private:
    const std::function<void(double)> &report;
    double start = 0.0;
    double width = 1.0;
    double next = 0.0;
};

// Where a file's values lie and where its grid runs: the grid's axes in the
// file's order, how many stored values apart neighbours lie along each, the
// grids of a series, and each axis's step in the world.
struct Storage
{
    long long size[3] = {1, 1, 1};
    std::size_t stride[3] = {1, 1, 1};
    long long frames = 1;
    std::size_t frameStride = 0;
    double axes[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
};

// The viewer's world from the patient's right, anterior and superior: the
// head upright (superior up), its face toward the start camera (anterior
// along -z), its left on the viewer's right (left along -x).
void worldFromPatient(const double ras[3], double world[3])
{
    world[0] = ras[0];
    world[1] = ras[2];
    world[2] = -ras[1];
}

// Three steps that leave the grid flat or are no numbers place nothing.
bool spans(const double a[3][3])
{
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    return std::isfinite(det) && det != 0.0;
}

// Teem reads other formats than NRRD under any name, and leaks on the way
// out when the first line is not a magic it knows; a volume file is NRRD,
// its first line "NRRD0001" to "NRRD0005".
bool startsAsNrrd(const std::string &fileName)
{
    std::FILE *file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        return false;
    char line[10] = {0};
    const std::size_t got = std::fread(line, 1, sizeof line, file);
    std::fclose(file);
    const bool crlf = got >= 10 && line[8] == '\r' && line[9] == '\n';
    return got >= 9 && std::memcmp(line, "NRRD000", 7) == 0 && line[7] >= '1' && line[7] <= '5' &&
           (line[8] == '\n' || crlf);
}

// A detached data file as teem opens it: a relative name from the
// header's folder.
std::string dataFilePath(const NrrdIoState *nio, unsigned int i)
{
    const std::string name = nio->dataFN[i];
    return name.empty() || name[0] == '/' || !nio->path ? name : std::string(nio->path) + "/" + name;
}

// A detached data file that is not a plain file (a pipe, a terminal,
// /dev/zero) could block the viewer or never end.
bool dataFilesPlain(const NrrdIoState *nio)
{
    if (nio->dataFNFormat)
        return false;
    for (unsigned int i = 0; i < nio->dataFNArr->len; ++i) {
        struct stat info;
        if (stat(dataFilePath(nio, i).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
    }
    return true;
}

// The spacing along an axis that has no direction in a space.
double nrrdSpacing(const Nrrd *nrrd, unsigned int axis)
{
    double spacing = 1.0;
    double direction[NRRD_SPACE_DIM_MAX] = {};
    switch (nrrdSpacingCalculate(nrrd, axis, &spacing, direction)) {
    case nrrdSpacingStatusScalarNoSpace:
    case nrrdSpacingStatusScalarWithSpace:
        return std::fabs(spacing);
    default:
        return 1.0;
    }
}

// How a NRRD space places the grid: in the patient's frame (with the signs
// that make its axes right, anterior and superior), along the space's own
// axes, or along the grid's axes when there is no space. A space "...-time"
// has a fourth component, time.
struct NrrdFrame
{
    bool patient = false;
    bool time = false;
    double toRas[3] = {1.0, 1.0, 1.0};
};

std::optional<std::string> nrrdFrame(const Nrrd *nrrd, NrrdFrame &frame)
{
    switch (nrrd->space) {
    case nrrdSpaceUnknown:
        if (nrrd->spaceDim != 0 && nrrd->spaceDim != 3)
            return "an unnamed space of " + std::to_string(nrrd->spaceDim) + " dimensions, which cannot be placed";
        return std::nullopt;
    case nrrdSpaceLeftPosteriorSuperiorTime:
        frame.time = true;
        [[fallthrough]];
    case nrrdSpaceLeftPosteriorSuperior:
        frame.toRas[1] = -1.0;
        frame.toRas[0] = -1.0;
        frame.patient = true;
        return std::nullopt;
    case nrrdSpaceLeftAnteriorSuperiorTime:
        frame.time = true;
        [[fallthrough]];
    case nrrdSpaceLeftAnteriorSuperior:
        frame.toRas[0] = -1.0;
        frame.patient = true;
        return std::nullopt;
    case nrrdSpaceRightAnteriorSuperiorTime:
        frame.time = true;
        [[fallthrough]];
    case nrrdSpaceRightAnteriorSuperior:
        frame.patient = true;
        return std::nullopt;
    case nrrdSpaceScannerXYZTime:
    case nrrdSpace3DRightHandedTime:
    case nrrdSpace3DLeftHandedTime:
        frame.time = true;
        return std::nullopt;
    case nrrdSpaceScannerXYZ:
    case nrrdSpace3DRightHanded:
    case nrrdSpace3DLeftHanded:
        return std::nullopt;
    default:
        return std::string("the space \"") + airEnumStr(nrrdSpace, nrrd->space) + "\", which cannot place a 3D grid";
    }
}

bool spatialKind(int kind)
{
    return kind == nrrdKindDomain || kind == nrrdKindSpace;
}

// Which of a NRRD's axes are the grid's: those the space gives a direction
// in space, else those whose kind is a domain, else the first three. The
// rest hold one value each, or one of them is a series.
std::optional<std::string> nrrdSpatialAxes(const Nrrd *nrrd, const NrrdFrame &frame, bool directed[],
                                           bool spatial[])
{
    const unsigned int dim = nrrd->dim;
    int directions = 0, inSpace = 0;
    for (unsigned int a = 0; a < dim; ++a) {
        const double *d = nrrd->axis[a].spaceDirection;
        directed[a] = nrrd->spaceDim > 0 && !std::isnan(d[0]);
        spatial[a] = false;
        if (!directed[a])
            continue;
        ++directions;
        const bool space = d[0] != 0.0 || d[1] != 0.0 || d[2] != 0.0;
        if (space && frame.time && d[3] != 0.0)
            return "axis " + std::to_string(a) + " runs through both space and time";
        spatial[a] = space;
        inSpace += space;
    }
    if (directions > 0) {
        if (inSpace != 3)
            return std::to_string(inSpace) + " axes run through the space, not 3";
        return std::nullopt;
    }
    if (frame.patient)
        return std::string("the space gives the axes no directions");
    // Four axes of no kind hold their series last, as NIfTI does.
    int domains = 0;
    for (unsigned int a = 0; a < dim; ++a)
        domains += spatialKind(nrrd->axis[a].kind);
    for (unsigned int a = 0, taken = 0; a < dim; ++a) {
        const int kind = nrrd->axis[a].kind;
        const bool possible = kind == nrrdKindUnknown || spatialKind(kind);
        spatial[a] = taken < 3 && (dim == 3 || (domains == 3 ? spatialKind(kind) : possible));
        taken += spatial[a];
    }
    if (std::count(spatial, spatial + dim, true) != 3)
        return std::string("the axes' kinds leave no three axes for space");
    return std::nullopt;
}

// The grid and its series in a NRRD's values, and where its axes run.
std::optional<std::string> nrrdStorage(const Nrrd *nrrd, Storage &storage)
{
    NrrdFrame frame;
    if (auto why = nrrdFrame(nrrd, frame))
        return why;
    bool directed[NRRD_DIM_MAX], spatial[NRRD_DIM_MAX];
    if (auto why = nrrdSpatialAxes(nrrd, frame, directed, spatial))
        return why;
    std::size_t stride = 1;
    int j = 0, series = -1;
    for (unsigned int a = 0; a < nrrd->dim; ++a) {
        const std::size_t size = nrrd->axis[a].size;
        if (spatial[a]) {
            storage.size[j] = (long long)size;
            storage.stride[j] = stride;
            const double *d = nrrd->axis[a].spaceDirection;
            if (frame.patient) {
                const double ras[3] = {frame.toRas[0] * d[0], frame.toRas[1] * d[1], frame.toRas[2] * d[2]};
                worldFromPatient(ras, storage.axes[j]);
            } else {
                for (int k = 0; k < 3; ++k)
                    storage.axes[j][k] = directed[a] ? d[k] : k == j ? nrrdSpacing(nrrd, a) : 0.0;
            }
            ++j;
        } else if (size > 1) {
            if (series >= 0)
                return "more than one series axis (axes " + std::to_string(series) + " and " + std::to_string(a) + ")";
            series = int(a);
            storage.frames = (long long)size;
            storage.frameStride = stride;
        }
        if (stride > SIZE_MAX / size)
            return std::string("more values than can be counted");
        stride *= size;
    }
    if (frame.patient && !spans(storage.axes))
        return std::string("the space directions do not span the space");
    return std::nullopt;
}

// The stored bytes through nifti's own stream and byte swapping, a chunk at
// a time. nifti_image_load would quietly replace NaN and infinity by zero,
// which hides a broken file.
bool readNiftiData(const nifti_image *nim, std::vector<unsigned char> &data, Progress &progress)
{
    znzFile file = znzopen(nim->iname, "rb", nifti_is_gzfile(nim->iname));
    if (znz_isnull(file))
        return false;
    data.resize(std::size_t(nim->nvox) * std::size_t(nim->nbyper));
    // Plain files answer a seek with 0, compressed ones with the new offset.
    bool whole = znzseek(file, znz_off_t(nim->iname_offset), SEEK_SET) >= 0;
    const std::size_t chunk = std::size_t(4) << 20;
    for (std::size_t at = 0; whole && at < data.size(); at += chunk) {
        const std::size_t n = std::min(chunk, data.size() - at);
        whole = znzread(data.data() + at, 1, n, file) == n;
        progress.at(double(at + n) / double(data.size()));
    }
    znzclose(file);
    if (whole && nim->byteorder != nifti_short_order() && nim->swapsize > 1)
        nifti_swap_Nbytes(nim->nvox, nim->swapsize, data.data());
    return whole;
}

// Centred on the origin, the longest side from -1 to 1.
void placeBox(Volume &volume, const double spacing[3])
{
    double side[3];
    for (int a = 0; a < 3; ++a)
        side[a] = volume.size[a] * (std::isfinite(spacing[a]) && spacing[a] > 0.0 ? spacing[a] : 1.0);
    const double longest = std::max(side[0], std::max(side[1], side[2]));
    volume.boxMax = Vector3(float(side[0] / longest), float(side[1] / longest), float(side[2] / longest));
    volume.boxMin = volume.boxMax * -1.0f;
}

// Where each grid axis goes: along[j] is the world axis grid axis j runs
// most along, reversed[j] whether it runs down it. An oblique grid is shown
// along the nearest axes, unrotated.
struct Placement
{
    int along[3] = {0, 1, 2};
    bool reversed[3] = {false, false, false};
    // The world axes' spacing.
    double spacing[3] = {1.0, 1.0, 1.0};
};

Placement place(const double axes[3][3])
{
    Placement p;
    bool taken[3] = {false, false, false};
    // The grid axis most clearly along its world axis chooses first.
    int order[3] = {0, 1, 2};
    const auto lead = [&](int j) {
        const double length = std::hypot(axes[j][0], axes[j][1], axes[j][2]);
        const double top = std::max(std::fabs(axes[j][0]), std::max(std::fabs(axes[j][1]), std::fabs(axes[j][2])));
        return length > 0.0 ? top / length : 0.0;
    };
    std::stable_sort(order, order + 3, [&](int a, int b) { return lead(a) > lead(b); });
    for (int j : order) {
        int best = -1;
        for (int k = 0; k < 3; ++k) {
            if (!taken[k] && (best < 0 || std::fabs(axes[j][k]) > std::fabs(axes[j][best])))
                best = k;
        }
        taken[best] = true;
        p.along[j] = best;
        p.reversed[j] = axes[j][best] < 0.0;
        const double length = std::hypot(axes[j][0], axes[j][1], axes[j][2]);
        p.spacing[best] = std::isfinite(length) && length > 0.0 ? length : 1.0;
    }
    return p;
}

// The stored values after the file's own scaling.
struct Scaling
{
    bool on = false;
    double slope = 1.0;
    double inter = 0.0;
};

// Fills the volume from the stored values: their range over the whole
// series first, then each grid mapped to 0 … 1 and turned so that its axes
// run along the world's, each the way up. The reason when a value is not a
// finite number.
template <typename T>
std::optional<std::string> fill(Volume &volume, const T *data, const Storage &s, Scaling scaling, Progress &progress,
                                double from)
{
    const auto value = [&](std::size_t i) {
        return scaling.on ? scaling.slope * double(data[i]) + scaling.inter : double(data[i]);
    };
    const std::size_t n = std::size_t(s.size[0]) * std::size_t(s.size[1]) * std::size_t(s.size[2]);
    const std::size_t total = n * std::size_t(s.frames);
    const std::size_t slab = std::size_t(1) << 20;
    progress.phase(from, from + (1.0 - from) * 0.25);
    double low = INFINITY, high = -INFINITY;
    for (std::size_t begin = 0; begin < total; begin += slab) {
        const std::size_t end = std::min(total, begin + slab);
        for (std::size_t i = begin; i < end; ++i) {
            const double v = value(i);
            if (!std::isfinite(v))
                return std::string("a value is not a finite number");
            low = std::min(low, v);
            high = std::max(high, v);
        }
        progress.at(double(end) / double(total));
    }
    if (low < -FLT_MAX || high > FLT_MAX)
        return std::string("values beyond single precision");
    volume.low = float(low);
    volume.high = float(high);
    const double span = high - low;

    progress.phase(from + (1.0 - from) * 0.25, 1.0);
    const Placement p = place(s.axes);
    const int size[3] = {int(s.size[0]), int(s.size[1]), int(s.size[2])};
    for (int j = 0; j < 3; ++j)
        volume.size[p.along[j]] = size[j];
    const std::ptrdiff_t worldStride[3] = {1, volume.size[0], std::ptrdiff_t(volume.size[0]) * volume.size[1]};
    std::ptrdiff_t step[3], first = 0;
    for (int j = 0; j < 3; ++j) {
        step[j] = p.reversed[j] ? -worldStride[p.along[j]] : worldStride[p.along[j]];
        if (p.reversed[j])
            first += worldStride[p.along[j]] * (size[j] - 1);
    }
    volume.frames = int(s.frames);
    volume.values.resize(total);
    float *values = volume.values.data();
    for (long long f = 0; f < s.frames; ++f) {
        for (int i2 = 0; i2 < size[2]; ++i2) {
            for (int i1 = 0; i1 < size[1]; ++i1) {
                const std::ptrdiff_t out = std::ptrdiff_t(f * n) + first + i1 * step[1] + i2 * step[2];
                const std::size_t in = std::size_t(f) * s.frameStride + i1 * s.stride[1] + i2 * s.stride[2];
                for (int i0 = 0; i0 < size[0]; ++i0) {
                    const std::size_t i = in + i0 * s.stride[0];
                    values[out + i0 * step[0]] = span > 0.0 ? float((value(i) - low) / span) : 0.0f;
                }
            }
            progress.at((double(f) * size[2] + i2 + 1) / (double(s.frames) * size[2]));
        }
    }
    for (int k = 0; k < 3; ++k)
        volume.spacing[k] = p.spacing[k];
    placeBox(volume, p.spacing);
    return std::nullopt;
}

// fill with the stored values as their own type.
std::optional<std::string> fillStored(Stored type, Volume &volume, const void *data, const Storage &s,
                                      Scaling scaling, Progress &progress, double from)
{
    switch (type) {
    case Stored::Int8:
        return fill(volume, static_cast<const std::int8_t *>(data), s, scaling, progress, from);
    case Stored::UInt8:
        return fill(volume, static_cast<const std::uint8_t *>(data), s, scaling, progress, from);
    case Stored::Int16:
        return fill(volume, static_cast<const std::int16_t *>(data), s, scaling, progress, from);
    case Stored::UInt16:
        return fill(volume, static_cast<const std::uint16_t *>(data), s, scaling, progress, from);
    case Stored::Int32:
        return fill(volume, static_cast<const std::int32_t *>(data), s, scaling, progress, from);
    case Stored::UInt32:
        return fill(volume, static_cast<const std::uint32_t *>(data), s, scaling, progress, from);
    case Stored::Float32:
        return fill(volume, static_cast<const float *>(data), s, scaling, progress, from);
    case Stored::Float64:
        return fill(volume, static_cast<const double *>(data), s, scaling, progress, from);
    default:
        return std::string("values of an unknown type");
    }
}

// What is wrong with the type, the count of dimensions or a dimension, in
// the CPU's byte order as the header's size field shows it; nothing if all
// is well.
template <typename Header, typename Dim>
std::optional<std::string> dimensionsProblem(const unsigned char *bytes, int expectedSize,
                                             void (*swap)(int64_t, void *))
{
    Header h;
    std::memcpy(&h, bytes, sizeof h);
    Dim dim[8];
    std::memcpy(dim, h.dim, sizeof dim);
    short datatype = h.datatype;
    if (h.sizeof_hdr != expectedSize) {
        swap(8, dim);
        nifti_swap_2bytes(1, &datatype);
    }
    if (!niftiTypeKnown(datatype))
        return std::string("values of an unknown type");
    if (dim[0] < 1 || dim[0] > 7)
        return std::string("a count of dimensions that is not 1 to 7");
    for (int i = 1; i <= dim[0]; ++i) {
        if (dim[i] < 1)
            return std::string("an axis has no voxels");
    }
    return std::nullopt;
}

// nifti2 converts a header to an image without bounding its count of
// dimensions, and writes past its own arrays for a count above 7; for a
// dimension below 1, an unknown type or a short header, it prints on its
// own and leaks. So
// the header's bytes are read first through nifti's stream, whole, and
// those fields looked at.
std::optional<std::string> niftiHeaderProblem(const std::string &fileName)
{
    const std::string unreadable = "not a readable NIfTI header";
    znzFile file = znzopen(fileName.c_str(), "rb", nifti_is_gzfile(fileName.c_str()));
    if (znz_isnull(file))
        return unreadable;
    unsigned char bytes[sizeof(nifti_2_header)];
    const std::size_t got = znzread(bytes, 1, sizeof bytes, file);
    znzclose(file);
    switch (nifti_header_version(reinterpret_cast<const char *>(bytes), got)) {
    case 1:
        if (got < sizeof(nifti_1_header))
            return unreadable;
        return dimensionsProblem<nifti_1_header, short>(bytes, 348,
                                                        [](int64_t n, void *p) { nifti_swap_2bytes(n, p); });
    case 2:
        if (got < sizeof(nifti_2_header))
            return unreadable;
        return dimensionsProblem<nifti_2_header, int64_t>(bytes, 540,
                                                          [](int64_t n, void *p) { nifti_swap_8bytes(n, p); });
    default:
        return unreadable;
    }
}

} // namespace

bool isNiftiName(const std::string &fileName)
{
    return endsWith(fileName, ".nii") || endsWith(fileName, ".nii.gz");
}

VolumeReader::VolumeReader(int maxAxis, std::size_t maxBytes) : maxAxis(maxAxis), maxBytes(maxBytes)
{
}

std::optional<Volume> VolumeReader::read(const std::string &fileName)
{
    reason.clear();
    std::optional<Volume> volume = isNiftiName(fileName) ? readNifti(fileName) : readNrrd(fileName);
    if (volume && progress)
        progress(1.0);
    return volume;
}

std::optional<Volume> VolumeReader::fail(const std::string &why)
{
    reason = why;
    return std::nullopt;
}

bool VolumeReader::sizesFit(const long long size[3], long long frames, std::size_t bytesPerValue)
{
    for (int a = 0; a < 3; ++a) {
        if (size[a] < 1) {
            reason = "an axis has no voxels";
            return false;
        }
        if (size[a] > maxAxis) {
            reason = "an axis has " + std::to_string(size[a]) + " voxels, more than the renderer's " +
                     std::to_string(maxAxis);
            return false;
        }
    }
    // Each axis is at most maxAxis here, so the product cannot overflow.
    const unsigned long long voxels =
        (unsigned long long)size[0] * (unsigned long long)size[1] * (unsigned long long)size[2];
    // The stored values and the normalised copy are held at once, for the
    // whole series; a series too long to count fails the division.
    const unsigned long long perGrid = voxels * (bytesPerValue + sizeof(float));
    if (perGrid > maxBytes || (unsigned long long)frames > maxBytes / perGrid) {
        reason = (frames > 1 ? std::to_string(frames) + " volumes of " : std::string()) + std::to_string(voxels) +
                 " voxels need more than " + std::to_string(maxBytes >> 20) + " MiB";
        return false;
    }
    return true;
}

std::optional<Volume> VolumeReader::readNrrd(const std::string &fileName)
{
    nrrdStateVerboseIO = 0;
    if (!startsAsNrrd(fileName))
        return fail("not a NRRD file");
    NrrdPtr header(nrrdNew());
    IoStatePtr nio(nrrdIoStateNew());
    nrrdIoStateSet(nio.get(), nrrdIoStateSkipData, AIR_TRUE);
    if (nrrdLoad(header.get(), fileName.c_str(), nio.get()))
        return fail("not a readable NRRD header (" + nrrdMessage() + ")");
    if (header->dim < 3)
        return fail("the data have " + std::to_string(header->dim) + " axes, not 3");
    const Stored type = nrrdStored(header->type);
    if (type == Stored::Unknown)
        return fail("values of an unknown type");
    Storage storage;
    if (auto why = nrrdStorage(header.get(), storage))
        return fail(*why);
    if (!sizesFit(storage.size, storage.frames, nrrdTypeSize[header->type]))
        return std::nullopt;
    if (!dataFilesPlain(nio.get()))
        return fail("the data file is missing or not a plain file");

    Volume volume;
    volume.files.push_back(fileName);
    for (unsigned int i = 0; i < nio->dataFNArr->len; ++i)
        volume.files.push_back(dataFilePath(nio.get(), i));
    Progress progress(this->progress);
    progress.at(0.0);
    NrrdPtr nrrd(nrrdNew());
    if (nrrdLoad(nrrd.get(), fileName.c_str(), nullptr))
        return fail("the data do not read (" + nrrdMessage() + ")");
    // The file may have changed between the two reads.
    bool same = nrrd->dim == header->dim && nrrd->type == header->type;
    for (unsigned int a = 0; same && a < nrrd->dim; ++a)
        same = nrrd->axis[a].size == header->axis[a].size;
    if (!same)
        return fail("the file changed while it was read");

    volume.storedType = storedName(type);
    if (auto why = fillStored(type, volume, nrrd->data, storage, Scaling(), progress, 0.5))
        return fail(*why);
    return volume;
}

std::optional<Volume> VolumeReader::readNifti(const std::string &fileName)
{
    nifti_set_debug_level(0);
    if (const std::optional<std::string> problem = niftiHeaderProblem(fileName))
        return fail(*problem);
    NiftiPtr nim(nifti_image_read(fileName.c_str(), 0));
    if (!nim)
        return fail("not a readable NIfTI header");
    const Stored type = niftiStored(nim->datatype);
    if (type == Stored::Unknown)
        return fail("values of an unknown type");
    Storage storage;
    storage.size[0] = nim->nx;
    storage.size[1] = nim->ny;
    storage.size[2] = nim->nz;
    // Past the grid's three, one axis may hold a series.
    const long long further[4] = {nim->nt, nim->nu, nim->nv, nim->nw};
    for (int i = 0; i < 4; ++i) {
        if (further[i] > 1 && storage.frames > 1)
            return fail("more than one series axis (dimensions beyond the fourth hold more than one value)");
        storage.frames = std::max(storage.frames, further[i]);
    }
    if (!sizesFit(storage.size, storage.frames, std::size_t(nim->nbyper)))
        return std::nullopt;
    // Each axis is bounded now, so the products are safe.
    storage.stride[1] = std::size_t(nim->nx);
    storage.stride[2] = std::size_t(nim->nx) * std::size_t(nim->ny);
    storage.frameStride = storage.stride[2] * std::size_t(nim->nz);
    Progress progress(this->progress);
    progress.phase(0.0, 0.5);
    std::vector<unsigned char> data;
    if (!readNiftiData(nim.get(), data, progress))
        return fail("the data are shorter than the header says");

    Volume volume;
    volume.files.push_back(fileName);
    volume.storedType = storedName(type);
    volume.labels = nim->intent_code == NIFTI_INTENT_LABEL;
    // A slope of zero means the values are stored unscaled.
    Scaling scaling;
    scaling.on = nim->scl_slope != 0.0 && std::isfinite(nim->scl_slope) && std::isfinite(nim->scl_inter);
    scaling.slope = scaling.on ? nim->scl_slope : 1.0;
    scaling.inter = scaling.on ? nim->scl_inter : 0.0;
    // The sform where the file sets one, else the qform: both place the
    // grid in the patient's frame, its columns the grid's axes. Else the
    // spacings along the grid.
    double axes[3][3] = {{std::fabs(nim->dx), 0.0, 0.0}, {0.0, std::fabs(nim->dy), 0.0}, {0.0, 0.0, std::fabs(nim->dz)}};
    const nifti_dmat44 *frame = nim->sform_code > 0 ? &nim->sto_xyz : nim->qform_code > 0 ? &nim->qto_xyz : nullptr;
    if (frame) {
        for (int j = 0; j < 3; ++j) {
            const double ras[3] = {frame->m[0][j], frame->m[1][j], frame->m[2][j]};
            worldFromPatient(ras, axes[j]);
        }
    }
    std::memcpy(storage.axes, axes, sizeof axes);
    if (auto why = fillStored(type, volume, data.data(), storage, scaling, progress, 0.5))
        return fail(*why);
    return volume;
}

#include "VolumeReader.h"

#include <nifti2_io.h>
#include <teem/nrrd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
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

bool nrrdTypeKnown(int type)
{
    switch (type) {
    case nrrdTypeChar:
    case nrrdTypeUChar:
    case nrrdTypeShort:
    case nrrdTypeUShort:
    case nrrdTypeInt:
    case nrrdTypeUInt:
    case nrrdTypeFloat:
    case nrrdTypeDouble:
        return true;
    default:
        return false;
    }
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

// A detached data file that is not a plain file (a pipe, a terminal,
// /dev/zero) could block the viewer or never end.
bool dataFilesPlain(const NrrdIoState *nio)
{
    if (nio->dataFNFormat)
        return false;
    for (unsigned int i = 0; i < nio->dataFNArr->len; ++i) {
        struct stat info;
        if (stat(nio->dataFN[i], &info) != 0 || !S_ISREG(info.st_mode))
            return false;
    }
    return true;
}

// Where a grid axis runs in the file's space: its direction scaled by the
// spacing. A file that orients nothing gives its spacing along that axis.
void nrrdAxis(const Nrrd *nrrd, unsigned int axis, double out[3])
{
    double spacing = 1.0;
    double direction[NRRD_SPACE_DIM_MAX] = {};
    out[0] = out[1] = out[2] = 0.0;
    switch (nrrdSpacingCalculate(nrrd, axis, &spacing, direction)) {
    case nrrdSpacingStatusDirection:
        if (nrrd->spaceDim == 3) {
            for (int k = 0; k < 3; ++k)
                out[k] = spacing * direction[k];
            return;
        }
        out[axis] = std::fabs(spacing);
        return;
    case nrrdSpacingStatusScalarNoSpace:
    case nrrdSpacingStatusScalarWithSpace:
        out[axis] = std::fabs(spacing);
        return;
    default:
        out[axis] = 1.0;
    }
}

double niftiValue(int datatype, const void *data, std::size_t i)
{
    switch (datatype) {
    case DT_INT8:
        return static_cast<const signed char *>(data)[i];
    case DT_UINT8:
        return static_cast<const unsigned char *>(data)[i];
    case DT_INT16:
        return static_cast<const short *>(data)[i];
    case DT_UINT16:
        return static_cast<const unsigned short *>(data)[i];
    case DT_INT32:
        return static_cast<const int *>(data)[i];
    case DT_UINT32:
        return static_cast<const unsigned int *>(data)[i];
    case DT_FLOAT32:
        return static_cast<const float *>(data)[i];
    default:
        return static_cast<const double *>(data)[i];
    }
}

// The stored bytes through nifti's own stream and byte swapping.
// nifti_image_load would quietly replace NaN and infinity by zero, which
// hides a broken file.
bool readNiftiData(const nifti_image *nim, std::vector<unsigned char> &data)
{
    znzFile file = znzopen(nim->iname, "rb", nifti_is_gzfile(nim->iname));
    if (znz_isnull(file))
        return false;
    data.resize(std::size_t(nim->nvox) * std::size_t(nim->nbyper));
    // Plain files answer a seek with 0, compressed ones with the new offset.
    const bool whole = znzseek(file, znz_off_t(nim->iname_offset), SEEK_SET) >= 0 &&
                       znzread(data.data(), 1, data.size(), file) == data.size();
    znzclose(file);
    if (whole && nim->byteorder != nifti_short_order() && nim->swapsize > 1)
        nifti_swap_Nbytes(nim->nvox, nim->swapsize, data.data());
    return whole;
}

bool niftiTypeKnown(int type)
{
    switch (type) {
    case DT_INT8:
    case DT_UINT8:
    case DT_INT16:
    case DT_UINT16:
    case DT_INT32:
    case DT_UINT32:
    case DT_FLOAT32:
    case DT_FLOAT64:
        return true;
    default:
        return false;
    }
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

// Turns the grid so that its axes run along the file's space axes, each
// the way up, and places the box. axes[j] is where grid axis j runs. Each
// grid axis takes the space axis it runs most along; an oblique grid is
// shown along the nearest axes, unrotated.
void orient(Volume &volume, const double axes[3][3])
{
    int along[3] = {0, 1, 2};
    bool reversed[3] = {false, false, false};
    double spacing[3] = {1.0, 1.0, 1.0};
    bool taken[3] = {false, false, false};
    // The grid axis most clearly along its space axis chooses first.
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
        along[j] = best;
        reversed[j] = axes[j][best] < 0.0;
        const double length = std::hypot(axes[j][0], axes[j][1], axes[j][2]);
        spacing[best] = std::isfinite(length) && length > 0.0 ? length : 1.0;
    }
    const int n[3] = {volume.size[0], volume.size[1], volume.size[2]};
    int turned[3];
    for (int j = 0; j < 3; ++j)
        turned[along[j]] = n[j];
    std::vector<float> values(volume.values.size());
    std::size_t source = 0;
    for (int i2 = 0; i2 < n[2]; ++i2) {
        for (int i1 = 0; i1 < n[1]; ++i1) {
            for (int i0 = 0; i0 < n[0]; ++i0, ++source) {
                const int index[3] = {i0, i1, i2};
                std::size_t at[3];
                for (int j = 0; j < 3; ++j)
                    at[along[j]] = std::size_t(reversed[j] ? n[j] - 1 - index[j] : index[j]);
                values[(at[2] * std::size_t(turned[1]) + at[1]) * std::size_t(turned[0]) + at[0]] =
                    volume.values[source];
            }
        }
    }
    volume.values.swap(values);
    for (int k = 0; k < 3; ++k)
        volume.size[k] = turned[k];
    placeBox(volume, spacing);
}

// Fills the normalised values from a reader of the stored ones; the reason
// when a value is not a finite number.
template <typename Lookup> std::optional<std::string> normalise(Volume &volume, Lookup value)
{
    const std::size_t n = volume.count();
    double low = INFINITY, high = -INFINITY;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = value(i);
        if (!std::isfinite(v))
            return std::string("a value is not a finite number");
        low = std::min(low, v);
        high = std::max(high, v);
    }
    if (low < -FLT_MAX || high > FLT_MAX)
        return std::string("values beyond single precision");
    volume.low = float(low);
    volume.high = float(high);
    const double span = high - low;
    volume.values.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        volume.values[i] = span > 0.0 ? float((value(i) - low) / span) : 0.0f;
    return std::nullopt;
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
    return isNiftiName(fileName) ? readNifti(fileName) : readNrrd(fileName);
}

std::optional<Volume> VolumeReader::fail(const std::string &why)
{
    reason = why;
    return std::nullopt;
}

bool VolumeReader::sizesFit(const long long size[3], std::size_t bytesPerValue)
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
    // The stored values and the normalised copy are held at once.
    if (voxels * (bytesPerValue + sizeof(float)) > maxBytes) {
        reason = std::to_string(voxels) + " voxels need more than " + std::to_string(maxBytes >> 20) + " MiB";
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
    if (header->dim != 3)
        return fail("the data have " + std::to_string(header->dim) + " axes, not 3");
    if (!nrrdTypeKnown(header->type))
        return fail("values of an unknown type");
    const long long size[3] = {(long long)header->axis[0].size, (long long)header->axis[1].size,
                               (long long)header->axis[2].size};
    if (!sizesFit(size, nrrdTypeSize[header->type]))
        return std::nullopt;
    if (!dataFilesPlain(nio.get()))
        return fail("the data file is missing or not a plain file");

    NrrdPtr nrrd(nrrdNew());
    if (nrrdLoad(nrrd.get(), fileName.c_str(), nullptr))
        return fail("the data do not read (" + nrrdMessage() + ")");
    // The file may have changed between the two reads.
    if (nrrd->dim != 3 || nrrd->type != header->type || nrrd->axis[0].size != header->axis[0].size ||
        nrrd->axis[1].size != header->axis[1].size || nrrd->axis[2].size != header->axis[2].size)
        return fail("the file changed while it was read");

    Volume volume;
    for (int a = 0; a < 3; ++a)
        volume.size[a] = int(size[a]);
    const auto lookup = nrrdDLookup[nrrd->type];
    const void *data = nrrd->data;
    if (auto why = normalise(volume, [&](std::size_t i) { return lookup(data, i); }))
        return fail(*why);
    double axes[3][3];
    for (unsigned int a = 0; a < 3; ++a)
        nrrdAxis(nrrd.get(), a, axes[a]);
    orient(volume, axes);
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
    if (!niftiTypeKnown(nim->datatype))
        return fail("values of an unknown type");
    const long long size[3] = {(long long)nim->nx, (long long)nim->ny, (long long)nim->nz};
    if (!sizesFit(size, std::size_t(nim->nbyper)))
        return std::nullopt;
    // Each axis is bounded now, so the product is safe.
    if (nim->nvox != nim->nx * nim->ny * nim->nz)
        return fail("the data are not a single 3D grid");
    std::vector<unsigned char> data;
    if (!readNiftiData(nim.get(), data))
        return fail("the data are shorter than the header says");

    Volume volume;
    for (int a = 0; a < 3; ++a)
        volume.size[a] = int(size[a]);
    // A slope of zero means the values are stored unscaled.
    const bool scaled = nim->scl_slope != 0.0 && std::isfinite(nim->scl_slope) && std::isfinite(nim->scl_inter);
    const double slope = scaled ? nim->scl_slope : 1.0;
    const double inter = scaled ? nim->scl_inter : 0.0;
    const int type = nim->datatype;
    if (auto why = normalise(volume, [&](std::size_t i) { return slope * niftiValue(type, data.data(), i) + inter; }))
        return fail(*why);
    // The sform where the file sets one, else the qform, else the spacings
    // along the grid; columns are the grid's axes.
    double axes[3][3] = {{std::fabs(nim->dx), 0.0, 0.0}, {0.0, std::fabs(nim->dy), 0.0}, {0.0, 0.0, std::fabs(nim->dz)}};
    const nifti_dmat44 *frame = nim->sform_code > 0 ? &nim->sto_xyz : nim->qform_code > 0 ? &nim->qto_xyz : nullptr;
    if (frame) {
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                axes[j][k] = frame->m[k][j];
    }
    orient(volume, axes);
    return volume;
}

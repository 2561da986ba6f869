#ifndef VOLUMEFILES_H
#define VOLUMEFILES_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <zlib.h>

#include <cstdint>
#include <cstring>

// Volume files written byte by byte from the formats' published layouts, so
// that what the viewer reads is known without asking the libraries.
namespace volumefiles {

// Any plain value in the byte order asked for.
template <typename T> QByteArray bytes(T value, bool bigEndian)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    QByteArray out(raw, int(sizeof(T)));
    if (bigEndian == (Q_BYTE_ORDER == Q_LITTLE_ENDIAN))
        std::reverse(out.begin(), out.end());
    return out;
}

template <typename T> QByteArray samples(const QVector<double> &values, bool bigEndian)
{
    QByteArray out;
    for (double v : values)
        out += bytes<T>(T(v), bigEndian);
    return out;
}

inline void put(QByteArray &header, int offset, const QByteArray &field)
{
    header.replace(offset, field.size(), field);
}

struct Grid
{
    int nx, ny, nz;
    double dx, dy, dz;
    // Grids of a series, along the fourth dimension.
    int nt = 1;
};

// NIfTI-1 header fields a test may set after writing.
constexpr int nifti1DimOffset = 40;     // short dim[8]
constexpr int nifti1IntentOffset = 68;  // short intent_code
constexpr int nifti1PixdimOffset = 76;  // float pixdim[8]

// NIfTI-1 single file: the 348-byte header, four bytes of no extension, data.
// With sform rows, the file orients its grid by them (sform_code 1); with
// a quaternion's b, c and d, by the qform (qform_code 1).
inline QByteArray nifti1(const Grid &g, short datatype, short bitpix, const QByteArray &data, bool bigEndian,
                         float slope = 0.0f, float inter = 0.0f, const QVector<float> &sform = {},
                         const QVector<float> &quatern = {})
{
    QByteArray h(352, '\0');
    put(h, 0, bytes<int32_t>(348, bigEndian));
    const short dims[8] = {short(g.nt > 1 ? 4 : 3), short(g.nx), short(g.ny), short(g.nz), short(g.nt), 1, 1, 1};
    for (int i = 0; i < 8; ++i)
        put(h, nifti1DimOffset + 2 * i, bytes<int16_t>(dims[i], bigEndian));
    put(h, 70, bytes<int16_t>(datatype, bigEndian));
    put(h, 72, bytes<int16_t>(bitpix, bigEndian));
    const float pixdim[8] = {1.0f, float(g.dx), float(g.dy), float(g.dz), 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i)
        put(h, nifti1PixdimOffset + 4 * i, bytes<float>(pixdim[i], bigEndian));
    put(h, 108, bytes<float>(352.0f, bigEndian));
    put(h, 112, bytes<float>(slope, bigEndian));
    put(h, 116, bytes<float>(inter, bigEndian));
    if (sform.size() == 12) {
        put(h, 254, bytes<int16_t>(1, bigEndian));
        for (int i = 0; i < 12; ++i)
            put(h, 280 + 4 * i, bytes<float>(sform[i], bigEndian));
    }
    if (quatern.size() == 3) {
        put(h, 252, bytes<int16_t>(1, bigEndian));
        for (int i = 0; i < 3; ++i)
            put(h, 256 + 4 * i, bytes<float>(quatern[i], bigEndian));
    }
    put(h, 344, QByteArray("n+1\0", 4));
    return h + data;
}

// NIfTI-2 single file: the 540-byte header, four bytes of no extension, data.
inline QByteArray nifti2(const Grid &g, short datatype, short bitpix, const QByteArray &data, bool bigEndian)
{
    QByteArray h(544, '\0');
    put(h, 0, bytes<int32_t>(540, bigEndian));
    put(h, 4, QByteArray("n+2\0\r\n\032\n", 8));
    put(h, 12, bytes<int16_t>(datatype, bigEndian));
    put(h, 14, bytes<int16_t>(bitpix, bigEndian));
    const int64_t dims[8] = {3, g.nx, g.ny, g.nz, 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i)
        put(h, 16 + 8 * i, bytes<int64_t>(dims[i], bigEndian));
    const double pixdim[8] = {1.0, g.dx, g.dy, g.dz, 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i)
        put(h, 104 + 8 * i, bytes<double>(pixdim[i], bigEndian));
    put(h, 168, bytes<int64_t>(544, bigEndian));
    return h + data;
}

// A NRRD header; fields are "key: value" lines after the magic.
inline QByteArray nrrdHeader(const QStringList &fields)
{
    QByteArray h = "NRRD0004\n";
    for (const QString &f : fields)
        h += f.toLatin1() + "\n";
    return h + "\n";
}

inline QByteArray gzip(const QByteArray &data, int level = Z_BEST_COMPRESSION)
{
    z_stream s;
    std::memset(&s, 0, sizeof s);
    // 15 + 16: a gzip wrapper rather than zlib's own.
    deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(data.size()))), '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(int(s.total_out));
    deflateEnd(&s);
    return out;
}

inline bool write(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

} // namespace volumefiles

#endif

#ifndef PICTURECOMPARE_H
#define PICTURECOMPARE_H

#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cstdlib>

// How many pixels of area differ between two pictures; exact, channel by channel.
inline int differing(const QImage &a, const QImage &b, const QRect &area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return n;
}

inline int differing(const QImage &a, const QImage &b)
{
    return differing(a, b, a.rect());
}

// Empty when two pictures differ only as a rasteriser's one-step choices
// do: in at most 0.1 % of the pixels, each by at most step/255 in any
// channel; otherwise what differs.
inline QString unlike(const QImage &a, const QImage &b, int step = 1)
{
    if (a.size() != b.size())
        return QString("sizes %1 x %2 and %3 x %4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    long pixels = 0;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (p == q)
                continue;
            ++pixels;
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    if (largest <= step && pixels * 1000 <= long(a.width()) * a.height())
        return QString();
    return QString("%1 of %2 pixels differ, by up to %3").arg(pixels).arg(long(a.width()) * a.height()).arg(largest);
}

// The corner dots where they are opaque, and the selection marker.
inline bool isBrightGreen(QRgb pixel)
{
    return qGreen(pixel) > 200 && qRed(pixel) < 60 && qBlue(pixel) < 60;
}

#endif

#ifndef PICTURECOMPARE_H
#define PICTURECOMPARE_H

#include <QImage>
#include <QRect>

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

// The corner dots where they are opaque, and the selection marker.
inline bool isBrightGreen(QRgb pixel)
{
    return qGreen(pixel) > 200 && qRed(pixel) < 60 && qBlue(pixel) < 60;
}

#endif

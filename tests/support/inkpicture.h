#ifndef LUMOMATH_INKPICTURE_H
#define LUMOMATH_INKPICTURE_H

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>

// A white picture of size with dark ink on every rectangle of bars: something a recognizer reads
// (and, large enough, something that takes time and memory to decode).
inline QImage pictureWithInk(QSize size, const QList<QRect> &bars,
                             QImage::Format format = QImage::Format_RGB32)
{
    QImage picture(size, format);
    picture.fill(Qt::white);
    for (const QRect &bar : bars) {
        for (int y = bar.top(); y <= bar.bottom(); ++y) {
            for (int x = bar.left(); x <= bar.right(); ++x)
                picture.setPixel(x, y, qRgb(20, 20, 20));
        }
    }
    return picture;
}

// The usual test picture: width x 80, one bar across the middle, 20 pixels in from either side.
inline QImage pictureWithInk(int width = 240)
{
    return pictureWithInk(QSize(width, 80), {QRect(QPoint(20, 35), QPoint(width - 21, 44))});
}

// The PNG file bytes of picture.
inline QByteArray pngBytes(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

#endif

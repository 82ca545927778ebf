#include "recognitionpicture.h"

#include <QBuffer>

#include <cmath>

QSize RecognitionPicture::fittedSize(QSize size)
{
    if (size.isEmpty() || fits(size))
        return size;
    const double factor = std::sqrt(double(kMaxPixels) / (double(size.width()) * size.height()));
    // Rounded down, so the product stays within the bound; never below one pixel a side.
    QSize scaled(qMax(1, int(size.width() * factor)), qMax(1, int(size.height() * factor)));
    // A very long, thin picture: one side held at one pixel, the other takes what remains.
    if (!fits(scaled))
        scaled = scaled.width() == 1 ? QSize(1, int(kMaxPixels)) : QSize(int(kMaxPixels), 1);
    return scaled;
}

QImage RecognitionPicture::fitted(const QImage &picture)
{
    const QSize size = fittedSize(picture.size());
    if (size == picture.size())
        return picture;
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray RecognitionPicture::png(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

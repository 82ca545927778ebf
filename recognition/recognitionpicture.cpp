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

RecognitionPicture::Encoded RecognitionPicture::encode(const QImage &picture, qint64 maxPngBytes)
{
    // Each step aims a little below the byte bound, as PNG size follows the pixel count only roughly.
    constexpr double kMargin = 0.9;
    constexpr int kMaxSteps = 8;
    QImage image = fitted(picture);
    Encoded result;
    result.tooManyPixels = image.size() != picture.size();
    result.png = png(image);
    for (int step = 0;
         step < kMaxSteps && result.png.size() > maxPngBytes && image.width() * image.height() > 1; ++step) {
        const double factor = std::sqrt(double(maxPngBytes) / double(result.png.size())) * kMargin;
        const QSize smaller(qMax(1, int(image.width() * factor)), qMax(1, int(image.height() * factor)));
        image = picture.scaled(smaller, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        result.png = png(image);
    }
    result.size = image.size();
    result.scaled = image.size() != picture.size();
    return result;
}

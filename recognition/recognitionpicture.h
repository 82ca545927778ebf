#ifndef LUMOMATH_RECOGNITIONPICTURE_H
#define LUMOMATH_RECOGNITIONPICTURE_H

#include <QByteArray>
#include <QImage>
#include <QSize>

// The picture sent for recognition. The service refuses a picture of more than kMaxPixels pixels,
// so a larger one is scaled down to fit before it is sent, keeping its proportions.
class RecognitionPicture
{
public:
    static constexpr qint64 kMaxPixels = 16'000'000;

    static bool fits(QSize size) { return qint64(size.width()) * size.height() <= kMaxPixels; }
    // The largest size of the same proportions within kMaxPixels; size itself when it fits.
    static QSize fittedSize(QSize size);
    static QImage fitted(const QImage &picture);
    // PNG file bytes, as the service reads them.
    static QByteArray png(const QImage &picture);
};

#endif

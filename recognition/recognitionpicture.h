#ifndef LUMOMATH_RECOGNITIONPICTURE_H
#define LUMOMATH_RECOGNITIONPICTURE_H

#include <QByteArray>
#include <QImage>
#include <QSize>

// The picture sent for recognition. The service refuses a picture of more than kMaxPixels pixels
// and a request body of more than 16 MiB (its default), in which the picture travels as Base64; so
// a picture past either is scaled down to fit before it is sent, keeping its proportions.
class RecognitionPicture
{
public:
    static constexpr qint64 kMaxPixels = 16'000'000;
    // Base64 takes four bytes for every three; 64 KiB are left for the request's other fields.
    static constexpr qint64 kMaxPngBytes = (16LL * 1024 * 1024 - 64 * 1024) / 4 * 3;

    struct Encoded
    {
        QByteArray png;             // PNG file bytes
        QSize size;                 // of the picture encoded
        bool scaled = false;        // smaller than the picture given
        bool tooManyPixels = false; // scaled because of its pixels, not only its bytes
    };

    static bool fits(QSize size) { return qint64(size.width()) * size.height() <= kMaxPixels; }
    // The largest size of the same proportions within kMaxPixels; size itself when it fits.
    static QSize fittedSize(QSize size);
    static QImage fitted(const QImage &picture);
    // PNG file bytes, as the service reads them.
    static QByteArray png(const QImage &picture);
    // The picture as PNG within kMaxPixels and maxPngBytes, scaled down as far as needed.
    static Encoded encode(const QImage &picture, qint64 maxPngBytes = kMaxPngBytes);
};

#endif

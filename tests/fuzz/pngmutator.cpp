// libFuzzer's mutation hooks for picture inputs. A byte changed inside a PNG mostly breaks a checksum
// or the compressed stream, and the decoder (which carries no coverage) refuses it long before the
// engine runs; so most mutations decode the picture, change what it shows (pixels, a block of ink or
// paper, a crop, a scale, transparency, the pixel format and with it the PNG colour type and depth)
// and encode it again. The rest, and any input that is no picture of modest size, change as bytes,
// which exercises the header checks and the decoder's refusals.

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace {

// Decoding and encoding larger pictures at every mutation would cost more runs than it finds.
constexpr qint64 maxEditedPixels = 1'000'000;
// One mutation in this many changes bytes even when the input is a picture.
constexpr unsigned byteMutationOdds = 8;
// Low compression keeps encoding fast; the engine never sees the difference.
constexpr int encodeQuality = 80;

// Each is written as another PNG colour type or depth: grey, 16-bit grey, palette, 1-bit, RGB,
// RGBA and 16-bit RGBA.
const QImage::Format outputFormats[] = {
    QImage::Format_Grayscale8, QImage::Format_Grayscale16, QImage::Format_Indexed8, QImage::Format_Mono,
    QImage::Format_RGB32,      QImage::Format_ARGB32,      QImage::Format_RGBA64};

class Dice
{
public:
    explicit Dice(unsigned seed) : engine(seed) {}
    // A number in [0, n).
    int below(int n) { return n > 1 ? int(engine() % unsigned(n)) : 0; }
    // A number in [low, high].
    int between(int low, int high) { return low + below(high - low + 1); }
    QRect rectIn(const QSize &size)
    {
        const int w = between(1, size.width()), h = between(1, size.height());
        return {below(size.width() - w + 1), below(size.height() - h + 1), w, h};
    }

private:
    std::minstd_rand engine;
};

QImage decoded(const uint8_t *data, size_t size)
{
    QImage picture;
    if (size > 0 && size < size_t(INT_MAX))
        picture.loadFromData(data, int(size), "PNG");
    if (picture.isNull() || qint64(picture.width()) * picture.height() > maxEditedPixels)
        return QImage();
    return picture;
}

QRgb someColour(Dice &dice)
{
    switch (dice.below(4)) {
    case 0:
        return qRgba(0, 0, 0, 255);
    case 1:
        return qRgba(255, 255, 255, 255);
    case 2:
        return qRgba(dice.below(256), dice.below(256), dice.below(256), 255);
    default:
        return qRgba(dice.below(256), dice.below(256), dice.below(256), dice.below(256));
    }
}

QImage edited(QImage picture, Dice &dice)
{
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    switch (dice.below(6)) {
    case 0: { // a few bytes of one row of pixels
        uchar *line = picture.scanLine(dice.below(picture.height()));
        const int bytes = picture.width() * 4;
        const int start = dice.below(bytes);
        const int length = std::min(bytes - start, dice.between(1, 64));
        LLVMFuzzerMutate(line + start, size_t(length), size_t(length));
        break;
    }
    case 1: { // a block of one colour: a bar, a dot, a blot over symbols
        const QRect block = dice.rectIn(picture.size());
        const QRgb colour = someColour(dice);
        for (int y = block.top(); y <= block.bottom(); ++y)
            std::fill_n(reinterpret_cast<QRgb *>(picture.scanLine(y)) + block.left(), block.width(), colour);
        break;
    }
    case 2: // a part of the picture, down to one pixel wide or high
        picture = picture.copy(dice.rectIn(picture.size()));
        break;
    case 3: { // another size, up or down, each side on its own
        const int w = dice.between(1, picture.width() * 2), h = dice.between(1, picture.height() * 2);
        if (qint64(w) * h <= maxEditedPixels)
            picture = picture.scaled(w, h, Qt::IgnoreAspectRatio,
                                     dice.below(2) ? Qt::FastTransformation : Qt::SmoothTransformation);
        break;
    }
    case 4: { // transparency over a part
        const QRect part = dice.rectIn(picture.size());
        const int alpha = dice.below(256);
        for (int y = part.top(); y <= part.bottom(); ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = part.left(); x <= part.right(); ++x)
                line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), alpha);
        }
        break;
    }
    default: // the same picture in another format only
        break;
    }
    const QImage::Format format = outputFormats[dice.below(int(std::size(outputFormats)))];
    return picture.convertToFormat(format);
}

// The picture as PNG into out, if it fits; its size, or 0.
size_t encoded(const QImage &picture, uint8_t *out, size_t maxSize)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(encodeQuality);
    if (!writer.write(picture) || size_t(bytes.size()) > maxSize)
        return 0;
    std::memcpy(out, bytes.constData(), size_t(bytes.size()));
    return size_t(bytes.size());
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed)
{
    Dice dice(seed);
    if (dice.below(int(byteMutationOdds)) != 0) {
        const QImage picture = decoded(data, size);
        if (!picture.isNull()) {
            if (const size_t written = encoded(edited(picture, dice), data, maxSize))
                return written;
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

// Pastes a part of the second picture into the first: symbols meet other symbols, bars and scripts.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t *data1, size_t size1, const uint8_t *data2,
                                            size_t size2, uint8_t *out, size_t maxOutSize, unsigned int seed)
{
    Dice dice(seed);
    QImage target = decoded(data1, size1);
    const QImage source = decoded(data2, size2);
    if (target.isNull() || source.isNull())
        return 0;
    target = target.convertToFormat(QImage::Format_ARGB32);
    const QImage part = source.copy(dice.rectIn(source.size())).convertToFormat(QImage::Format_ARGB32);
    const QPoint at(dice.below(target.width()), dice.below(target.height()));
    const QRect placed = QRect(at, part.size()).intersected(target.rect());
    for (int y = placed.top(); y <= placed.bottom(); ++y)
        std::memcpy(target.scanLine(y) + placed.left() * 4, part.constScanLine(y - at.y()),
                    size_t(placed.width()) * 4);
    return encoded(target, out, maxOutSize);
}

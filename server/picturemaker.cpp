/*
 * Draws QR codes and seeded avatars in memory and returns them as PNG bytes. Both methods paint a
 * light 32-bit image, add the dark or coloured cells with fillSquare and end in toPng. An empty
 * array means that the QR encoder or the PNG writer failed.
 */
#include "server/picturemaker.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>

#include <qrencode.h>

#include <memory>

namespace {

QByteArray toPng(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG"))
        return QByteArray();
    return bytes;
}

// Writes whole pixels straight into the rows, so PICTURE must have a 32-bit format and the square
// must lie inside it; nothing is clipped.
void fillSquare(QImage &picture, int left, int top, int side, QRgb colour)
{
    for (int y = top; y < top + side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = left; x < left + side; ++x)
            line[x] = colour;
    }
}

} // namespace

QByteArray PictureMaker::qrCode(const QString &text, int scale)
{
    const QByteArray utf8 = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return QByteArray();
    constexpr int quietZone = 4;
    const int modules = code->width;
    // The smallest symbol has 21 modules, so at scale 8 the side is (21 + 8) * 8 = 232 pixels.
    const int side = (modules + 2 * quietZone) * scale;
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int row = 0; row < modules; ++row) {
        for (int column = 0; column < modules; ++column) {
            if (code->data[row * modules + column] & 1)
                fillSquare(picture, (column + quietZone) * scale, (row + quietZone) * scale, scale,
                           qRgb(0, 0, 0));
        }
    }
    return toPng(picture);
}

QByteArray PictureMaker::avatar(const QString &seed, int size)
{
    const QByteArray hash = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256);
    const auto byte = [&hash](int i) { return static_cast<unsigned char>(hash.at(i)); };
    const QRgb ink = QColor::fromHsv(byte(0) * 360 / 256, 150 + byte(1) % 80, 170 + byte(2) % 60).rgb();
    // A size of 120 gives cells of 20 and a margin of 10 on each side.
    const int cell = size / 6;
    const int margin = (size - 5 * cell) / 2;
    QImage picture(size, size, QImage::Format_RGB32);
    picture.fill(qRgb(240, 240, 240));
    for (int row = 0; row < 5; ++row) {
        // Bytes 3 to 17 of the hash decide the left three columns; column 4 - c mirrors them, and
        // the middle column falls on itself.
        for (int column = 0; column < 3; ++column) {
            if ((byte(3 + row * 3 + column) & 1) == 0)
                continue;
            fillSquare(picture, margin + column * cell, margin + row * cell, cell, ink);
            fillSquare(picture, margin + (4 - column) * cell, margin + row * cell, cell, ink);
        }
    }
    return toPng(picture);
}

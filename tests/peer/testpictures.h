#ifndef LUMOMATH_TESTPICTURES_H
#define LUMOMATH_TESTPICTURES_H

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

// The PNG file bytes of a picture of one colour, as a peer would send it.
inline QByteArray pngOf(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The CRC-32 of PNG chunks (ISO 3309), bit by bit: test pictures are tiny.
inline quint32 pngCrc(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian32(quint32 value)
{
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return bigEndian32(quint32(data.size())) + body + bigEndian32(pngCrc(body));
}

// A valid PNG header that claims width x height pixels with almost no data behind it: a reader that
// trusted it would try to allocate the whole picture.
inline QByteArray pngClaiming(quint32 width, quint32 height)
{
    const QByteArray header =
        bigEndian32(width) + bigEndian32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", QByteArray(8, '\0')) + pngChunk("IEND", QByteArray());
}

#endif

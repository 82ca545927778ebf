#pragma once

#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QVector>

// Writes an animated GIF89a: one global palette shared by all frames, LZW-compressed frames,
// a transparent colour for pixels with little alpha and the looping extension.
// Qt can read GIF but not write it, hence this small encoder.
class GifWriter
{
public:
    // Frames must all have the same size; the delay is rounded to hundredths of a second.
    void addFrame(const QImage &frame, int delayMs);
    // loopCount 0 repeats forever.
    QByteArray encode(int loopCount = 0) const;

private:
    struct Frame
    {
        QImage image;
        int delayMs;
    };

    QVector<QRgb> buildPalette() const;
    QByteArray indexFrame(const QImage &image, const QVector<QRgb> &palette) const;

    QVector<Frame> m_frames;
};

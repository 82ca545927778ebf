#pragma once

#include <QByteArray>
#include <QImage>
#include <QVector>

// Writes an animated GIF89a through giflib: one global palette shared by all frames, a transparent
// colour for pixels with little alpha, and the looping extension. Qt reads GIF but cannot write it.
class GifWriter
{
public:
    // Frames must all have the same size; the delay is rounded to hundredths of a second.
    void addFrame(const QImage &frame, int delayMs);
    // loopCount 0 repeats forever. Empty when there is no frame or giflib fails.
    QByteArray encode(int loopCount = 0) const;

private:
    struct Frame
    {
        QImage image;
        int delayMs;
    };

    QVector<Frame> m_frames;
};

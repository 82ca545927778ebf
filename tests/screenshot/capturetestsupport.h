#ifndef LUMOMATH_CAPTURETESTSUPPORT_H
#define LUMOMATH_CAPTURETESTSUPPORT_H

// Shared by the capture tests: a window that fills the desktop with a known picture, and reading
// back what the X server shows.

#include <QApplication>
#include <QDesktopWidget>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <functional>

namespace CaptureTest {

using Pattern = std::function<QRgb(int x, int y)>;

// Every device pixel of the desktop gets its own colour, so any shift or scaling shows.
inline QRgb UniquePattern(int x, int y)
{
    return qRgb(x & 0xff, y & 0xff, ((x >> 8) & 0x0f) | (((y >> 8) & 0x0f) << 4));
}

// Varied colours that stay at or below 200 per channel, so pure white can only be the size label.
inline QRgb DimPattern(int x, int y)
{
    return qRgb((x * 3 + y) % 200, (y * 3 + x / 2) % 200, ((x / 7) * 5 + (y / 5) * 3) % 200);
}

// A frameless window over the whole desktop showing a pattern computed per device pixel.
class PatternWindow : public QWidget
{
public:
    explicit PatternWindow(const Pattern &pattern)
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        const QRect desktop = QApplication::desktop()->geometry();
        setGeometry(desktop);
        const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        image = QImage(desktop.size() * ratio, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = pattern(x, y);
        }
        image.setDevicePixelRatio(ratio);
    }

    QImage image; // in device pixels

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, image);
    }
};

// What the X server shows over the whole desktop, in device pixels, with ratio 1 for comparing.
inline QImage GrabDesktop()
{
    const QRect desktop = QApplication::desktop()->geometry();
    QImage image = QGuiApplication::primaryScreen()
                       ->grabWindow(QApplication::desktop()->winId(), desktop.x(), desktop.y(),
                                    desktop.width(), desktop.height())
                       .toImage()
                       .convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1.0);
    return image;
}

inline QImage Comparable(const QImage &image)
{
    QImage result = image.convertToFormat(QImage::Format_RGB32);
    result.setDevicePixelRatio(1.0);
    return result;
}

// First pixel where two pictures of equal size differ, or (-1, -1).
inline QPoint FirstDifference(const QImage &a, const QImage &b)
{
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QPoint(x, y);
    return QPoint(-1, -1);
}

} // namespace CaptureTest

#endif

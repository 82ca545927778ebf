#ifndef LUMOMATH_SCREENGRABBER_H
#define LUMOMATH_SCREENGRABBER_H

#include <QImage>
#include <QPixmap>
#include <QRect>

// Where the capture overlay gets its desktop picture from.
class ScreenGrabber
{
public:
    virtual ~ScreenGrabber() = default;
    // The picture of the desktop area `desktop` (logical pixels), at the screen's pixel ratio.
    virtual QPixmap Grab(const QRect &desktop) = 0;
};

// Reads the root window of the X server (or the screen on Windows): the whole virtual desktop.
class RootWindowGrabber : public ScreenGrabber
{
public:
    QPixmap Grab(const QRect &desktop) override;
};

// A picture taken beforehand, for example by the desktop portal on Wayland. It covers the whole
// desktop; its pixel ratio follows from its size against the desktop's.
class PictureGrabber : public ScreenGrabber
{
public:
    explicit PictureGrabber(QImage picture) : picture(std::move(picture)) {}
    QPixmap Grab(const QRect &desktop) override;

private:
    QImage picture;
};

#endif

#include "screenshot/screengrabber.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QScreen>

QPixmap RootWindowGrabber::Grab(const QRect &desktop)
{
    // The desktop widget's window is the root of the whole virtual desktop, so this covers every
    // monitor; the picture comes at the screen's device pixel ratio.
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QPixmap();
    return screen->grabWindow(QApplication::desktop()->winId(), desktop.x(), desktop.y(), desktop.width(),
                              desktop.height());
}

QPixmap PictureGrabber::Grab(const QRect &desktop)
{
    QPixmap pixmap = QPixmap::fromImage(picture);
    if (!pixmap.isNull() && desktop.width() > 0)
        pixmap.setDevicePixelRatio(qreal(pixmap.width()) / desktop.width());
    return pixmap;
}

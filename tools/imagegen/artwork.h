#pragma once

#include <QImage>
#include <QVector>

// The program's icons and pictures, drawn with QPainter. Sizes are the ones the
// resource tree ships; the 200x200 title-strip images are shown at 20x20.
namespace Artwork {

enum class ButtonState
{
    Normal,
    Hover
};

QImage windowClose(ButtonState state);
QImage windowMinimise(ButtonState state);
QImage windowMenu(ButtonState state);
QImage copyIcon();
QImage payIcon();
QImage confirmMark();
QImage cancelMark();
QImage defaultAvatar();
QImage logo(int size);
QVector<QImage> loadingFrames(int count);

} // namespace Artwork

#ifndef LUMOMATH_CAPTUREGEOMETRY_H
#define LUMOMATH_CAPTUREGEOMETRY_H

#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <array>

// Placement arithmetic of the capture overlay: where the zoom handles, the toolbar and the size label
// go for a selection, what a press on a handle starts, and how logical coordinates map to the pixels
// of the grabbed picture. All rectangles are (left, top, width, height) with exclusive far edges.
namespace CaptureGeometry {

enum class Handle
{
    TopLeft,
    Top,
    TopRight,
    Left,
    Right,
    BottomLeft,
    Bottom,
    BottomRight
};

// Where handles overlap (a selection a few pixels wide or high) the first in this order is taken.
constexpr std::array<Handle, 8> kHitTestOrder = {Handle::TopLeft,     Handle::TopRight, Handle::BottomLeft,
                                                 Handle::BottomRight, Handle::Top,      Handle::Bottom,
                                                 Handle::Left,        Handle::Right};

// What a press on a handle starts: the process mode and the corner that stays put.
struct HandleGrip
{
    int mode;
    QPoint fixedPoint;
};

HandleGrip GripFor(Handle handle, QPoint topLeft, QPoint bottomRight);
Qt::CursorShape CursorFor(Handle handle);

// True when p lies strictly inside the rectangle; points on its border do not count.
bool IsStrictlyInside(const QRect &geometry, QPoint p);

// The point of the selection a handle sits on, and the top-left corner that centres a handle there.
QPoint HandlePoint(Handle handle, const QRect &selection);
QPoint HandlePosition(QPoint point, QSize handleSize);

// The toolbar goes under the selection if there is room, else above it, else inside its corner.
QPoint ToolBarPosition(const QRect &selection, QSize toolBarSize, int screenHeight);

// Base line start of the size label: above the frame, or inside it near the top of the screen.
QPoint SizeLabelBaseline(const QRect &selection);

// The pixels of a picture grabbed at the given device pixel ratio that a logical rectangle covers.
QRect ToDevicePixels(const QRect &logical, qreal devicePixelRatio);

// The area whose pixels can differ when the painted selection changes from one rectangle to another:
// the part that enters or leaves the unmasked hole, and a band around both green frames. Empty
// rectangles stand for "no selection painted".
QRegion SelectionRepaintRegion(const QRect &before, const QRect &after);

} // namespace CaptureGeometry

#endif

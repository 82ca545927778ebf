/*
 * Turns a selection rectangle, a handle or a pointer position into placements, using only the
 * arguments, so calls need no set order. On a press the overlay hit-tests its handles, then asks
 * for the drag mode, the fixed corner and the cursor. When the selection changes, it gets the area
 * to repaint and new places for handles and toolbar; painting and cutting map logical rectangles
 * to picture pixels. Far edges are computed as left plus width, because QRect::right() is one
 * less.
 */
#include "screenshot/model/capturegeometry.h"

#include "screenshot/model/processobject.h"

#include <cmath>

namespace CaptureGeometry {

namespace {

// Half the frame's antialiased pen spreads into the neighbouring pixel on each side; two pixels of
// band cover it with room to spare.
constexpr int kFrameBand = 2;

// Distance kept between the selection and the toolbar above or below it.
constexpr int kToolBarGap = 10;

// A ring around the edges: a 100x50 rectangle at (10, 10) gives 104x54 at (8, 8) minus 96x46 at
// (12, 12). At a width or height of 4 or less no inner part remains, so the whole outer rectangle
// is returned.
QRegion FrameBand(const QRect &r)
{
    if (r.isEmpty())
        return QRegion();
    const QRect outer = r.adjusted(-kFrameBand, -kFrameBand, kFrameBand, kFrameBand);
    const QRect inner = r.adjusted(kFrameBand, kFrameBand, -kFrameBand, -kFrameBand);
    return inner.isEmpty() ? QRegion(outer) : QRegion(outer).subtracted(QRegion(inner));
}

} // namespace

HandleGrip GripFor(Handle handle, QPoint topLeft, QPoint bottomRight)
{
    const int left = topLeft.x(), top = topLeft.y(), right = bottomRight.x(), bottom = bottomRight.y();
    switch (handle) {
    case Handle::TopLeft:
        return {ProcessObject::MODE_CORNER, bottomRight};
    case Handle::TopRight:
        return {ProcessObject::MODE_CORNER, QPoint(left, bottom)};
    case Handle::BottomLeft:
        return {ProcessObject::MODE_CORNER, QPoint(right, top)};
    case Handle::BottomRight:
        return {ProcessObject::MODE_CORNER, topLeft};
    // For an edge, the mouse handler joins the pointer's y (or x) with the opposite corner's other
    // coordinate, so the span along that edge is kept.
    case Handle::Top:
        return {ProcessObject::MODE_TOP, bottomRight};
    case Handle::Bottom:
        return {ProcessObject::MODE_BOTTOM, topLeft};
    case Handle::Left:
        return {ProcessObject::MODE_LEFT, bottomRight};
    case Handle::Right:
        return {ProcessObject::MODE_RIGHT, topLeft};
    }
    return {ProcessObject::MODE_IDLE, topLeft};
}

Qt::CursorShape CursorFor(Handle handle)
{
    switch (handle) {
    case Handle::TopLeft:
    case Handle::BottomRight:
        return Qt::SizeFDiagCursor;
    case Handle::TopRight:
    case Handle::BottomLeft:
        return Qt::SizeBDiagCursor;
    case Handle::Top:
    case Handle::Bottom:
        return Qt::SizeVerCursor;
    case Handle::Left:
    case Handle::Right:
        return Qt::SizeHorCursor;
    }
    return Qt::ArrowCursor;
}

bool IsStrictlyInside(const QRect &geometry, QPoint p)
{
    // A handle 9 wide at x = 0 accepts x from 1 to 8.
    return geometry.x() < p.x() && p.x() < geometry.x() + geometry.width() && geometry.y() < p.y() &&
           p.y() < geometry.y() + geometry.height();
}

QPoint HandlePoint(Handle handle, const QRect &selection)
{
    const int x = selection.x(), y = selection.y(), w = selection.width(), h = selection.height();
    switch (handle) {
    case Handle::TopLeft:
        return QPoint(x, y);
    case Handle::Top:
        return QPoint(x + w / 2, y);
    case Handle::TopRight:
        return QPoint(x + w, y);
    case Handle::Left:
        return QPoint(x, y + h / 2);
    case Handle::Right:
        return QPoint(x + w, y + h / 2);
    case Handle::BottomLeft:
        return QPoint(x, y + h);
    case Handle::Bottom:
        return QPoint(x + w / 2, y + h);
    case Handle::BottomRight:
        return QPoint(x + w, y + h);
    }
    return QPoint(x, y);
}

QPoint HandlePosition(QPoint point, QSize handleSize)
{
    // A 9 pixel handle is shifted by 4, so for x = 100 it covers 96 to 104.
    return QPoint(point.x() - (handleSize.width() - 1) / 2, point.y() - (handleSize.height() - 1) / 2);
}

QPoint ToolBarPosition(const QRect &selection, QSize toolBarSize, int screenHeight)
{
    const int x = selection.x(), y = selection.y(), w = selection.width(), h = selection.height();
    const int tw = toolBarSize.width(), th = toolBarSize.height();
    const int below = screenHeight - h - y;
    // Must be tested first: with a 30 high toolbar, a selection from y = 20 to 1060 on a 1080 high
    // screen would otherwise get its toolbar at y = -20. Here it lands at 1020.
    if (below <= th + kToolBarGap && y <= th + kToolBarGap)
        return QPoint(x + w - tw - 5, y + h - th - kToolBarGap);
    if (below > th + kToolBarGap)
        return QPoint(x + w - tw, y + h + kToolBarGap);
    return QPoint(x + w - tw, y - th - kToolBarGap);
}

QPoint SizeLabelBaseline(const QRect &selection)
{
    const int x = selection.x(), y = selection.y();
    return y > 20 ? QPoint(x + 2, y - 7) : QPoint(x + 2, y + 14);
}

QRect ToDevicePixels(const QRect &logical, qreal devicePixelRatio)
{
    if (devicePixelRatio == 1.0)
        return logical;
    // Map the edges, not the size, so neighbouring selections share their boundary pixels.
    const auto map = [devicePixelRatio](int v) { return int(std::lround(v * devicePixelRatio)); };
    // At ratio 1.5, x = 1 with width 1 maps to pixels 2 up to 3, and its neighbour starts at 3; a
    // rounded width of 2 would overlap it.
    const int left = map(logical.x());
    const int top = map(logical.y());
    return QRect(left, top, map(logical.x() + logical.width()) - left,
                 map(logical.y() + logical.height()) - top);
}

QRegion SelectionRepaintRegion(const QRect &before, const QRect &after)
{
    // Pixels inside both rectangles stay unmasked and drop out: moving a 100 wide selection from x
    // = 0 to 10 leaves the strips 0 to 9 and 100 to 109.
    QRegion region = QRegion(before.isEmpty() ? QRect() : before).xored(after.isEmpty() ? QRect() : after);
    // The frames need their own bands, since the pen also marks pixels outside those strips, such
    // as column 110 in that move.
    region += FrameBand(before);
    region += FrameBand(after);
    return region;
}

} // namespace CaptureGeometry

#include "screenshot/model/processobject.h"

#include <algorithm>

namespace {

// Keeps a moved edge inside [0, limit - extent]; the test against 0 comes first, so a span wider
// than the area ends up at 0 only when it was pushed below 0.
int ClampStart(int start, int extent, int limit)
{
    if (start < 0)
        return 0;
    if (start + extent > limit)
        return limit - extent;
    return start;
}

} // namespace

ProcessObject::ProcessObject(QObject *parent) : QObject(parent) {}

void ProcessObject::SetScreenSize(QSize size)
{
    screenWidth = size.width();
    screenHeight = size.height();
}

void ProcessObject::Normalise()
{
    const QPoint a = topLeft;
    const QPoint b = bottomRight;
    topLeft = QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y()));
    bottomRight = QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()));
}

void ProcessObject::SetMovingPoint(QPoint p)
{
    topLeft = fixedPoint;
    bottomRight = p;
    Normalise();
}

void ProcessObject::MoveBy(QPoint offset)
{
    const int w = GetWidth();
    const int h = GetHeight();
    const int left = ClampStart(topLeft.x() + offset.x(), w, screenWidth);
    const int top = ClampStart(topLeft.y() + offset.y(), h, screenHeight);
    topLeft = QPoint(left, top);
    bottomRight = QPoint(left + w, top + h);
    fixedPoint = topLeft;
}

void ProcessObject::SetRect(int x, int y, int w, int h)
{
    // Minimum first, then maximum: when the limits cross, the maximum wins.
    const int width = std::min(std::max(w, minWidth), maxWidth);
    const int height = std::min(std::max(h, minHeight), maxHeight);
    topLeft = QPoint(x, y);
    bottomRight = QPoint(x + width, y + height);
    Normalise();
}

bool ProcessObject::Contains(QPoint p) const
{
    return topLeft.x() < p.x() && p.x() < bottomRight.x() && topLeft.y() < p.y() && p.y() < bottomRight.y();
}

#ifndef LUMOMATH_PROCESSOBJECT_H
#define LUMOMATH_PROCESSOBJECT_H

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

// The rectangle selected on the capture overlay, the corner that stays put during a drag, the limits
// the rectangle obeys and the mouse operation in progress. The selection covers the pixels from
// topLeft up to but not including bottomRight; a fixed point of (-1, -1) means "no selection".
class ProcessObject : public QObject
{
    Q_OBJECT

public:
    enum Mode
    {
        MODE_IDLE = 0,
        MODE_MOVE = 1,
        MODE_CORNER = 2,
        MODE_TOP = 3,
        MODE_BOTTOM = 4,
        MODE_LEFT = 5,
        MODE_RIGHT = 6,
    };

    explicit ProcessObject(QObject *parent = nullptr);

    QPoint GetTopLeft() const { return topLeft; }
    QPoint GetBottomRight() const { return bottomRight; }
    int GetLeft() const { return topLeft.x(); }
    int GetTop() const { return topLeft.y(); }
    int GetWidth() const { return bottomRight.x() - topLeft.x(); }
    int GetHeight() const { return bottomRight.y() - topLeft.y(); }
    int GetScreenWidth() const { return screenWidth; }
    int GetScreenHeight() const { return screenHeight; }
    QPoint GetFixedPoint() const { return fixedPoint; }
    int GetMode() const { return mode; }
    // The selection as (left, top, width, height), the rectangle it is cut at.
    QRect GetRect() const { return QRect(GetLeft(), GetTop(), GetWidth(), GetHeight()); }

    void SetFixedPoint(QPoint point) { fixedPoint = point; }
    void SetMode(int value) { mode = value; }
    void SetMinWidth(int value) { minWidth = value; }
    void SetMinHeight(int value) { minHeight = value; }
    void SetMaxWidth(int value) { maxWidth = value; }
    void SetMaxHeight(int value) { maxHeight = value; }
    void SetScreenSize(QSize size);

    void SetMovingPoint(QPoint p);
    void MoveBy(QPoint offset);
    void SetRect(int x, int y, int w, int h);
    bool Contains(QPoint p) const;

private:
    void Normalise();

    QPoint topLeft{-1, -1};
    QPoint bottomRight{-1, -1};
    QPoint fixedPoint{-1, -1};
    int minWidth = 100;
    int minHeight = 100;
    int maxWidth = 9999;
    int maxHeight = 9999;
    int screenWidth = 9999;
    int screenHeight = 9999;
    int mode = MODE_IDLE;
};

#endif

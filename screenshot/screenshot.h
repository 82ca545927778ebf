#ifndef LUMOMATH_SCREENSHOT_H
#define LUMOMATH_SCREENSHOT_H

#include "screenshot/imagetoolbase.h"
#include "screenshot/model/capturegeometry.h"
#include "screenshot/screengrabber.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRect>

#include <memory>

// The full-screen capture overlay: freezes the desktop picture, lets the user drag a rectangle and
// adjust it with eight zoom handles, and on confirm puts exactly the selected pixels on the clipboard
// and hands them to the owner window through sendData.
//
// A mouse move repaints only what it changes: the background with its mask is composed once per grab,
// and each change of the selection invalidates the strip that enters or leaves the unmasked hole,
// a band around the old and new frames and the old and new size labels.
class QPainter;

class ScreenShot : public ImageToolBase
{
    Q_OBJECT

public:
    explicit ScreenShot(QWidget *parent = nullptr);

    // The window that receives the picture and is restored afterwards; shared by all overlays.
    static void SetOwnerWindow(QWidget *owner);
    // Where the desktop picture comes from; the X server's root window unless set before show().
    void SetGrabber(std::unique_ptr<ScreenGrabber> source);

signals:
    void sendData(QPixmap picture);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void InitUi() override;
    void InitWindow() override;

private slots:
    void OnToolClicked(STATE state);

private:
    using Handle = CaptureGeometry::Handle;

    QWidget *NewZoomHandle();
    QWidget *ZoomHandle(Handle handle) const;
    bool HandleAt(QPoint p, Handle *handle) const;
    bool HasSelection() const;
    void PlaceZoomHandles(int x, int y, int w, int h);
    void SetZoomHandlesVisible(bool visible);
    void PlaceToolBar();
    void SelectionChanged();
    void SetOverlayCursor(Qt::CursorShape shape);
    QString SizeLabelText(const QRect &selection) const;
    QRect SizeLabelRect(const QRect &selection) const;
    const QPixmap &MaskedBackground();
    void DrawFrame(QPainter &painter, const QRect &selection);
    QPixmap SelectedPicture() const;
    void FinishAndRelease();

    QWidget *zoomTop = nullptr;
    QWidget *zoomBottom = nullptr;
    QWidget *zoomLeft = nullptr;
    QWidget *zoomRight = nullptr;
    QWidget *zoomTopLeft = nullptr;
    QWidget *zoomTopRight = nullptr;
    QWidget *zoomBottomLeft = nullptr;
    QWidget *zoomBottomRight = nullptr;

    static QPointer<QWidget> ownerWindow;
    std::unique_ptr<ScreenGrabber> grabber = std::make_unique<RootWindowGrabber>();

    // The background with the mask laid over it, built on first paint after a grab.
    QPixmap maskedPixmap;
    QColor maskedPixmapColor;
    // The green frame as last painted, and its picture once the size holds still.
    QSize frameSize;
    QImage frameImage;
    // The selection and size label as the screen currently shows them (empty: none shown).
    QRect paintedSelection;
    QRect paintedLabel;

    friend class ScreenShotProbe; // tests reach private state through this
};

#endif

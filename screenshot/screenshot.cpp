#include "screenshot/screenshot.h"

#include "screenshot/buttontool.h"
#include "screenshot/model/processobject.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopWidget>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

using CaptureGeometry::Handle;

namespace {

const char *const kOverlayStyle =
    "ImageToolBase[State=\"OpenLight\"]{qproperty-MaskLayerColor:rgba(0,0,0,25%);background-color:rgba(0,0,0,"
    "1%)}"
    "ScreenShot{background-color:rgba(0,0,0,1%)}"
    "QWidget#Zoom{border:none;background-color:#32cd32;min-width:9x;max-width:9px;min-height:9px;max-height:"
    "9px;"
    "width:9px;height:9px}"
    "QWidget#Zoom:hover{border:none;background-color:green;min-width:9x;max-width:9px;min-height:9px;"
    "max-height:9px;width:9px;height:9px}";

// Antialiased text spreads a little beyond the font's ink bounds.
constexpr int kLabelMargin = 3;

// Room around the frame picture for the half of the pen that falls outside the rectangle.
constexpr int kFrameMargin = 2;

} // namespace

QPointer<QWidget> ScreenShot::ownerWindow;

ScreenShot::ScreenShot(QWidget *parent) : ImageToolBase(parent)
{
    InitUi();
    InitWindow();
}

void ScreenShot::SetOwnerWindow(QWidget *owner)
{
    ownerWindow = owner;
}

void ScreenShot::SetGrabber(std::unique_ptr<ScreenGrabber> source)
{
    grabber = std::move(source);
}

void ScreenShot::InitUi()
{
    // Without a window manager a full-screen request keeps the old size, so cover the whole desktop
    // (every monitor) first. The window is only marked full screen here, not mapped: InitWindow's
    // flag change would unmap it at once, and a window manager that sees a map, an unmap and a map
    // in quick succession may leave the overlay unmapped for good. The creator's show() maps it once.
    setGeometry(QApplication::desktop()->geometry());
    setWindowState(windowState() | Qt::WindowFullScreen);

    toolBar = new ButtonTool(this);
    toolBar->AddButtons({QStringLiteral("OKButton"), QStringLiteral("CloseButton")});
    toolBar->adjustSize();
    toolBar->hide();

    zoomTopLeft = NewZoomHandle();
    zoomTop = NewZoomHandle();
    zoomTopRight = NewZoomHandle();
    zoomLeft = NewZoomHandle();
    zoomRight = NewZoomHandle();
    zoomBottomLeft = NewZoomHandle();
    zoomBottomRight = NewZoomHandle();
    zoomBottom = NewZoomHandle();
}

void ScreenShot::InitWindow()
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(Qt::transparent));
    setPalette(pal);
    setWindowOpacity(1.0);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(kOverlayStyle));

    lampOn = false;
    SetState(QStringLiteral("OpenLight"));
    toolBar->SetLampTip(lampOn);
    connect(toolBar, &ButtonTool::clicked, this, &ScreenShot::OnToolClicked);

    // Handles take their 9x9 size from the style sheet; they must have it before they are placed.
    for (Handle handle : CaptureGeometry::kHitTestOrder)
        ZoomHandle(handle)->ensurePolished();

    process = new ProcessObject();
    const QSize desktop = QApplication::desktop()->size();
    process->SetScreenSize(desktop);
    process->SetMaxWidth(desktop.width());
    process->SetMaxHeight(desktop.height());
    process->SetMinWidth(0);
    process->SetMinHeight(0);

    sourcePixmap = QPixmap();
    grabPending = true;
}

QWidget *ScreenShot::NewZoomHandle()
{
    auto *handle = new QWidget(this);
    handle->setObjectName(QStringLiteral("Zoom"));
    return handle;
}

QWidget *ScreenShot::ZoomHandle(Handle handle) const
{
    switch (handle) {
    case Handle::TopLeft:
        return zoomTopLeft;
    case Handle::Top:
        return zoomTop;
    case Handle::TopRight:
        return zoomTopRight;
    case Handle::Left:
        return zoomLeft;
    case Handle::Right:
        return zoomRight;
    case Handle::BottomLeft:
        return zoomBottomLeft;
    case Handle::Bottom:
        return zoomBottom;
    case Handle::BottomRight:
        return zoomBottomRight;
    }
    return nullptr;
}

// Hidden handles still count: they take presses at their last geometry.
bool ScreenShot::HandleAt(QPoint p, Handle *handle) const
{
    for (Handle candidate : CaptureGeometry::kHitTestOrder) {
        if (CaptureGeometry::IsStrictlyInside(ZoomHandle(candidate)->geometry(), p)) {
            *handle = candidate;
            return true;
        }
    }
    return false;
}

bool ScreenShot::HasSelection() const
{
    return process->GetFixedPoint() != QPoint(-1, -1);
}

void ScreenShot::showEvent(QShowEvent *event)
{
    ImageToolBase::showEvent(event);
    if (!grabPending)
        return;
    const QRect desktop = QApplication::desktop()->geometry();
    sourcePixmap =
        grabber->Grab(QRect(desktop.x(), desktop.y(), process->GetScreenWidth(), process->GetScreenHeight()));
    backgroundPixmap = sourcePixmap; // never painted on, so sharing the data is as good as a copy
    maskedPixmap = QPixmap();
    paintedSelection = QRect();
    paintedLabel = QRect();
    update();
    toolBar->hide();
    SetZoomHandlesVisible(false);
    SelectionChanged();
}

void ScreenShot::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = event->pos();
    Handle handle;
    if (HandleAt(p, &handle)) {
        const CaptureGeometry::HandleGrip grip =
            CaptureGeometry::GripFor(handle, process->GetTopLeft(), process->GetBottomRight());
        process->SetMode(grip.mode);
        process->SetFixedPoint(grip.fixedPoint);
        toolBar->hide();
        SetOverlayCursor(CaptureGeometry::CursorFor(handle));
        return;
    }
    if (event->button() == Qt::LeftButton) {
        lastPos = p;
        if (!HasSelection()) {
            process->SetMode(ProcessObject::MODE_CORNER);
            process->SetFixedPoint(p);
            toolBar->hide();
        } else if (process->Contains(p)) {
            process->SetMode(ProcessObject::MODE_MOVE);
            toolBar->hide();
            SetOverlayCursor(Qt::SizeAllCursor);
        }
    } else if (event->button() == Qt::RightButton) {
        if (!HasSelection()) {
            close();
            emit clicked(STATE_CUT);
        } else {
            toolBar->hide();
            process->SetFixedPoint(QPoint(-1, -1));
            process->SetRect(-1, -1, 0, 0);
            SetZoomHandlesVisible(false);
            SelectionChanged();
        }
    }
}

void ScreenShot::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->pos();
    const int mode = process->GetMode();
    Handle handle;
    if (mode != ProcessObject::MODE_MOVE && HandleAt(p, &handle))
        SetOverlayCursor(CaptureGeometry::CursorFor(handle));

    const QPoint topLeft = process->GetTopLeft();
    const QPoint bottomRight = process->GetBottomRight();
    switch (mode) {
    case ProcessObject::MODE_MOVE:
        process->MoveBy(p - lastPos);
        break;
    case ProcessObject::MODE_CORNER:
        process->SetMovingPoint(p);
        break;
    case ProcessObject::MODE_TOP:
        process->SetMovingPoint(QPoint(topLeft.x(), p.y()));
        break;
    case ProcessObject::MODE_BOTTOM:
        process->SetMovingPoint(QPoint(bottomRight.x(), p.y()));
        break;
    case ProcessObject::MODE_LEFT:
        process->SetMovingPoint(QPoint(p.x(), topLeft.y()));
        break;
    case ProcessObject::MODE_RIGHT:
        process->SetMovingPoint(QPoint(p.x(), bottomRight.y()));
        break;
    default:
        // An idle overlay always shows the arrow, also over a handle.
        SetOverlayCursor(Qt::ArrowCursor);
        break;
    }
    lastPos = p;
    SelectionChanged();
}

void ScreenShot::mouseReleaseEvent(QMouseEvent *)
{
    const int mode = process->GetMode();
    if (mode >= ProcessObject::MODE_MOVE && mode <= ProcessObject::MODE_RIGHT) {
        if (!paintedSelection.isEmpty())
            PlaceToolBar();
        toolBar->show();
    }
    process->SetMode(ProcessObject::MODE_IDLE);
    SetOverlayCursor(Qt::ArrowCursor);
}

void ScreenShot::SetOverlayCursor(Qt::CursorShape shape)
{
    if (!testAttribute(Qt::WA_SetCursor) || cursor().shape() != shape)
        setCursor(shape);
}

void ScreenShot::PlaceZoomHandles(int x, int y, int w, int h)
{
    const QRect selection(x, y, w, h);
    for (Handle handle : CaptureGeometry::kHitTestOrder) {
        QWidget *zoom = ZoomHandle(handle);
        zoom->move(
            CaptureGeometry::HandlePosition(CaptureGeometry::HandlePoint(handle, selection), zoom->size()));
    }
}

void ScreenShot::SetZoomHandlesVisible(bool visible)
{
    for (Handle handle : CaptureGeometry::kHitTestOrder)
        ZoomHandle(handle)->setVisible(visible);
}

void ScreenShot::PlaceToolBar()
{
    toolBar->move(
        CaptureGeometry::ToolBarPosition(paintedSelection, toolBar->size(), process->GetScreenHeight()));
}

// Brings the screen in line with the model: repaints what differs between the painted selection and
// the current one, and moves the handles and the toolbar along with a visible selection. A selection
// of zero width or height is not painted, and leaves handles and toolbar where they were.
void ScreenShot::SelectionChanged()
{
    const QRect selection = process->GetRect();
    const bool visible = selection.width() > 0 && selection.height() > 0;
    const QRect painted = visible ? selection : QRect();
    if (painted != paintedSelection) {
        const QRect label = visible ? SizeLabelRect(painted) : QRect();
        QRegion dirty = CaptureGeometry::SelectionRepaintRegion(paintedSelection, painted);
        dirty += paintedLabel;
        dirty += label;
        update(dirty);
        paintedSelection = painted;
        paintedLabel = label;
    }
    if (visible) {
        PlaceZoomHandles(selection.x(), selection.y(), selection.width(), selection.height());
        SetZoomHandlesVisible(true);
        PlaceToolBar();
    }
}

QString ScreenShot::SizeLabelText(const QRect &selection) const
{
    return tr("( %1 , %2 ) - ( %3 x %4 )")
        .arg(selection.x())
        .arg(selection.y())
        .arg(selection.width())
        .arg(selection.height());
}

// The font's bounding rectangle can end short of the last glyph's ink; the advance covers it.
QRect ScreenShot::SizeLabelRect(const QRect &selection) const
{
    const QString text = SizeLabelText(selection);
    const QFontMetrics metrics(font());
    const QRect line(0, -metrics.ascent(), metrics.horizontalAdvance(text), metrics.height());
    return metrics.boundingRect(text)
        .united(line)
        .translated(CaptureGeometry::SizeLabelBaseline(selection))
        .adjusted(-kLabelMargin, -kLabelMargin, kLabelMargin, kLabelMargin);
}

// Composed exactly as a full paint would lay the mask over the background, in the grabbed picture's
// own pixels, so a partial repaint shows the same values.
const QPixmap &ScreenShot::MaskedBackground()
{
    if (!maskedPixmap.isNull() && maskedPixmapColor == maskLayerColor)
        return maskedPixmap;
    const qreal dpr = backgroundPixmap.isNull() ? devicePixelRatioF() : backgroundPixmap.devicePixelRatio();
    QImage composed;
    if (backgroundPixmap.isNull()) {
        composed = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        composed.fill(Qt::transparent);
    } else {
        composed = backgroundPixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    composed.setDevicePixelRatio(1.0);
    // A solid fill blends to the same values as laying a full-screen picture of the colour over it.
    QPainter painter(&composed);
    painter.fillRect(composed.rect(), maskLayerColor);
    painter.end();
    composed.setDevicePixelRatio(dpr);
    maskedPixmap = QPixmap::fromImage(std::move(composed));
    maskedPixmapColor = maskLayerColor;
    return maskedPixmap;
}

// The green frame. While a selection keeps its size (it is being moved, or something else is
// repainted) the frame is drawn once onto a transparent picture with room for the antialiased edges,
// and that picture is laid over the screen: the same pixels as stroking the rectangle there, at a
// fraction of the cost when only a strip of it is repainted. A changing size is stroked directly.
void ScreenShot::DrawFrame(QPainter &painter, const QRect &selection)
{
    const bool sameSize = selection.size() == frameSize;
    frameSize = selection.size();
    if (!sameSize) {
        frameImage = QImage();
        painter.setPen(QPen(Qt::green, 1));
        painter.drawRect(selection.x(), selection.y(), selection.width(), selection.height());
        return;
    }
    if (frameImage.isNull()) {
        const qreal dpr = devicePixelRatioF();
        frameImage = QImage((frameSize + QSize(2 * kFrameMargin, 2 * kFrameMargin)) * dpr,
                            QImage::Format_ARGB32_Premultiplied);
        frameImage.setDevicePixelRatio(dpr);
        frameImage.fill(Qt::transparent);
        QPainter framePainter(&frameImage);
        framePainter.setRenderHint(QPainter::Antialiasing);
        framePainter.setPen(QPen(Qt::green, 1));
        framePainter.drawRect(kFrameMargin, kFrameMargin, frameSize.width(), frameSize.height());
    }
    painter.drawImage(selection.topLeft() - QPoint(kFrameMargin, kFrameMargin), frameImage);
}

void ScreenShot::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QPixmap &masked = MaskedBackground();
    const qreal maskedRatio = masked.devicePixelRatio();
    const qreal sourceRatio = sourcePixmap.devicePixelRatio();
    for (const QRect &part : event->region()) {
        painter.drawPixmap(part.topLeft(), masked, CaptureGeometry::ToDevicePixels(part, maskedRatio));
        const QRect hole = part & paintedSelection;
        if (!hole.isEmpty() && !sourcePixmap.isNull())
            painter.drawPixmap(hole.topLeft(), sourcePixmap,
                               CaptureGeometry::ToDevicePixels(hole, sourceRatio));
    }
    if (paintedSelection.isEmpty())
        return;

    const QRect &s = paintedSelection;
    DrawFrame(painter, s);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawText(CaptureGeometry::SizeLabelBaseline(s), SizeLabelText(s));
}

// The selection cut from the grabbed picture in its own pixels, so on a screen with a device pixel
// ratio other than 1 the result is the selected region at full resolution. An empty selection yields
// the whole picture (a plain click and confirm delivers the full desktop).
QPixmap ScreenShot::SelectedPicture() const
{
    return sourcePixmap.copy(
        CaptureGeometry::ToDevicePixels(process->GetRect(), sourcePixmap.devicePixelRatio()));
}

void ScreenShot::OnToolClicked(STATE state)
{
    if (state == STATE_OK) {
        const QPixmap picture = SelectedPicture();
        QGuiApplication::clipboard()->setImage(picture.toImage(), QClipboard::Clipboard);
        if (ownerWindow)
            emit sendData(picture);
        close();
        emit clicked(STATE_CUT);
        if (ownerWindow) {
            ownerWindow->setWindowFlags(ownerWindow->windowFlags() & ~Qt::WindowStaysOnTopHint);
            ownerWindow->showNormal();
        }
        FinishAndRelease();
    } else if (state == STATE_CLOSE) {
        emit clicked(STATE_CUT);
        if (ownerWindow)
            ownerWindow->showNormal();
        FinishAndRelease();
    }
}

void ScreenShot::FinishAndRelease()
{
    close();
    destroy(true, true);
}

/*
 * Prepares the see-through, frameless widget the capture overlay is built on, and passes state and
 * mask colour changes on to styling and repainting.
 */
#include "screenshot/imagetoolbase.h"

#include "screenshot/model/processobject.h"

#include <QApplication>
#include <QPalette>
#include <QVariant>

ImageToolBase::ImageToolBase(QWidget *parent) : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(Qt::transparent));
    setPalette(pal);
    setWindowOpacity(1.0);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_StyledBackground);
}

ImageToolBase::~ImageToolBase()
{
    // The subclass creates this object without a parent, so no QObject tree frees it; deleting a
    // null pointer does nothing.
    delete process;
}

void ImageToolBase::SetState(const QString &state)
{
    setProperty("State", state);
    // Re-applying the style makes the style sheet evaluate its [State=...] selectors again.
    setStyle(QApplication::style());
}

void ImageToolBase::SetMaskLayerColor(QColor color)
{
    // An unchanged colour queues no repaint.
    if (color == maskLayerColor)
        return;
    maskLayerColor = color;
    update();
}

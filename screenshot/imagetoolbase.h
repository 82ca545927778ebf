#ifndef LUMOMATH_IMAGETOOLBASE_H
#define LUMOMATH_IMAGETOOLBASE_H

#include "screenshot/model/capturestate.h"

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

class ButtonTool;
class ProcessObject;

// Base of the capture overlay: a frameless, translucent window holding the toolbar, the selection
// model, the grabbed pictures and the mask colour, which the style sheet sets through the
// MaskLayerColor property while the "State" property is "OpenLight".
class ImageToolBase : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor MaskLayerColor READ GetMaskLayerColor WRITE SetMaskLayerColor)

public:
    explicit ImageToolBase(QWidget *parent = nullptr);
    ~ImageToolBase() override;

    void SetState(const QString &state);
    QColor GetMaskLayerColor() const { return maskLayerColor; }

signals:
    void clicked(STATE state);

public slots:
    void SetMaskLayerColor(QColor color);

protected:
    virtual void InitUi() = 0;
    virtual void InitWindow() = 0;

    ButtonTool *toolBar = nullptr;
    ProcessObject *process = nullptr;
    QPixmap sourcePixmap;
    QPixmap backgroundPixmap;
    QPoint lastPos{-1, -1};
    bool lampOn = true;
    bool grabPending = false;
    QColor maskLayerColor;
};

#endif

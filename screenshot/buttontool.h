#ifndef LUMOMATH_BUTTONTOOL_H
#define LUMOMATH_BUTTONTOOL_H

#include "screenshot/model/capturestate.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

// The small toolbar beside a capture selection: one push button per object name, reported as a
// STATE code when clicked. It knows "CutButton", "LampButton", "OKButton" and "CloseButton".
class ButtonTool : public QWidget
{
    Q_OBJECT

public:
    explicit ButtonTool(QWidget *parent = nullptr);

    void AddButtons(const QStringList &names);
    void SetLampTip(bool lampOn);

signals:
    void clicked(STATE state);

private slots:
    void OnButtonClicked();

private:
    QVBoxLayout *mainLayout = nullptr;
    QWidget *rootWidget = nullptr;
    QHBoxLayout *buttonLayout = nullptr;
    QList<QPushButton *> buttons;
    QStringList buttonNames;
};

#endif

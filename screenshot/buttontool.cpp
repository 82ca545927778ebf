/*
 * Builds a frameless toolbar whose buttons are told apart by object name alone. The name given to
 * AddButtons() selects the button's picture in the style sheet, its tooltip, and the STATE code
 * that OnButtonClicked() emits. A new kind of button therefore needs its name handled in each of
 * these places.
 */
#include "screenshot/buttontool.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// These strings must match the names callers pass to AddButtons(), and the #OKButton and
// #CloseButton selectors in the style sheet repeat two of them literally.
const char *const kCutButton = "CutButton";
const char *const kLampButton = "LampButton";
const char *const kOkButton = "OKButton";
const char *const kCloseButton = "CloseButton";

const char *const kToolBarStyle =
    "QPushButton{background-color:#ffffff;border:none;border-radius:4px}"
    "QPushButton#OKButton{image:url(:/LumoMathQss/res/image/ok.png);width:24px;height:24px;margin-right:5px}"
    "QPushButton#OKButton:hover{image:url(:/LumoMathQss/res/image/ok.png);width:24px;height:24px}"
    "QPushButton#OKButton:pressed{image:url(:/LumoMathQss/res/image/ok.png);width:24px;height:24px}"
    "QPushButton#OKButton:checked{image:url(:/LumoMathQss/res/image/ok.png);width:24px;height:24px}"
    "QPushButton#CloseButton{image:url(:/LumoMathQss/res/image/close.png);width:24px;height:24px}"
    "QPushButton#CloseButton:hover{image:url(:/LumoMathQss/res/image/close.png);width:24px;height:24px}"
    "QPushButton#CloseButton:pressed{image:url(:/LumoMathQss/res/image/close.png);width:24px;height:24px}"
    "QPushButton#CloseButton:checked{image:url(:/LumoMathQss/res/image/close.png);width:24px;height:24px}";

} // namespace

ButtonTool::ButtonTool(QWidget *parent) : QWidget(parent)
{
    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    rootWidget = new QWidget(this);
    rootWidget->setObjectName(QStringLiteral("RootWidget"));
    buttonLayout = new QHBoxLayout(rootWidget);
    buttonLayout->setContentsMargins(2, 2, 2, 2);
    buttonLayout->setSpacing(0);
    mainLayout->addWidget(rootWidget);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Set on the toolbar itself, so it also reaches the buttons that AddButtons() creates later.
    setStyleSheet(QString::fromLatin1(kToolBarStyle));
}

void ButtonTool::AddButtons(const QStringList &names)
{
    buttonNames = names;
    for (const QString &name : names) {
        // The parent rootWidget owns the button and deletes it; the buttons list merely refers to
        // it.
        auto *button = new QPushButton(rootWidget);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, &ButtonTool::OnButtonClicked);
        buttons.append(button);
        buttonLayout->addWidget(button);
    }
    // Goes over the buttons of earlier calls too, which just get the same tooltip again. The lamp
    // button is left out because its tip depends on the lamp's state and comes from SetLampTip().
    // A name not known here gets no tooltip.
    for (QPushButton *button : qAsConst(buttons)) {
        const QString name = button->objectName();
        if (name == QLatin1String(kCutButton))
            button->setToolTip(tr("cut"));
        else if (name == QLatin1String(kOkButton))
            button->setToolTip(tr("确定截图"));
        else if (name == QLatin1String(kCloseButton))
            button->setToolTip(tr("取消截图"));
    }
}

void ButtonTool::SetLampTip(bool lampOn)
{
    // Without a lamp button this does nothing, and the tip is not remembered, so call it after
    // AddButtons().
    for (QPushButton *button : qAsConst(buttons)) {
        if (button->objectName() == QLatin1String(kLampButton))
            button->setToolTip(lampOn ? tr("CloseLamp") : tr("OpenLamp"));
    }
}

void ButtonTool::OnButtonClicked()
{
    // All buttons share this slot, so the sender tells which one was clicked; it is null when the
    // slot is called directly rather than by a signal. An unknown name emits nothing.
    const QObject *button = sender();
    if (!button)
        return;
    const QString name = button->objectName();
    if (name == QLatin1String(kCutButton))
        emit clicked(STATE_CUT);
    else if (name == QLatin1String(kLampButton))
        emit clicked(STATE_LAMP);
    else if (name == QLatin1String(kOkButton))
        emit clicked(STATE_OK);
    else if (name == QLatin1String(kCloseButton))
        emit clicked(STATE_CLOSE);
}

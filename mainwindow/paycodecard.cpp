/*
 * Shows the payment code over the whole window when the attached client delivers one. It reports
 * through signals what happens to the card and leaves the payment itself to its listeners: closing
 * hides the card, while claiming to have paid leaves it open.
 */
#include "mainwindow/paycodecard.h"
#include "ui_paycodecard.h"

#include "client/serviceclient.h"

namespace {

constexpr int kPayCodeSide = 160;

} // namespace

PayCodeCard::PayCodeCard(QWidget *parent) : QFrame(parent), ui(new Ui::PayCodeCard)
{
    ui->setupUi(this);
}

PayCodeCard::~PayCodeCard() = default;

void PayCodeCard::attach(ServiceClient *client)
{
    connect(client, &ServiceClient::payCodeArrived, this, &PayCodeCard::showCode);
}

void PayCodeCard::showCode(const QImage &code)
{
    ui->payCodeLabel->setPixmap(QPixmap::fromImage(code));
    ui->payCodeLabel->setScaledContents(true);

    // The card is centred in the window, and the veil covers all of it.
    const int w = window()->width();
    const int h = window()->height();
    // In a 900 by 700 window the code lands at (375, 270), the card around it at (345, 230) and
    // the OK button at (370, 435).
    ui->payCodeLabel->setGeometry((w - kPayCodeSide) / 2 + 5, (h - kPayCodeSide) / 2, kPayCodeSide,
                                  kPayCodeSide);
    const QPoint codePos = ui->payCodeLabel->pos();
    ui->payCodeWin->setGeometry(codePos.x() - 30, codePos.y() - 40, 220, 250);
    const QPoint card = ui->payCodeWin->pos();
    ui->payOkBtn->setGeometry(card.x() + 25, card.y() + 205, ui->payOkBtn->width(), ui->payOkBtn->height());
    ui->payCloseBtn->setGeometry(ui->payOkBtn->x() + ui->payOkBtn->width() + 10, ui->payOkBtn->y(),
                                 ui->payCloseBtn->width(), ui->payCloseBtn->height());
    setGeometry(0, 0, w, h);

    // Directly connected listeners run before the card becomes visible.
    emit codeShown();
    show();
    ui->payCodeWin->show();
    ui->payCodeLabel->show();
    ui->payOkBtn->show();
    ui->payCloseBtn->show();
}

void PayCodeCard::on_payCloseBtn_clicked()
{
    hide();
    emit closed();
}

void PayCodeCard::on_payOkBtn_clicked()
{
    emit paidClaimed();
}

#include "mainwindow.h"
#include "paymentwatch.h"
#include "payoptions.h"
#include "remoteimage.h"
#include "serviceaction.h"
#include "servicerequest.h"
#include "ui_mainwindow.h"

#include <QDateTime>
#include <QListWidgetItem>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

const char *const kPayIcon = ":/LumoMathQss/res/image/ex_pay.png";
const char *const kOptionTextColour = "#f5a623";
const QSize kOptionSize(120, 80);
constexpr int kPayCodeSide = 160;
// While the payment code is shown the credit is asked for this often, so that a payment made on the
// phone shows without a click; a few requests a minute cost the service nothing.
constexpr int kPaymentPollMs = 3000;

qint32 secondsNow()
{
    return qint32(QDateTime::currentSecsSinceEpoch());
}

} // namespace

void MainWindow::on_btnPay_clicked()
{
    setBtnsBackGround(ui->btnPay);
    if (!signedIn) {
        showNotSignedInNotice();
        return;
    }
    ui->payPanel->show();
    ui->loginPanel->hide();
    ui->mathPanel->hide();
    ui->payPanel->setGeometry(150, 90, 600, 600);
    ui->payBox->setGeometry(5, 40, 610, 110);
    ui->payTip->setGeometry(5, 110, 600, 100);
    // The panel keeps its previous content until the answer comes.
    httpRequestPost(ServiceAction::Pay, PayOptions::listRequest(secondsNow()));
}

void MainWindow::payReply(const QJsonObject &reply, bool success)
{
    if (!PayOptions::isPriceList(reply, success))
        return;
    switch (paymentWatch ? paymentWatch->take(PayOptions::read(reply).fee) : PaymentWatch::Outcome::Nothing) {
    case PaymentWatch::Outcome::Arrived:
        ui->payCodeImageFrame->hide(); // the panel below shows the new credit
        break;
    case PaymentWatch::Outcome::NotYet:
        showNotice(tr("尚未收到付款。请完成支付后稍候，或再点“我已完成支付”。"));
        return;
    case PaymentWatch::Outcome::Nothing:
        if (paymentWatch && paymentWatch->isWatching())
            return; // the list under the code stays as it is
        break;
    }
    createPayItems(reply);
}

void MainWindow::createPayItems(QJsonObject json)
{
    ui->payBox->clear();
    const PayOptions list = PayOptions::read(json);
    if (!list.hasData)
        return;

    ui->payBox->setViewMode(QListView::IconMode);
    ui->payBox->setIconSize(QSize(30, 30));
    ui->payBox->setSpacing(22);
    ui->payBox->setResizeMode(QListView::Adjust);
    ui->payBox->setMovement(QListView::Static);
    const QIcon icon{QString::fromLatin1(kPayIcon)};
    for (const PayOptions::Option &option : list.options) {
        auto *item = new QListWidgetItem(icon, option.text);
        item->setSizeHint(kOptionSize);
        item->setForeground(QColor(QLatin1String(kOptionTextColour)));
        item->setData(Qt::UserRole, QString::number(option.fee));
        ui->payBox->addItem(item);
    }

    // Texts from the service are shown as they stand, never read as markup.
    ui->payTip->setTextFormat(Qt::PlainText);
    ui->payTip->setText(list.tip);
    const bool tall = list.options.size() >= PayOptions::kTallListFrom;
    ui->payBox->setGeometry(5, 40, 610, tall ? 230 : 130);
    ui->payTip->setGeometry(30, tall ? 260 : 150, 600, 100);
    ui->payFee->setGeometry(30, 10, 600, 40);
    ui->payFee->setTextFormat(Qt::PlainText);
    ui->payFee->setText(list.fee);
}

void MainWindow::on_payBox_itemClicked(QListWidgetItem *item)
{
    if (!item || !deployment.isValid())
        return;
    const qint32 time = secondsNow();
    const int fee = item->data(Qt::UserRole).toInt();
    const AccountHeaders account{accountToken, accountUserId, accountEmail};
    QNetworkReply *reply = payCodeManager->post(
        ServiceRequest::build(deployment.payUrl(), ServiceAction::Pay, account, deployment.caCertificates),
        ServiceRequest::body(PayOptions::codeRequest(time, fee)));
    RemoteImage::limitDownload(reply, deployment.requestTimeoutMs);
}

void MainWindow::replyPayCodeImage(QNetworkReply *reply)
{
    reply->deleteLater();
    const std::optional<QImage> picture = RemoteImage::fromReply(reply);
    if (!picture)
        return;
    // Anything that is no picture, or too large a one, leaves the code area empty.
    ui->payCodeLabel->setPixmap(QPixmap::fromImage(*picture));
    ui->payCodeLabel->setScaledContents(true);

    const int w = width();
    const int h = height();
    ui->payCodeLabel->setGeometry((w - kPayCodeSide) / 2 + 5, (h - kPayCodeSide) / 2, kPayCodeSide,
                                  kPayCodeSide);
    const QPoint code = ui->payCodeLabel->pos();
    ui->payCodeWin->setGeometry(code.x() - 30, code.y() - 40, 220, 250);
    const QPoint card = ui->payCodeWin->pos();
    ui->payOkBtn->setGeometry(card.x() + 25, card.y() + 205, ui->payOkBtn->width(), ui->payOkBtn->height());
    ui->payCloseBtn->setGeometry(ui->payOkBtn->x() + ui->payOkBtn->width() + 10, ui->payOkBtn->y(),
                                 ui->payCloseBtn->width(), ui->payCloseBtn->height());
    ui->payCodeImageFrame->setGeometry(0, 0, w, h);

    if (!paymentWatch) {
        paymentWatch = new PaymentWatch(kPaymentPollMs, this);
        connect(paymentWatch, &PaymentWatch::pollDue, this,
                [this] { httpRequestPost(ServiceAction::Pay, PayOptions::listRequest(secondsNow())); });
    }
    paymentWatch->begin(ui->payFee->text());

    ui->payCodeImageFrame->show();
    ui->payCodeWin->show();
    ui->payCodeLabel->show();
    ui->payOkBtn->show();
    ui->payCloseBtn->show();
}

void MainWindow::on_payCloseBtn_clicked()
{
    ui->payCodeImageFrame->hide();
    if (paymentWatch)
        paymentWatch->end();
}

void MainWindow::on_payOkBtn_clicked()
{
    if (paymentWatch && paymentWatch->isWatching()) {
        // The code stays until the answer says whether the payment has arrived.
        paymentWatch->askedByUser();
        httpRequestPost(ServiceAction::Pay, PayOptions::listRequest(secondsNow()));
        return;
    }
    ui->payCodeImageFrame->hide();
    ui->btnPay->click(); // reloads the panel with a new price list
}

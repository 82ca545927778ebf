/*
 * Lists the service's price options and follows a payment from the click on an option to the new
 * credit. The click requests a payment code; once the card shows it, price lists are requested
 * repeatedly, and takePriceList() decides for each answer whether to redraw, notify the user or
 * ignore it. The credit text in payFee is also what each watch begins with. attach() must come
 * before refresh() or any click, since client and codeCard are used unchecked.
 */
#include "mainwindow/rechargepanel.h"
#include "ui_rechargepanel.h"

#include "client/paymentwatch.h"
#include "client/payoptions.h"
#include "client/serviceclient.h"
#include "mainwindow/notice.h"
#include "mainwindow/paycodecard.h"

#include <QListWidgetItem>

namespace {

const char *const kPayIcon = ":/LumoMathQss/res/image/ex_pay.png";
const char *const kOptionTextColour = "#f5a623";
const QSize kOptionSize(120, 80);
// While the payment code is shown the credit is asked for this often, so that a payment made on the
// phone shows without a click; a few requests a minute cost the service nothing.
constexpr int kPaymentPollMs = 3000;

} // namespace

RechargePanel::RechargePanel(QWidget *parent) : QFrame(parent), ui(new Ui::RechargePanel)
{
    ui->setupUi(this);
}

// Defined here because unique_ptr needs the complete Ui::RechargePanel, which the header only
// declares.
RechargePanel::~RechargePanel() = default;

void RechargePanel::attach(ServiceClient *serviceClient, PayCodeCard *card)
{
    client = serviceClient;
    codeCard = card;
    connect(client, &ServiceClient::priceListArrived, this, &RechargePanel::takePriceList);
    connect(codeCard, &PayCodeCard::codeShown, this, &RechargePanel::watchForPayment);
    connect(codeCard, &PayCodeCard::closed, this, [this] {
        if (paymentWatch)
            paymentWatch->end();
    });
    connect(codeCard, &PayCodeCard::paidClaimed, this, &RechargePanel::paidClaimed);
    // Only a failed Pay call is told here; its text replaces the tip until a list with data
    // arrives.
    connect(client, &ServiceClient::callFailed, this, [this](ServiceAction sent, const QString &text) {
        if (sent != ServiceAction::Pay)
            return;
        ui->payTip->setTextFormat(Qt::PlainText);
        ui->payTip->setText(text);
    });
}

void RechargePanel::refresh()
{
    ui->payBox->setGeometry(5, 40, 610, 110);
    ui->payTip->setGeometry(5, 110, 600, 100);
    client->requestPriceList();
}

void RechargePanel::watchForPayment()
{
    // The watch is made once and reused; connecting outside this block would add a duplicate
    // request per poll with every new code.
    if (!paymentWatch) {
        paymentWatch = new PaymentWatch(kPaymentPollMs, this);
        connect(paymentWatch, &PaymentWatch::pollDue, client, &ServiceClient::requestPriceList);
    }
    paymentWatch->begin(ui->payFee->text());
}

void RechargePanel::paidClaimed()
{
    // With no watch running there is no answer to wait for, so the card closes and the panel is
    // reloaded.
    if (paymentWatch && paymentWatch->isWatching()) {
        // The code stays until the answer says whether the payment has arrived.
        paymentWatch->askedByUser();
        client->requestPriceList();
        return;
    }
    codeCard->hide();
    emit reloadRequested();
}

void RechargePanel::takePriceList(const PayOptions &list)
{
    // Before the first payment code there is no watch, which counts as Nothing, so ordinary lists
    // go straight to showPriceList().
    switch (paymentWatch ? paymentWatch->take(list.fee) : PaymentWatch::Outcome::Nothing) {
    case PaymentWatch::Outcome::Arrived:
        codeCard->hide(); // the panel below shows the new credit
        break;
    case PaymentWatch::Outcome::NotYet:
        showNotice(window(), tr("尚未收到付款。请完成支付后稍候，或再点“我已完成支付”。"))
            ->setObjectName(QStringLiteral("noticeBox"));
        return;
    case PaymentWatch::Outcome::Nothing:
        if (paymentWatch && paymentWatch->isWatching())
            return; // the list under the code stays as it is
        break;
    }
    showPriceList(list);
}

void RechargePanel::showPriceList(const PayOptions &list)
{
    ui->payBox->clear();
    // Without data the options go, but the tip and the credit text keep their previous values.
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
        // The click handler reads the fee from this role, so the request does not depend on the
        // item's row.
        item->setData(Qt::UserRole, QString::number(option.fee));
        ui->payBox->addItem(item);
    }

    // Texts from the service are shown as they stand, never read as markup.
    ui->payTip->setTextFormat(Qt::PlainText);
    ui->payTip->setText(list.tip);
    // Box and tip must switch together: the tall box is 100 pixels higher, and the tip moves down
    // 110.
    const bool tall = list.options.size() >= PayOptions::kTallListFrom;
    ui->payBox->setGeometry(5, 40, 610, tall ? 230 : 130);
    ui->payTip->setGeometry(30, tall ? 260 : 150, 600, 100);
    ui->payFee->setGeometry(30, 10, 600, 40);
    ui->payFee->setTextFormat(Qt::PlainText);
    ui->payFee->setText(list.fee);
}

void RechargePanel::on_payBox_itemClicked(QListWidgetItem *item)
{
    if (item)
        client->requestPayCode(item->data(Qt::UserRole).toInt());
}

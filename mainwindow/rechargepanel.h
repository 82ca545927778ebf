#ifndef LUMOMATH_RECHARGEPANEL_H
#define LUMOMATH_RECHARGEPANEL_H

#include <QFrame>

#include <memory>

class PayCodeCard;
class PayOptions;
class PaymentWatch;
class QListWidgetItem;
class ServiceClient;

namespace Ui {
class RechargePanel;
}

// The recharge panel: the service's price list; a click on an option asks for its payment code,
// which the payment code card shows, and while it is shown the panel watches the credit for the
// payment to arrive.
class RechargePanel final : public QFrame
{
    Q_OBJECT

public:
    explicit RechargePanel(QWidget *parent = nullptr);
    ~RechargePanel() override;

    // card shows the payment codes of this panel's options.
    void attach(ServiceClient *client, PayCodeCard *card);
    // Asks for a new price list; the panel keeps its previous content until the answer comes.
    void refresh();
    // Fills the panel from a price list; a list without data only empties it.
    void showPriceList(const PayOptions &list);

signals:
    // The panel should be opened anew (a new price list), as its navigation button does.
    void reloadRequested();

private slots:
    void on_payBox_itemClicked(QListWidgetItem *item);

private:
    void takePriceList(const PayOptions &list);
    void watchForPayment();
    void paidClaimed();

    std::unique_ptr<Ui::RechargePanel> ui;
    ServiceClient *client = nullptr;
    PayCodeCard *codeCard = nullptr;
    PaymentWatch *paymentWatch = nullptr; // made on the first payment code
};

#endif

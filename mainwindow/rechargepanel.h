#ifndef LUMOMATH_RECHARGEPANEL_H
#define LUMOMATH_RECHARGEPANEL_H

#include <QFrame>

#include <memory>

class PayOptions;
class QListWidgetItem;
class ServiceClient;

namespace Ui {
class RechargePanel;
}

// The recharge panel: the service's price list; a click on an option asks for its payment code,
// which the payment code card shows.
class RechargePanel final : public QFrame
{
    Q_OBJECT

public:
    explicit RechargePanel(QWidget *parent = nullptr);
    ~RechargePanel() override;

    void attach(ServiceClient *client);
    // Asks for a new price list; the panel keeps its previous content until the answer comes.
    void refresh();
    // Fills the panel from a price list; a list without data only empties it.
    void showPriceList(const PayOptions &list);

private slots:
    void on_payBox_itemClicked(QListWidgetItem *item);

private:
    std::unique_ptr<Ui::RechargePanel> ui;
    ServiceClient *client = nullptr;
};

#endif

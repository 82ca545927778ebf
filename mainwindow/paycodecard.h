#ifndef LUMOMATH_PAYCODECARD_H
#define LUMOMATH_PAYCODECARD_H

#include <QFrame>

#include <memory>

class QImage;
class ServiceClient;

namespace Ui {
class PayCodeCard;
}

// The payment code: a card in the middle of the window over a veil that covers all of it, shown
// when the service sends the code of a price option. The recharge panel watches for the payment.
class PayCodeCard final : public QFrame
{
    Q_OBJECT

public:
    explicit PayCodeCard(QWidget *parent = nullptr);
    ~PayCodeCard() override;

    void attach(ServiceClient *client);

signals:
    void codeShown();
    void closed();
    // "我已完成支付" was pressed; the recharge panel decides what follows.
    void paidClaimed();

private slots:
    void on_payCloseBtn_clicked();
    void on_payOkBtn_clicked();

private:
    void showCode(const QImage &code);

    std::unique_ptr<Ui::PayCodeCard> ui;
};

#endif

#ifndef LUMOMATH_PAYMENTWATCH_H
#define LUMOMATH_PAYMENTWATCH_H

#include <QObject>
#include <QString>
#include <QTimer>

// While a payment code is shown: asks for the price list at intervals (pollDue) and tells from the
// credit it reports whether the payment has arrived, that is whether the credit moved from the figure
// shown when the code appeared. When the user says the payment is done, the next answer is told
// either way, so that "not yet" can be said.
class PaymentWatch : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Nothing, // not watching, or no news the user waits for
        Arrived, // the credit moved; the watch has ended
        NotYet,  // the user asked and the credit has not moved
    };

    explicit PaymentWatch(int pollMs, QObject *parent = nullptr);

    void begin(const QString &creditShown);
    void end();
    bool isWatching() const { return watching; }
    // "我已完成支付" was pressed: the answer to the next price list is reported either way.
    void askedByUser();
    Outcome take(const QString &creditNow);

signals:
    void pollDue();

private:
    QTimer poll;
    QString creditBefore;
    bool watching = false;
    bool asked = false;
};

#endif

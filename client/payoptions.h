#ifndef LUMOMATH_PAYOPTIONS_H
#define LUMOMATH_PAYOPTIONS_H

#include <QJsonObject>
#include <QList>
#include <QString>

// The recharge panel's side of the service: the price list read from an answer of action 2,
// and the bodies of the price-list and payment-code requests.
class PayOptions
{
public:
    struct Option
    {
        QString text;
        int fee = 0; // 0 when missing or not an integer
    };

    // From this many options on, the list gets its tall layout.
    static constexpr int kTallListFrom = 5;

    bool hasData = false;  // "data" present and not null; without it the list is only emptied
    QList<Option> options; // in display order; "data" that is no array gives none
    QString tip;           // "msg", empty when it is no text
    QString fee;           // "fee", empty when it is no text

    // Only a successful answer with "method" = "get" is a price list; "post" and the rest are not.
    static bool isPriceList(const QJsonObject &reply, bool success);
    static PayOptions read(const QJsonObject &reply);

    static QJsonObject listRequest(qint32 time);
    static QJsonObject codeRequest(qint32 time, int fee);
};

#endif

/*
 * Turns a price-list reply into options, tip and fee, and builds the two requests, which differ in
 * their method: get asks for the list, post names a fee.
 */
#include "payoptions.h"

#include <QJsonArray>
#include <QJsonValue>

bool PayOptions::isPriceList(const QJsonObject &reply, bool success)
{
    return success && reply.value(QLatin1String("method")).toString() == QLatin1String("get");
}

PayOptions PayOptions::read(const QJsonObject &reply)
{
    PayOptions list;
    const QJsonValue data = reply.value(QLatin1String("data"));
    // A null data counts as missing, while an empty array still counts as data.
    list.hasData = !data.isUndefined() && !data.isNull();
    const QJsonArray entries = data.toArray();
    list.options.reserve(entries.size());
    for (const QJsonValue &entry : entries) {
        const QJsonObject object = entry.toObject();
        // An entry that is not an object still adds an option, with empty text and fee 0.
        list.options.append(Option{object.value(QLatin1String("text")).toString(),
                                   object.value(QLatin1String("fee")).toInt(0)});
    }
    list.tip = reply.value(QLatin1String("msg")).toString();
    list.fee = reply.value(QLatin1String("fee")).toString();
    return list;
}

QJsonObject PayOptions::listRequest(qint32 time)
{
    return QJsonObject{{QStringLiteral("time"), time}, {QStringLiteral("method"), QStringLiteral("get")}};
}

QJsonObject PayOptions::codeRequest(qint32 time, int fee)
{
    return QJsonObject{{QStringLiteral("time"), time},
                       {QStringLiteral("method"), QStringLiteral("post")},
                       {QStringLiteral("fee"), fee}};
}

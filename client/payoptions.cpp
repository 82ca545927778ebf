/*
 * Translates between the service's JSON and the recharge panel's values, keeping no state. read()
 * does not check what kind of answer it gets, so isPriceList() has to be asked first.
 */
#include "client/payoptions.h"

#include "protocol/serviceprotocol.h"
#include <QJsonArray>
#include <QJsonValue>

bool PayOptions::isPriceList(const QJsonObject &reply, bool success)
{
    return success && reply.value(ServiceKey::method).toString() == ServiceMethod::get;
}

PayOptions PayOptions::read(const QJsonObject &reply)
{
    PayOptions list;
    const QJsonValue data = reply.value(ServiceKey::data);
    // Noted separately because toArray() gives the same empty array for missing data, null and an
    // empty list.
    list.hasData = !data.isUndefined() && !data.isNull();
    const QJsonArray entries = data.toArray();
    list.options.reserve(entries.size());
    for (const QJsonValue &entry : entries) {
        // An entry that is no object still becomes an option, with empty text and fee 0, so
        // positions match the array.
        const QJsonObject object = entry.toObject();
        list.options.append(
            Option{object.value(ServiceKey::text).toString(), object.value(ServiceKey::fee).toInt(0)});
    }
    list.tip = reply.value(ServiceKey::msg).toString();
    // Read as text, unlike the integer fee of an option: a number here gives an empty string.
    list.fee = reply.value(ServiceKey::fee).toString();
    return list;
}

QJsonObject PayOptions::listRequest(qint32 time)
{
    return QJsonObject{{ServiceKey::time, time}, {ServiceKey::method, ServiceMethod::get}};
}

QJsonObject PayOptions::codeRequest(qint32 time, int fee)
{
    return QJsonObject{
        {ServiceKey::time, time}, {ServiceKey::method, ServiceMethod::post}, {ServiceKey::fee, fee}};
}

/*
 * Turns a finished reply into a result in two steps: read() collects the transport state, status
 * and body, and evaluate() judges these plain values without needing a network. The first check
 * that fails decides the outcome and leaves object, action and success at their defaults.
 */
#include "client/servicereply.h"
#include "client/replybounds.h"
#include "client/servicerequest.h"

#include "protocol/serviceprotocol.h"
#include <QJsonDocument>
#include <QNetworkReply>

ServiceReply ServiceReply::read(QNetworkReply *reply)
{
    const bool transportError = reply->error() != QNetworkReply::NoError;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<int> httpStatus;
    if (status.isValid())
        httpStatus = status.toInt();
    // The body is read only when it can matter, and never beyond its bound (a larger one counts as
    // a failed transfer).
    QByteArray body;
    // Reading one byte past the limit is enough to notice a longer body without taking it all into
    // memory.
    if (!transportError && httpStatus == 200)
        body = reply->read(ReplyBounds::kMaxApiBodyBytes + 1);
    ServiceReply result = body.size() > ReplyBounds::kMaxApiBodyBytes
                              ? evaluate(true, httpStatus, QByteArray())
                              : evaluate(transportError, httpStatus, body);
    // Filled in after evaluate(), which starts from a fresh result, so that a failed call can also
    // be traced to its action.
    result.sentAction = reply->request().attribute(ServiceRequest::kSentActionAttribute).toInt();
    return result;
}

ServiceReply ServiceReply::evaluate(bool transportError, std::optional<int> httpStatus,
                                    const QByteArray &body)
{
    ServiceReply result;
    if (transportError) {
        result.outcome = Outcome::TransportError;
        return result;
    }
    if (!httpStatus) {
        result.outcome = Outcome::NoStatus;
        return result;
    }
    // Must come before the test for 200: a 503 becomes TransportError, while a 302 falls through
    // to HttpFailure.
    if (*httpStatus >= 400) {
        result.outcome = Outcome::TransportError;
        return result;
    }
    if (*httpStatus != 200) {
        result.outcome = Outcome::HttpFailure;
        return result;
    }
    // The text is taken as UTF-8 (invalid sequences become replacement characters) and ends at a NUL.
    QByteArray text = QString::fromUtf8(body).toUtf8();
    // The parser rejects anything after the document, so a NUL and the bytes behind it would
    // otherwise turn a good answer into NotJson.
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (document.isNull()) {
        result.outcome = Outcome::NotJson;
        return result;
    }
    result.outcome = Outcome::Ok;
    result.object = document.object();
    // No conversion from text takes place: an action of "2" in quotes reads as 0, and a success
    // that is not a JSON boolean reads as false.
    result.action = result.object.value(ServiceKey::action).toInt(0);
    result.success = result.object.value(ServiceKey::success).toBool(false);
    return result;
}

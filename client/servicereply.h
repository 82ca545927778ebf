#ifndef LUMOMATH_SERVICEREPLY_H
#define LUMOMATH_SERVICEREPLY_H

#include <QByteArray>
#include <QJsonObject>

#include <optional>

class QNetworkReply;

// What a service answer amounts to, checked in order: transport, HTTP status, JSON, action and success.
struct ServiceReply
{
    enum class Outcome
    {
        TransportError, // no connection, TLS refused, reset, or an HTTP status of 400 and above
        HttpFailure,    // a status below 400 other than 200
        NoStatus,       // the reply carries no HTTP status
        NotJson,        // status 200, but the body is empty or no JSON
        Ok,             // status 200 and a JSON document; action and success are read from it
    };

    Outcome outcome = Outcome::NoStatus;
    QJsonObject object; // the document's top-level object; empty for an array
    int action = 0;     // 0 when missing or not an integer
    bool success = false;
    int sentAction = 0; // the action the request was sent with (0 when unknown)

    static ServiceReply read(QNetworkReply *reply);
    static ServiceReply evaluate(bool transportError, std::optional<int> httpStatus, const QByteArray &body);
};

#endif

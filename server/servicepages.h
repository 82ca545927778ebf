#pragma once

#include "server/formtoken.h"
#include "server/serviceapi.h"
#include "server/serviceconfig.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class AccountStore;

// The service's web pages, free of any transport: the registration form and its handler, the order
// page that the payment code opens, and the payment provider's callback, the one proof that pays an
// order. For a local demo the order page's own button can pay instead. Forms carry a token and are
// checked against the Origin header; registrations are limited per client address through the
// store, so the limit holds across service processes.
class ServicePages
{
public:
    struct Request
    {
        QByteArray method;           // "GET", "POST", ...
        QString path;                // without the query
        QByteArray origin;           // the Origin header, empty when absent
        QByteArray host;             // the Host header
        QByteArray scheme = "https"; // how the page was reached: "http" only on the loopback listener
        QByteArray contentType;      // of the body
        QByteArray body;             // form fields come from here only, never from the query
        QString clientAddress;       // the peer's address
    };

    struct Reply
    {
        int status = 200;
        QByteArray contentType;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Set when the request passed its cheap checks and its costly rest (a registration's password
        // hashing) is to run on the hashing pool: the reply is what REST returns.
        std::function<Reply()> rest = nullptr;
    };

    ServicePages(const ServiceConfig &config, ServiceApi &api, AccountStore &store,
                 ServiceApi::Clock clock = {});

    // Where the payment provider posts its callbacks, below the public base URL.
    static QString paymentCallbackPath() { return QStringLiteral("/mathocr/payment/notify"); }
    // The provider's signature of a payment: lower-case hex HMAC-SHA256 of "ORDER:AMOUNT" under SECRET.
    static QByteArray paymentSignature(const QByteArray &secret, const QString &orderId,
                                       const QString &amount);

    // True for the paths that handle() serves.
    static bool serves(const QString &path);
    Reply handle(const Request &request);

private:
    Reply route(const Request &request);
    Reply registrationForm();
    Reply registration(const Request &request);
    Reply createAccount(const QHash<QString, QString> &fields);
    Reply orderPage(const QString &orderId);
    Reply confirmOrder(const Request &request, const QString &orderId);
    Reply paymentCallback(const Request &request);
    bool fromOwnOrigin(const Request &request) const;

    int registrationLimit;
    int registrationWindowSeconds;
    QByteArray paymentSecret;
    QString checkoutUrl;
    bool demoPayments;
    ServiceApi &api;
    AccountStore &store;
    ServiceApi::Clock clock;
    FormToken forms;
};

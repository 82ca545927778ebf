#pragma once

#include "formtoken.h"
#include "serviceapi.h"
#include "serviceconfig.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class AccountStore;

// The service's web pages, free of any transport: the registration form and its handler, and the
// order page that the payment code opens, whose button confirms the payment (standing in for the
// payment provider's callback). Forms carry a token and are checked against the Origin header;
// registrations are limited per client address through the store, so the limit holds across
// service processes.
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
    };

    ServicePages(const ServiceConfig &config, ServiceApi &api, AccountStore &store,
                 ServiceApi::Clock clock = {});

    // True for the paths that handle() serves.
    static bool serves(const QString &path);
    Reply handle(const Request &request);

private:
    Reply registrationForm();
    Reply registration(const Request &request);
    Reply orderPage(const QString &orderId);
    Reply confirmOrder(const Request &request, const QString &orderId);
    bool fromOwnOrigin(const Request &request) const;

    int registrationLimit;
    int registrationWindowSeconds;
    ServiceApi &api;
    AccountStore &store;
    ServiceApi::Clock clock;
    FormToken forms;
};

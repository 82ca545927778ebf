#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>

class ServiceApi;
class ServicePages;

// One request as the front end read it: raw method and target, the header fields the service reads,
// and the whole body.
struct WebRequest
{
    QByteArray method;
    QByteArray target; // as sent: not decoded
    bool hasAction = false;
    QByteArray action;
    QByteArray token;
    QByteArray userId;
    QByteArray email;
    QByteArray origin;
    QByteArray host;
    QByteArray contentType;
    QByteArray clientAddress;
    QByteArray body;
};

struct WebResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // further header fields
};

// Maps requests to the service's answers (the API to ServiceApi, the web pages to ServicePages) and says
// which pool runs each: recognitions and password hashing have pools of their own, so the cheap calls
// (sign-in by token, price list, sign-out, payment code, avatars, pages) never wait behind them.
class ServiceRouter
{
public:
    enum class Lane
    {
        General,
        Recognition,
        Hashing
    };

    ServiceRouter(ServiceApi &api, ServicePages &pages);

    static Lane laneFor(const WebRequest &request);
    // Runs on a pool thread; any failure becomes a 500 answer.
    WebResponse handle(const WebRequest &request) const;
    // The answer when the request's pool has no room: for API calls the normal reply of its action
    // with "success" false and a busy message, otherwise a plain 503.
    static WebResponse busy(const WebRequest &request);

private:
    WebResponse route(const WebRequest &request) const;

    ServiceApi &api;
    ServicePages &pages;
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>
#include <memory>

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

// The pools that run the service's work: recognitions and password hashing have pools of their
// own, so the cheap calls never wait behind them.
enum class WorkLane
{
    General,
    Recognition,
    Hashing
};

struct WebFollowUp;

struct WebResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // further header fields
    // Set when the call goes on in another pool: the answer is what the follow-up returns there, or
    // the busy answer when that pool has no room.
    std::shared_ptr<WebFollowUp> followUp = nullptr;
};

struct WebFollowUp
{
    WorkLane lane;
    std::function<WebResponse()> run;
};

// Maps requests to the service's answers (the API to ServiceApi, the web pages to ServicePages) and says
// which pool runs each. Every call starts on the general pool; a typed sign-in, a registration and a
// recognition run their cheap checks there (guess and registration limits, the session, an account's
// share of recognitions) and go on in the hashing or recognition pool only when those pass, so a call
// refused by them never takes a place in those pools.
class ServiceRouter
{
public:
    using Lane = WorkLane;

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

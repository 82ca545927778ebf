/*
 * Sends one portal method call and turns its two-stage answer into a signal. The constructor
 * predicts the request path from the bus name and a fresh token, subscribes there and then makes
 * the call without blocking. onCallFinished() handles an error or moves the subscription if the
 * portal chose another path, while onResponse() delivers the outcome once; either of the two may
 * run first.
 */
#include "portal/portalrequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>

const char *const PortalRequest::kService = "org.freedesktop.portal.Desktop";
const char *const PortalRequest::kObjectPath = "/org/freedesktop/portal/desktop";

namespace {

const char *const kRequestInterface = "org.freedesktop.portal.Request";

// The path a portal gives the request: the caller's unique name without ':' and with '.' as '_'.
QString expectedRequestPath(const QDBusConnection &bus, const QString &token)
{
    // For example, the unique name ":1.42" becomes "1_42", giving
    // /org/freedesktop/portal/desktop/request/1_42/ followed by the token.
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

} // namespace

PortalRequest::PortalRequest(const QDBusConnection &bus, const QString &interface, const QString &method,
                             QVariantList arguments, QObject *parent)
    : QObject(parent), bus(bus)
{
    if (!bus.isConnected()) {
        // Reported once the caller has had the chance to connect.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit callFailed(QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                this->bus.lastError().message());
            },
            Qt::QueuedConnection);
        return;
    }
    const QString token = QStringLiteral("lumomath_") + QUuid::createUuid().toString(QUuid::Id128);
    // The map is taken off the end, extended and put back, so the argument order is kept. A last
    // argument that is not a map would be replaced by one holding just the token.
    QVariantMap options = arguments.isEmpty() ? QVariantMap() : arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    subscribe(expectedRequestPath(bus, token));

    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kObjectPath),
                                                       interface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(this->bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalRequest::onCallFinished);
}

bool PortalRequest::subscribe(const QString &path)
{
    // Remembered because unsubscribe() must name the same path that was connected.
    requestPath = path;
    return bus.connect(QLatin1String(kService), path, QLatin1String(kRequestInterface),
                       QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::unsubscribe()
{
    bus.disconnect(QLatin1String(kService), requestPath, QLatin1String(kRequestInterface),
                   QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::onCallFinished(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        // A failed call leaves no Request object to answer, so the subscription is dropped before
        // the failure is reported.
        unsubscribe();
        emit callFailed(reply.error().name(), reply.error().message());
        return;
    }
    // Portals older than the handle_token convention choose their own path.
    const QString path = reply.value().path();
    // If the response has already come, onResponse() has unsubscribed, and subscribing again would
    // leave a useless match behind.
    if (!answered && path != requestPath) {
        unsubscribe();
        subscribe(path);
    }
}

void PortalRequest::onResponse(uint response, const QVariantMap &results)
{
    if (answered)
        return;
    // Set before emitting, so a repeated Response, or a late call reply, finds the request already
    // settled.
    answered = true;
    unsubscribe();
    emit responded(response, results);
}

/*
 * Sets up one desktop-wide shortcut in two asynchronous portal calls and then relays its
 * activations. bind() stores the text and trigger and sends CreateSession; onSessionCreated()
 * keeps the session path, listens for Activated and sends BindShortcuts; onBound() reports the
 * outcome. The stored description and trigger bridge the gap between the calls, and the session
 * path later serves to filter incoming signals.
 */
#include "portal/portalglobalshortcut.h"
#include "portal/portalrequest.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QUuid>

const char *const PortalGlobalShortcut::kShortcutId = "capture";

namespace {

const char *const kInterface = "org.freedesktop.portal.GlobalShortcuts";

// One element of BindShortcuts' a(sa{sv}).
struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};

// The field order has to match the D-Bus structure (sa{sv}) and the reading operator below.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

PortalGlobalShortcut::PortalGlobalShortcut(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), bus(bus)
{
    // Both the element and the list need registering before a QVariant holding the list can be
    // marshalled; the list registration is what yields the signature a(sa{sv}).
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

void PortalGlobalShortcut::bind(const QString &text, const QString &preferredTrigger)
{
    description = text;
    trigger = preferredTrigger;
    // The Id128 form is 32 hexadecimal digits without braces or dashes. That keeps the token valid
    // as an element of a D-Bus object path, where a dash is not allowed.
    const QVariantMap options{{QStringLiteral("session_handle_token"),
                               QStringLiteral("lumomath_") + QUuid::createUuid().toString(QUuid::Id128)}};
    auto *request =
        new PortalRequest(bus, QLatin1String(kInterface), QStringLiteral("CreateSession"), {options}, this);
    connect(request, &PortalRequest::responded, this, &PortalGlobalShortcut::onSessionCreated);
    connect(request, &PortalRequest::callFailed, this, &PortalGlobalShortcut::onCallFailed);
}

void PortalGlobalShortcut::onSessionCreated(uint response, const QVariantMap &results)
{
    // The request is still emitting its signal here, so it is deleted later from the event loop
    // rather than at once.
    sender()->deleteLater();
    sessionPath = results.value(QStringLiteral("session_handle")).toString();
    if (response != 0 || sessionPath.isEmpty()) {
        emit unavailable(tr("桌面没有允许注册全局快捷键。"));
        return;
    }
    // Subscribed before the shortcut is bound, so an activation right after binding is not missed.
    // The string-based SLOT() is why onActivated has to be a declared slot.
    bus.connect(QLatin1String(PortalRequest::kService), QLatin1String(PortalRequest::kObjectPath),
                QLatin1String(kInterface), QStringLiteral("Activated"), this,
                SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    const PortalShortcut shortcut{
        QLatin1String(kShortcutId),
        {{QStringLiteral("description"), description}, {QStringLiteral("preferred_trigger"), trigger}}};
    // The path arrived as a string and is wrapped again so that it travels as an object path. The
    // options map has to stay last, because PortalRequest takes the last argument to add its
    // token.
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(sessionPath)),
                                 QVariant::fromValue(QList<PortalShortcut>{shortcut}), QString(),
                                 QVariantMap()};
    auto *request =
        new PortalRequest(bus, QLatin1String(kInterface), QStringLiteral("BindShortcuts"), arguments, this);
    connect(request, &PortalRequest::responded, this, &PortalGlobalShortcut::onBound);
    connect(request, &PortalRequest::callFailed, this, &PortalGlobalShortcut::onCallFailed);
}

void PortalGlobalShortcut::onBound(uint response, const QVariantMap &)
{
    sender()->deleteLater();
    if (response == 0)
        emit bound();
    else
        emit unavailable(tr("桌面没有允许注册全局快捷键。"));
}

void PortalGlobalShortcut::onCallFailed(const QString &errorName, const QString &message)
{
    emit unavailable(tr("此桌面不支持全局快捷键（%1）。").arg(message.isEmpty() ? errorName : message));
}

void PortalGlobalShortcut::onActivated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong,
                                       const QVariantMap &)
{
    // Activated comes from the portal's shared object, so the session path and the shortcut id are
    // both compared before the signal is passed on.
    if (session.path() == sessionPath && shortcutId == QLatin1String(kShortcutId))
        emit activated();
}

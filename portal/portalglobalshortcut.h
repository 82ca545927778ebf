#ifndef LUMOMATH_PORTALGLOBALSHORTCUT_H
#define LUMOMATH_PORTALGLOBALSHORTCUT_H

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>

class PortalRequest;

// A system-wide shortcut through the desktop portal's GlobalShortcuts interface (Wayland): a
// session is created, one shortcut bound with the preferred trigger, and Activated signals for it
// are passed on. The desktop may let the user pick another trigger.
class PortalGlobalShortcut : public QObject
{
    Q_OBJECT

public:
    static const char *const kShortcutId;

    explicit PortalGlobalShortcut(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                                  QObject *parent = nullptr);

    // trigger in the portal's notation, e.g. "CTRL+ALT+SHIFT+m".
    void bind(const QString &description, const QString &trigger);

signals:
    void activated();
    void bound();
    void unavailable(const QString &why);

private slots:
    void onActivated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong timestamp,
                     const QVariantMap &options);

private:
    void onSessionCreated(uint response, const QVariantMap &results);
    void onBound(uint response, const QVariantMap &results);
    void onCallFailed(const QString &errorName, const QString &message);

    QDBusConnection bus;
    QString sessionPath;
    QString description;
    QString trigger;
};

#endif

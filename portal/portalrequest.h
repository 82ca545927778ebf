#ifndef LUMOMATH_PORTALREQUEST_H
#define LUMOMATH_PORTALREQUEST_H

#include <QDBusConnection>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

class QDBusPendingCallWatcher;

// One call of a desktop portal method that answers through a Request object: the call returns the
// request's path at once, and the outcome arrives later as the Request's Response signal. The signal
// is subscribed to before the call, on the path the portal will use, so an early answer is not lost.
class PortalRequest : public QObject
{
    Q_OBJECT

public:
    static const char *const kService;
    static const char *const kObjectPath;

    // Calls `interface`.`method` with `arguments`, whose last one must be the options map; a fresh
    // handle_token is added to it.
    PortalRequest(const QDBusConnection &bus, const QString &interface, const QString &method,
                  QVariantList arguments, QObject *parent = nullptr);

signals:
    // The portal's answer: 0 success, 1 cancelled by the user, 2 ended otherwise.
    void responded(uint response, const QVariantMap &results);
    // The call itself failed: no portal on the bus, no such interface, or no bus at all.
    void callFailed(const QString &errorName, const QString &message);

private slots:
    void onResponse(uint response, const QVariantMap &results);
    void onCallFinished(QDBusPendingCallWatcher *watcher);

private:
    bool subscribe(const QString &path);
    void unsubscribe();

    QDBusConnection bus;
    QString requestPath;
    bool answered = false;
};

#endif

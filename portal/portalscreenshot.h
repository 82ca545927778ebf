#ifndef LUMOMATH_PORTALSCREENSHOT_H
#define LUMOMATH_PORTALSCREENSHOT_H

#include <QDBusConnection>
#include <QImage>
#include <QObject>

class PortalRequest;

// A picture of the whole desktop through the desktop portal's Screenshot interface, for sessions
// where a program cannot read the screen itself (Wayland). It asks without a dialog first, and with
// the portal's own dialog if that is refused. The portal answers with a file URI.
class PortalScreenshot : public QObject
{
    Q_OBJECT

public:
    explicit PortalScreenshot(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                              QObject *parent = nullptr);

    // True in a Wayland session: the platform plugin is Wayland's, or the desktop session is one
    // (an X11 program on XWayland sees only X windows in the root window).
    static bool sessionNeedsPortal();

    void start();

signals:
    void captured(const QImage &picture);
    void failed(const QString &why); // a sentence for the user

private:
    void ask(bool interactive);
    void onResponse(uint response, const QVariantMap &results);
    void onCallFailed(const QString &errorName, const QString &message);
    void finishWithFile(const QString &uri);

    QDBusConnection bus;
    PortalRequest *request = nullptr;
    bool interactive = false;
};

#endif

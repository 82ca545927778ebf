// A stand-in for the desktop portal's Screenshot interface on a private session bus.
//   fakeportal --mode answer|interactive-only|refuse --picture FILE --log FILE
// answer: every request is answered with the picture; interactive-only: requests without the
// portal's dialog are refused (response 2), interactive ones answered; refuse: all refused.
// Each request's "interactive" option is appended to the log, one line per call.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <cstdio>

class ScreenshotPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")

public:
    QString mode;
    QString picture;
    QString log;

public slots:
    QDBusObjectPath Screenshot(const QString &parentWindow, const QVariantMap &options,
                               const QDBusMessage &call)
    {
        Q_UNUSED(parentWindow)
        const bool interactive = options.value(QStringLiteral("interactive")).toBool();
        QFile file(log);
        if (file.open(QIODevice::Append))
            file.write(interactive ? "interactive=true\n" : "interactive=false\n");
        QString sender = call.service();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        const bool answer =
            mode == QLatin1String("answer") || (mode == QLatin1String("interactive-only") && interactive);
        // The Response comes after the method's reply, as a real portal's does.
        QTimer::singleShot(50, this, [this, path, answer] {
            QDBusMessage response = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            QVariantMap results;
            if (answer)
                results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(picture).toString());
            response << uint(answer ? 0 : 2) << results;
            QDBusConnection::sessionBus().send(response);
        });
        return QDBusObjectPath(path);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    ScreenshotPortal portal;
    portal.mode = args.value(args.indexOf(QStringLiteral("--mode")) + 1);
    portal.picture = args.value(args.indexOf(QStringLiteral("--picture")) + 1);
    portal.log = args.value(args.indexOf(QStringLiteral("--log")) + 1);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fakeportal: cannot register: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "fakeportal.moc"

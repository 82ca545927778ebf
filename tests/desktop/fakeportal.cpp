// A stand-in for the desktop portal on a private session bus: its Screenshot and GlobalShortcuts
// interfaces.
//   fakeportal --mode MODE --picture FILE --log FILE
// Screenshot, by MODE: answer: every request is answered with the picture; interactive-only:
// requests without the portal's dialog are refused (response 2), interactive ones answered;
// refuse: all refused. GlobalShortcuts: the session is made and the shortcuts bound, and each bound
// shortcut is activated once soon after; with MODE refuse the binding is refused.
// Each call is appended to the log, one line per call.

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <cstdio>

// One element of the shortcut list that BindShortcuts receives: an id and a property map. QtDBus
// can convert it only through the two stream operators below, and only once main has registered
// both this type and its list.
struct Shortcut
{
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(Shortcut)

QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Has to read the fields in the order the writer puts them, id and then properties inside one
// structure, because D-Bus data is positional and carries no field names.
const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

// Set once by main from the command line before the objects go on the bus; after that the slots
// only read them.
QString mode;
QString picture;
QString logPath;
const QString kDesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Opens and closes the file for each line, so a line is flushed and can be read by another process
// once the call is logged. Append mode keeps the earlier lines.
void log(const QString &line)
{
    QFile file(logPath);
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

// Derives an object path from the caller's unique bus name and the token it chose, so the caller
// can work out the path and listen there before it calls. Kind "request", sender ":1.42" and token
// "t1" give /org/freedesktop/portal/desktop/request/1_42/t1.
QString handlePath(const char *kind, const QDBusMessage &call, const QString &token)
{
    QString sender = call.service();
    // Path elements may hold only letters, digits and underscores, so the leading colon goes and
    // the dots are replaced.
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(QLatin1String(kind), sender, token);
}

// The Response comes after the method's reply, as a real portal's does.
void respondLater(QObject *context, const QString &requestPath, uint response, const QVariantMap &results)
{
    // The lambda holds copies because the caller's arguments are gone when the timer fires;
    // destroying the context object cancels it.
    QTimer::singleShot(50, context, [requestPath, response, results] {
        QDBusMessage signal = QDBusMessage::createSignal(
            requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << response << results;
        QDBusConnection::sessionBus().send(signal);
    });
}

} // namespace

class ScreenshotAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")

public:
    explicit ScreenshotAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}

public slots:
    // QtDBus fills in the trailing message parameter itself; it is not part of the D-Bus signature
    // and is here for the sender's name. The reply holds just the request path, and the outcome
    // follows in the Response signal.
    QDBusObjectPath Screenshot(const QString &, const QVariantMap &options, const QDBusMessage &call)
    {
        const bool interactive = options.value(QStringLiteral("interactive")).toBool();
        log(interactive ? QStringLiteral("interactive=true") : QStringLiteral("interactive=false"));
        const QString path =
            handlePath("request", call, options.value(QStringLiteral("handle_token")).toString());
        // With interactive-only, a call with interactive=false gets response 2 and an empty map,
        // and one with interactive=true gets response 0 and the picture's file URL. An absent
        // option counts as false.
        const bool answer =
            mode == QLatin1String("answer") || (mode == QLatin1String("interactive-only") && interactive);
        QVariantMap results;
        if (answer)
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(picture).toString());
        respondLater(this, path, answer ? 0 : 2, results);
        return QDBusObjectPath(path);
    }
};

class GlobalShortcutsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")

public:
    explicit GlobalShortcutsAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent)
    {
        setAutoRelaySignals(true);
    }

signals:
    // Emitting this sends a D-Bus signal from the exported desktop object, not from the session's
    // path, so the session argument tells listeners whose shortcut fired.
    void Activated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong timestamp,
                   const QVariantMap &options);

public slots:
    // Two tokens give two paths: the request path, where the Response will appear, and the session
    // path, which travels in that Response as a string.
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &call)
    {
        log(QStringLiteral("CreateSession"));
        const QString path =
            handlePath("request", call, options.value(QStringLiteral("handle_token")).toString());
        const QString session =
            handlePath("session", call, options.value(QStringLiteral("session_handle_token")).toString());
        respondLater(this, path, 0, {{QStringLiteral("session_handle"), session}});
        return QDBusObjectPath(path);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath &session, const QList<Shortcut> &shortcuts,
                                  const QString &, const QVariantMap &options, const QDBusMessage &call)
    {
        for (const Shortcut &s : shortcuts)
            log(QStringLiteral("BindShortcuts %1 %2 %3")
                    .arg(s.id, s.properties.value(QStringLiteral("preferred_trigger")).toString(),
                         s.properties.value(QStringLiteral("description")).toString()));
        const QString path =
            handlePath("request", call, options.value(QStringLiteral("handle_token")).toString());
        const bool refuse = mode == QLatin1String("refuse");
        // Both outcomes carry an empty result map, so a client can tell them apart by the response
        // code alone.
        respondLater(this, path, refuse ? 2 : 0, {});
        if (!refuse) {
            // 300 ms is later than the 50 ms of the Response, so the client hears that binding
            // succeeded before the first activation. The session and the list are captured by
            // value to outlive the call.
            QTimer::singleShot(300, this, [this, session, shortcuts] {
                for (const Shortcut &s : shortcuts)
                    emit Activated(session, s.id, quint64(QDateTime::currentMSecsSinceEpoch()), {});
            });
        }
        return QDBusObjectPath(path);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Both registrations come before the object is exported: the list is converted element by
    // element through the operators above, and QtDBus cannot deliver a BindShortcuts call whose
    // argument type it does not know.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    const QStringList args = app.arguments();
    // The value is the argument after its option: in "fakeportal --mode refuse" the option has
    // index 1, so index 2 is read.
    mode = args.value(args.indexOf(QStringLiteral("--mode")) + 1);
    picture = args.value(args.indexOf(QStringLiteral("--picture")) + 1);
    logPath = args.value(args.indexOf(QStringLiteral("--log")) + 1);
    // Carries no behaviour of its own; the adaptors attach to it as children, which is how
    // ExportAdaptors finds them and how they get deleted.
    QObject desktop;
    new ScreenshotAdaptor(&desktop);
    new GlobalShortcutsAdaptor(&desktop);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name, so a client that waits for the name to appear
    // finds the interfaces already there. If the name cannot be had, the process ends with 1.
    if (!bus.registerObject(kDesktopPath, &desktop, QDBusConnection::ExportAdaptors) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fakeportal: cannot register: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "fakeportal.moc"

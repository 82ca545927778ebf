/*
 * Builds the program's help text and, on request, a complete service folder: certificates,
 * settings, client files and an account store. makeFolder checks its options first and then works
 * in the order in which the results depend on one another: certificates before the client's copy
 * of the CA, service.ini before it is loaded back, the store before the account in it. One set of
 * secrets goes into both INI files, so that the service and its clients hold the same signing
 * values. A step that fails ends the run at once and leaves behind what was already written.
 */
#include "server/servicecommands.h"

#include "server/accountstore.h"
#include "server/serviceapi.h"
#include "server/serviceconfig.h"
#include "server/servicefolder.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include <sys/stat.h>

namespace ServiceCommands {

namespace {

// Where the clients' files go on each client machine, for every user there.
const char kClientFolder[] = "/etc/xdg/lumomath";
const int kDefaultPort = 8443;

// Gives 2, the status the help text lists for bad settings, so that a caller can report and leave
// in one return statement.
int failed(const QString &message)
{
    std::fprintf(stderr, "lumomath-service: %s\n", message.toLocal8Bit().constData());
    return 2;
}

// The value after option, or fallback; *ok false when the option is there without a value.
QString optionValue(const QStringList &arguments, const QString &option, const QString &fallback, bool *ok)
{
    // The first occurrence counts; a repeated option is ignored.
    const int at = arguments.indexOf(option);
    if (at < 0)
        return fallback;
    // A following word that starts with -- is the next option, not a value: in --host --port 9000
    // the host counts as missing. *ok is only set to false here and never back to true, so one
    // flag can collect the outcome of several calls.
    if (at + 1 >= arguments.size() || arguments.at(at + 1).startsWith(QLatin1String("--"))) {
        *ok = false;
        return QString();
    }
    return arguments.at(at + 1);
}

} // namespace

// makeFolder prints this to stderr on bad usage. The default port and account name stand here as
// plain text, so they must be changed together with kDefaultPort and the fallback in makeFolder.
QString helpText()
{
    return QStringLiteral(
        "Usage: lumomath-service --config FILE     serve with the settings in FILE\n"
        "       lumomath-service --user            serve this user's own service (started by LumoMath)\n"
        "       lumomath-service --make-folder DIR [--host NAME] [--port N] [--account NAME] [--email "
        "ADDRESS]\n"
        "       lumomath-service --help\n"
        "\n"
        "The LumoMath service: accounts, credit, payment codes and formula recognition over HTTPS.\n"
        "\n"
        "  --config FILE     An INI file: [server] address, port, certificate, privateKey, database,\n"
        "                    secretKey, publicBaseUrl, registrationPagePort, ...; [service] the sign-in\n"
        "                    signature's values (signingKey, signingSalt, signingModulus1, "
        "signingModulus2);\n"
        "                    [recognizer], [limits], [workers], [demo]. Relative paths are taken from the\n"
        "                    file's folder. Every setting is listed in the README (\"The local service\").\n"
        "  --user            Uses ~/.config/lumomath/service.ini and ~/.local/share/lumomath/service/, made\n"
        "                    with random secrets on first use; writes the client's deployment.ini there\n"
        "                    while it listens and stops when no LumoMath window has used it for a while.\n"
        "  --make-folder DIR Makes a ready-to-run service in the new folder DIR: certs/ (a private CA and a\n"
        "                    server certificate for 127.0.0.1, localhost and --host), service.ini with\n"
        "                    comments and random secrets, accounts.sqlite with a first account (--account,\n"
        "                    default admin; its password is printed once) and client/ (deployment.ini and\n"
        "                    the CA, for /etc/xdg/lumomath/ on the client machines). --host NAME makes it\n"
        "                    listen on every address and be reached as https://NAME:PORT/; --port N\n"
        "                    (default 8443).\n"
        "\n"
        "It prints \"listening on URL\" when it serves and logs one line per request to stderr.\n"
        "Exit status: 0 stopped (SIGINT, SIGTERM), 1 bad usage, 2 bad settings, 3 cannot listen,\n"
        "4 this user's service runs already (--user).\n");
}

// Gives 0 when the folder is ready, 1 for bad options and 2 when a step fails. After a failure
// part way, a second run refuses the same folder because it is no longer empty; it has to be
// removed first.
int makeFolder(const QStringList &arguments)
{
    const int at = arguments.indexOf(QStringLiteral("--make-folder"));
    bool ok = true;
    const QString folder = optionValue(arguments, QStringLiteral("--make-folder"), QString(), &ok);
    const QString host = optionValue(arguments, QStringLiteral("--host"), QString(), &ok);
    const QString portText =
        optionValue(arguments, QStringLiteral("--port"), QString::number(kDefaultPort), &ok);
    const QString account = optionValue(arguments, QStringLiteral("--account"), QStringLiteral("admin"), &ok);
    // A host with a dot, such as math.example.org, becomes the part after the @; a host without
    // one, or none at all, gives localhost.localdomain instead.
    const QString email =
        optionValue(arguments, QStringLiteral("--email"),
                    account + QLatin1Char('@') +
                        (host.contains(QLatin1Char('.')) ? host : QStringLiteral("localhost.localdomain")),
                    &ok);
    bool portOk = false;
    const int port = portText.toInt(&portOk);
    // Port 0, which service.ini allows for any free port, is refused here, because the URL written
    // for the clients needs a fixed number.
    if (at < 0 || !ok || folder.isEmpty() || !portOk || port < 1 || port > 65535) {
        std::fprintf(stderr, "%s", helpText().toLocal8Bit().constData());
        return 1;
    }
    // Made absolute because the start command printed at the end must work from whatever folder it
    // is typed in.
    const QDir dir(QDir::cleanPath(QDir::current().absoluteFilePath(folder)));
    // An existing empty folder is accepted. Refusing a filled one keeps an earlier CA or account
    // store from being overwritten.
    if (dir.exists() && !dir.isEmpty())
        return failed(QStringLiteral("%1 exists and is not empty; give a new folder").arg(dir.path()));
    ::umask(077);
    QString error;
    // The mask set above stays in force for the rest of the process, so these folders, and files
    // created later, start out without rights for group and others.
    if (!QDir().mkpath(dir.filePath(QStringLiteral("certs"))) ||
        !QDir().mkpath(dir.filePath(QStringLiteral("client"))))
        return failed(QStringLiteral("cannot make %1").arg(dir.path()));

    const QStringList hosts = host.isEmpty() ? QStringList() : QStringList{host};
    if (!ServiceFolder::makeCertificates(dir.filePath(QStringLiteral("certs")), hosts, &error))
        return failed(error);
    ServiceFolder::ServiceSettings settings;
    // A host name means that other machines connect, so the service listens on every IPv4 address;
    // without one it stays on the loopback address.
    settings.address = host.isEmpty() ? QStringLiteral("127.0.0.1") : QStringLiteral("0.0.0.0");
    settings.port = port;
    const QString base =
        QStringLiteral("https://%1:%2/").arg(host.isEmpty() ? QStringLiteral("127.0.0.1") : host).arg(port);
    // Without a host the setting stays out of service.ini, and the service takes the base URL from
    // its bound socket.
    if (!host.isEmpty())
        settings.publicBaseUrl = base;
    // Relative on purpose: load resolves them against the folder of service.ini, so the folder can
    // be moved as a whole.
    settings.certificates = {QStringLiteral("certs/ca.pem"), QStringLiteral("certs/ca.key"),
                             QStringLiteral("certs/server.pem"), QStringLiteral("certs/server.key")};
    settings.database = QStringLiteral("accounts.sqlite");
    settings.secrets = ServiceFolder::makeSecrets();
    const QString iniPath = dir.filePath(QStringLiteral("service.ini"));
    QFile ca(dir.filePath(QStringLiteral("certs/ca.pem")));
    // The place of the CA on a client machine once the files are installed there, not its place in
    // this folder.
    const QString clientCa = QStringLiteral("%1/lumomath-ca.pem").arg(QLatin1String(kClientFolder));
    // The chain stops at the first failure. Opening the CA file does not fill error, so an empty
    // error below means that this was the step that failed.
    if (!ServiceFolder::writePrivateFile(iniPath, ServiceFolder::serviceIni(settings), &error) ||
        !ca.open(QIODevice::ReadOnly) ||
        !ServiceFolder::writePrivateFile(dir.filePath(QStringLiteral("client/lumomath-ca.pem")), ca.readAll(),
                                         &error) ||
        !ServiceFolder::writePrivateFile(
            dir.filePath(QStringLiteral("client/deployment.ini")),
            ServiceFolder::clientDeploymentIni(base, base, settings.secrets, clientCa), &error))
        return failed(error.isEmpty() ? QStringLiteral("cannot read the CA certificate") : error);

    // The first account, made through the same checks as a registration.
    ServiceConfig config;
    // Loading the new file puts it through the same checks as a service start and turns the
    // database path into an absolute one for the store.
    if (!ServiceConfig::load(iniPath, &config, &error))
        return failed(error);
    const std::unique_ptr<AccountStore> store = AccountStore::open(config.database, &error);
    if (!store)
        return failed(error);
    ServiceApi api(config, *store);
    const QString password = ServiceFolder::randomText(16);
    // The account name doubles as the display name, and the password is passed twice because
    // registration compares it with its repetition.
    const ServiceApi::Registration made = api.registerAccount(account, account, email, password, password);
    if (!made.created)
        return failed(QStringLiteral("the first account was not made: %1").arg(made.message));

    // Reached only after every step has succeeded. This goes to stdout, while failures go to
    // stderr.
    std::printf("Made a LumoMath service in %s:\n"
                "  service.ini       its settings (start: lumomath-service --config %s)\n"
                "  certs/            its private CA and the server certificate for %s\n"
                "  accounts.sqlite   the account store\n"
                "  client/           deployment.ini and lumomath-ca.pem for each client machine, readable\n"
                "                    by its users: sudo install -m 644 -D -t %s client/*\n"
                "First account: %s   password: %s   (shown only now)\n",
                qPrintable(dir.path()), qPrintable(iniPath), qPrintable(base), kClientFolder,
                qPrintable(account), qPrintable(password));
    return 0;
}

} // namespace ServiceCommands

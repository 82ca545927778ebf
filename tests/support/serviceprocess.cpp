/*
 * Runs the local service as a child process and learns its port from the first line it prints,
 * since the settings ask for port 0. The certificates have to exist before start(), which hands
 * over to boundPort() once the process runs.
 */
#include "tests/support/serviceprocess.h"

#include <QRegularExpression>

namespace {

constexpr int kStartTimeoutMs = 5000;

} // namespace

bool ServiceProcess::makeCertificates(const QString &dir)
{
    return QProcess::execute(QStringLiteral(LUMO_MAKE_CERTS), {dir}) == 0;
}

QString ServiceProcess::serverSettings()
{
    return QStringLiteral("[server]\nport=0\ncertificate=server.pem\nprivateKey=server.key\n");
}

int ServiceProcess::start(QProcess &service, const QString &program, const QString &configFile,
                          QString *error)
{
    service.start(program, {QStringLiteral("--config"), configFile});
    if (!service.waitForStarted(kStartTimeoutMs)) {
        *error = service.errorString();
        return 0;
    }
    return boundPort(service, error);
}

int ServiceProcess::boundPort(QProcess &service, QString *error, int timeoutMs)
{
    if (!service.waitForReadyRead(timeoutMs)) {
        *error = QStringLiteral("the service said nothing");
        return 0;
    }
    const QString line = QString::fromUtf8(service.readLine()).trimmed();
    // The pattern is anchored at both ends, so additional text on the line counts as a failure; a
    // line ending in :40123/ gives 40123.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^listening on https://127\\.0\\.0\\.1:(\\d+)/$")).match(line);
    if (!match.hasMatch()) {
        *error = line;
        return 0;
    }
    return match.captured(1).toInt();
}

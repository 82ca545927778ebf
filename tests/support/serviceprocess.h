#ifndef LUMOMATH_SERVICEPROCESS_H
#define LUMOMATH_SERVICEPROCESS_H

#include <QProcess>
#include <QString>

// The local service as tests and benchmarks start it: certificates made for the run, a settings
// file whose [server] group begins with serverSettings(), and the port the service bound (it is
// given port 0: any free one). The program's path comes from the caller's build.
namespace ServiceProcess {

// Runs tools/make-certs in dir: ca.pem, server.pem and server.key for 127.0.0.1, and the rest.
bool makeCertificates(const QString &dir);
// The [server] lines every run shares: any free port, and the certificate made above.
QString serverSettings();
// Starts program with --config configFile and waits for the port it listens on (see boundPort).
int start(QProcess &service, const QString &program, const QString &configFile, QString *error);
// The port of the service's first line, "listening on https://127.0.0.1:PORT/"; 0 with the reason
// in *error when the service said something else or nothing within timeoutMs.
int boundPort(QProcess &service, QString *error, int timeoutMs = 30000);

} // namespace ServiceProcess

#endif

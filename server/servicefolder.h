#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a service needs before it can run, made with fresh random secrets: a private CA and a server
// certificate for the service's host names, the service's INI file with every setting explained, and
// the client's deployment.ini that matches it. Used for an operator's ready-to-run folder and for the
// per-user service a desktop starts.
namespace ServiceFolder {

// The signing values the client and the service share, and the key of the service's form tokens.
struct Secrets
{
    QString signingKey;  // 26 characters
    QString signingSalt; // 8 characters
    int signingModulus1 = 1;
    int signingModulus2 = 1;
    QString secretKey; // 48 characters
};

// Where the certificate files are.
struct Certificates
{
    QString caCertificate;
    QString caKey;
    QString serverCertificate;
    QString serverKey;
};

Certificates certificatesIn(const QString &folder);

// Letters and digits from the system's cryptographic random source.
QString randomText(int length);
Secrets makeSecrets();

// Writes content through a temporary file, readable and writable by the owner only.
bool writePrivateFile(const QString &path, const QByteArray &content, QString *error);

// A new CA and a server certificate signed by it, for 127.0.0.1, localhost and hosts.
bool makeCertificates(const QString &folder, const QStringList &hosts, QString *error);
// Signs a new server certificate with the folder's CA when the present one ends within
// renewalDays (or cannot be read).
bool renewServerCertificate(const QString &folder, const QStringList &hosts, int renewalDays, QString *error);

// The service's INI text. address and port: where it listens; paths as they should stand in the file.
struct ServiceSettings
{
    QString address = QStringLiteral("127.0.0.1");
    int port = 0;
    int registrationPagePort = -1; // -1: none
    QString publicBaseUrl;         // empty: the bound address
    Certificates certificates;
    QString database;
    Secrets secrets;
};
QByteArray serviceIni(const ServiceSettings &settings);

// The client's deployment.ini for a service at serviceBaseUrl.
QByteArray clientDeploymentIni(const QString &serviceBaseUrl, const QString &webSiteBaseUrl,
                               const Secrets &secrets, const QString &caCertificates);

} // namespace ServiceFolder

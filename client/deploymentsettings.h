#ifndef LUMOMATH_DEPLOYMENTSETTINGS_H
#define LUMOMATH_DEPLOYMENTSETTINGS_H

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

// The values of the sign-in signature, shared with the service.
struct SigningSettings
{
    QByteArray key;  // 26 ASCII characters
    QByteArray salt; // 8 ASCII characters
    int modulus1 = 1;
    int modulus2 = 1;
};

// The service's addresses and signing values, delivered with the client in deployment.ini
// (group [service]). Read once at start and checked; a value that fails a check leaves the
// settings invalid with a message that names the setting and what is wrong with it.
class DeploymentSettings
{
public:
    QString serviceBaseUrl; // https, ends with "/"
    QString webSiteBaseUrl; // http or https, ends with "/"
    QString editorPageUrl;
    SigningSettings signing;
    QList<QSslCertificate> caCertificates; // trusted in addition to the system's roots
    int recognitionTimeoutMs = 30000;      // a recognition call, from sending to the last byte
    int requestTimeoutMs = 15000;          // every other call and picture download

    bool isValid() const { return valid; }
    QString problem() const { return problemText; }

    QUrl apiUrl() const;
    QUrl payUrl() const;
    QUrl registerPageUrl() const;

    static QString defaultFilePath();
    static DeploymentSettings load(const QString &filePath);

private:
    bool valid = false;
    QString problemText;
};

#endif

#ifndef LUMOMATH_SERVICEREQUEST_H
#define LUMOMATH_SERVICEREQUEST_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

// The account values that travel in the request headers.
struct AccountHeaders
{
    QString token;
    QString userId;
    QString email;
};

// Builds every request the client sends to the service, and the avatar download.
class ServiceRequest
{
public:
    // The request attribute that keeps the action a request was sent with.
    static constexpr QNetworkRequest::Attribute kSentActionAttribute = QNetworkRequest::User;

    // A POST request for one service call: TLS checked against the system's roots plus extraCas,
    // TLS 1.2 or later, the envelope headers for the action, redirects not followed.
    static QNetworkRequest build(const QUrl &url, int action, const AccountHeaders &account,
                                 const QList<QSslCertificate> &extraCas);
    // The request body: the object as compact JSON in UTF-8.
    static QByteArray body(const QJsonObject &json);
    // A plain GET with no added headers; https is checked as for the service.
    static QNetworkRequest avatar(const QUrl &url, const QList<QSslCertificate> &extraCas);

    static QSslConfiguration tlsConfiguration(const QList<QSslCertificate> &extraCas);
};

#endif

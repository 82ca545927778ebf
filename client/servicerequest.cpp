#include "client/servicerequest.h"

#include "protocol/serviceprotocol.h"
#include <QJsonDocument>
#include <QSslConfiguration>

namespace {

void applyTls(QNetworkRequest &request, const QList<QSslCertificate> &extraCas)
{
    if (request.url().scheme() == QLatin1String("https"))
        request.setSslConfiguration(ServiceRequest::tlsConfiguration(extraCas));
}

// A header value may not break the header block: line breaks and NUL bytes are dropped.
QByteArray headerValue(const QString &text)
{
    QByteArray value = text.toUtf8();
    if (value.isNull())
        value = QByteArray(""); // a null value would drop the header; an empty account is still sent
    value.replace('\r', QByteArray()).replace('\n', QByteArray()).replace('\0', QByteArray());
    return value;
}

} // namespace

QSslConfiguration ServiceRequest::tlsConfiguration(const QList<QSslCertificate> &extraCas)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraCas);
    return tls;
}

QNetworkRequest ServiceRequest::build(const QUrl &url, int action, const AccountHeaders &account,
                                      const QList<QSslCertificate> &extraCas)
{
    QNetworkRequest request(url);
    applyTls(request, extraCas);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json;charset=UTF-8"));
    request.setRawHeader("Connection", "Keep-Alive");
    request.setRawHeader(ServiceHeader::action, QByteArray::number(action));
    request.setAttribute(kSentActionAttribute, action); // which call a failed reply belongs to
    request.setRawHeader(ServiceHeader::token, headerValue(account.token));
    // The sign-in carries no account of its own yet: its credentials are in the body.
    if (action > int(ServiceAction::Login)) {
        request.setRawHeader(ServiceHeader::userId, headerValue(account.userId));
        request.setRawHeader(ServiceHeader::email, headerValue(account.email));
    }
    return request;
}

QByteArray ServiceRequest::body(const QJsonObject &json)
{
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QNetworkRequest ServiceRequest::avatar(const QUrl &url, const QList<QSslCertificate> &extraCas)
{
    QNetworkRequest request(url);
    applyTls(request, extraCas);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

#include "client/serviceclient.h"

#include "client/loginconfig.h"
#include "client/remoteimage.h"
#include "client/replybounds.h"
#include "client/servicereply.h"
#include "client/servicerequest.h"
#include "client/signinreply.h"
#include "protocol/serviceprotocol.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// The reply property that tells which channel a reply belongs to.
const char *const kChannelProperty = "lumoServiceChannel";

bool isNonEmptyText(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isString() && !value.toString().isEmpty();
}

qint32 secondsNow()
{
    return qint32(QDateTime::currentSecsSinceEpoch());
}

} // namespace

ServiceClient::ServiceClient(const DeploymentSettings &deployment, QObject *parent)
    : QObject(parent), settings(deployment), network(new QNetworkAccessManager(this))
{
    qRegisterMetaType<AccountSession>();
    qRegisterMetaType<ServiceAction>();
    qRegisterMetaType<ServiceClient::Failure>();
    qRegisterMetaType<PayOptions>();
    qRegisterMetaType<RecognitionResult>();
}

QNetworkReply *ServiceClient::send(Channel channel, QNetworkReply *reply)
{
    reply->setProperty(kChannelProperty, int(channel));
    return reply;
}

int ServiceClient::openCalls(Channel channel) const
{
    int open = 0;
    for (const QNetworkReply *reply : network->findChildren<QNetworkReply *>())
        open += reply->property(kChannelProperty).toInt() == int(channel) ? 1 : 0;
    return open;
}

void ServiceClient::post(ServiceAction action, const QJsonObject &body)
{
    if (!settings.isValid()) {
        // Nothing is sent, so no answer will come to end the call.
        emit callFailed(action, tr("服务设置有误，无法连接服务"), Failure::NoService);
        emit callEnded();
        return;
    }
    QNetworkReply *reply =
        send(Channel::Api, network->post(ServiceRequest::build(settings.apiUrl(), int(action),
                                                               account.headers(), settings.caCertificates),
                                         ServiceRequest::body(body)));
    // A call that takes too long or answers too much ends as a network error.
    ReplyBounds::apply(
        reply, action == ServiceAction::Recognize ? settings.recognitionTimeoutMs : settings.requestTimeoutMs,
        ReplyBounds::kMaxApiBodyBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { dispatch(reply); });
}

void ServiceClient::dispatch(QNetworkReply *reply)
{
    const ServiceReply answer = ServiceReply::read(reply);
    const auto sent = ServiceAction(answer.sentAction);
    switch (answer.outcome) {
    case ServiceReply::Outcome::TransportError: // a time-out or an oversized body too
        emit callFailed(sent, tr("网络错误"), Failure::Network);
        break;
    case ServiceReply::Outcome::HttpFailure:
        emit callFailed(sent, tr("请求失败"), Failure::HttpStatus);
        break;
    case ServiceReply::Outcome::NoStatus:
    case ServiceReply::Outcome::NotJson:
        emit callFailed(sent, tr("请求失败"), Failure::BadAnswer);
        break;
    case ServiceReply::Outcome::Ok:
        // Dispatched on the action the answer echoes, not on the one that was sent.
        switch (ServiceAction(answer.action)) {
        case ServiceAction::Login:
        case ServiceAction::AutoLogin:
            signInAnswered(answer.object, answer.success);
            break;
        case ServiceAction::Pay:
            if (PayOptions::isPriceList(answer.object, answer.success))
                emit priceListArrived(PayOptions::read(answer.object));
            break;
        case ServiceAction::Logout:
            break; // signed out at the call; a late answer must not sign out a newer sign-in
        case ServiceAction::Recognize:
            emit recognised(RecognitionResult::read(answer.object, answer.success));
            break;
        default:
            emit callFailed(sent, tr("请求失败"), Failure::BadAnswer); // an answer to no known call
            break;
        }
        break;
    }
    emit callEnded();
    reply->deleteLater();
}

void ServiceClient::signIn(const QString &userId, const QString &password, bool keepSignedIn)
{
    // One reading of the clock for both the body and the signature.
    const int time = int(QDateTime::currentSecsSinceEpoch());
    const QJsonObject body{
        {ServiceKey::userId, userId},
        {ServiceKey::password, password},
        {ServiceKey::autoSignIn, keepSignedIn ? QStringLiteral("1") : QStringLiteral("0")},
        {ServiceKey::time, time},
        {ServiceKey::sign, LoginConfig(settings.signing).createSign(userId, password, time)},
    };
    post(ServiceAction::Login, body);
}

void ServiceClient::signInFromSettingsFile()
{
    if (!settings.isValid())
        return;
    const QJsonObject stored = LoginConfig().readAutoLogin();
    const QJsonValue autoFlag = stored.value(ServiceKey::autoSignIn);
    if (isNonEmptyText(stored, ServiceKey::email) && isNonEmptyText(stored, ServiceKey::userId) &&
        isNonEmptyText(stored, ServiceKey::token) && autoFlag.isDouble() && autoFlag.toInt() == 1)
        post(ServiceAction::AutoLogin, stored);
}

void ServiceClient::signInAnswered(const QJsonObject &reply, bool success)
{
    const SignInReply answer = SignInReply::fromObject(reply);
    if (!success) {
        emit signInRefused(answer.message);
        return;
    }
    account = AccountSession{true, answer.token, answer.userName, answer.userId, answer.email};
    const LoginConfig config;
    if (answer.keepSignedIn)
        config.saveLoginConfig(account.userId, account.token, account.email, 1);
    else
        config.saveLoginConfig(QString(), QString(), QString(), 0);
    emit signedIn(account);
    fetchAvatar(answer.avatarUrl);
}

// Signs out on this computer at once, whether or not the service can be reached. The service is told
// once: the call goes out first, as it carries the account's headers, and a failed call is not repeated.
void ServiceClient::signOut()
{
    post(ServiceAction::Logout, QJsonObject{{ServiceKey::userId, account.userId}});
    signOutHere();
}

void ServiceClient::signOutHere()
{
    account = AccountSession();
    LoginConfig().saveLoginConfig(QString(), QString(), QString(), 0);
    emit signedOut();
}

void ServiceClient::fetchAvatar(const QString &url)
{
    const QUrl address(url);
    if (url.isEmpty() || !RemoteImage::isFetchable(address))
        return;
    QNetworkReply *reply =
        send(Channel::Avatar, network->get(ServiceRequest::avatar(address, settings.caCertificates)));
    RemoteImage::limitDownload(reply, settings.requestTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { avatarAnswered(reply); });
}

void ServiceClient::avatarAnswered(QNetworkReply *reply)
{
    reply->deleteLater();
    if (const std::optional<QImage> avatar = RemoteImage::fromReply(reply))
        emit avatarArrived(*avatar);
}

void ServiceClient::requestPriceList()
{
    post(ServiceAction::Pay, PayOptions::listRequest(secondsNow()));
}

void ServiceClient::requestPayCode(int fee)
{
    if (!settings.isValid())
        return;
    QNetworkReply *reply = send(
        Channel::PayCode, network->post(ServiceRequest::build(settings.payUrl(), int(ServiceAction::Pay),
                                                              account.headers(), settings.caCertificates),
                                        ServiceRequest::body(PayOptions::codeRequest(secondsNow(), fee))));
    RemoteImage::limitDownload(reply, settings.requestTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { payCodeAnswered(reply); });
}

void ServiceClient::payCodeAnswered(QNetworkReply *reply)
{
    reply->deleteLater();
    // A body that is no picture (or too large a one) gives a null image; a failed call gives nothing.
    if (const std::optional<QImage> code = RemoteImage::fromReply(reply))
        emit payCodeArrived(*code);
}

void ServiceClient::recognise(const QByteArray &png)
{
    const QJsonObject body{{ServiceKey::email, account.email},
                           {ServiceKey::img, QString::fromLatin1(png.toBase64())},
                           {ServiceKey::userId, account.userId}};
    post(ServiceAction::Recognize, body);
}

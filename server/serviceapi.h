#pragma once

#include "accountstore.h"
#include "serviceconfig.h"
#include "signinsigner.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// What the service answers, free of any transport: one JSON API with an action code per call, the
// payment-code picture, avatars and the registration of new accounts.
class ServiceApi
{
public:
    enum Action
    {
        Login = 1,
        Pay = 2,
        Logout = 4,
        AutoLogin = 5,
        Recognize = 6
    };

    // One call as it arrived: the headers the client sets, and the body.
    struct Request
    {
        std::optional<QByteArray> action;
        QString token;
        QString userId;
        QString email;
        QByteArray body;
    };

    struct Picture
    {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
    };

    struct Registration
    {
        bool created = false;
        QString message;
    };

    using Clock = std::function<qint64()>;

    ServiceApi(const ServiceConfig &config, AccountStore &store, Clock clock = {});

    // Base of the public URLs handed out (avatars); ends with "/".
    void setPublicBaseUrl(const QString &url) { publicBaseUrl = url; }

    // The answer to a call of the API endpoint: always an object with "action", "success" and "msg".
    QJsonObject api(const Request &request);
    // A PNG payment QR code, or a JSON refusal with a 4xx status.
    Picture payCode(const Request &request);
    // The avatar picture named by its key; empty if there is no such account.
    QByteArray avatar(const QString &avatarKey);
    Registration registerAccount(const QString &login, const QString &name, const QString &email,
                                 const QString &password, const QString &repeatedPassword);
    // Creates the configured demo account unless it exists already.
    bool seedDemoAccount(QString *error);

private:
    QJsonObject login(const QJsonObject &body);
    QJsonObject autoLogin(const QJsonObject &body);
    QJsonObject logout(const Request &request);
    QJsonObject priceList(const Request &request, const QJsonObject &body);
    QJsonObject recognize(const Request &request, const QJsonObject &body);
    QJsonObject signedIn(int action, const Account &account, const QString &token, bool autoSignIn) const;
    std::optional<Account> authenticate(const Request &request);
    qint64 tokenLifetime() const;

    ServiceConfig config;
    AccountStore &store;
    SignInSigner signer;
    Clock clock;
    QString publicBaseUrl;
};

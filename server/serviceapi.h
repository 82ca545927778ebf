#pragma once

#include "accountstore.h"
#include "recognizer.h"
#include "serviceconfig.h"
#include "serviceprotocol.h"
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
        bool unavailable = false; // the store could not be reached
    };

    using Clock = std::function<qint64()>;

    ServiceApi(const ServiceConfig &config, AccountStore &store, Clock clock = {});

    // Base of the public URLs handed out (avatars, order pages); ends with "/".
    void setPublicBaseUrl(const QString &url) { publicBaseUrl = url; }
    QString publicBase() const { return publicBaseUrl; }
    QString orderUrl(const QString &orderId) const;
    // What reads the pictures; it must outlive this object. Without one, recognition is refused.
    void setRecognizer(const Recognizer *reader) { recognizer = reader; }

    // The answer to a call of the API endpoint: always an object with "action", "success" and "msg",
    // also when the store cannot be reached.
    QJsonObject api(const Request &request);
    // A PNG payment QR code, or a JSON refusal with a 4xx status.
    Picture payCode(const Request &request);
    // The avatar picture named by its key; empty if there is no such account.
    QByteArray avatar(const QString &avatarKey);
    // Checks the fields, refuses a taken account name or e-mail address before hashing, then creates
    // the account with the free credit of a new account.
    Registration registerAccount(const QString &login, const QString &name, const QString &email,
                                 const QString &password, const QString &repeatedPassword);
    // Creates the configured demo account unless it exists already, and raises its credit to the
    // configured amount.
    bool seedDemoAccount(QString *error);

private:
    QJsonObject dispatch(const Request &request);
    Picture makePayCode(const Request &request);
    Registration createAccount(const QString &login, const QString &name, const QString &email,
                               const QString &password, const QString &repeatedPassword, qint64 credit);
    QJsonObject login(const QJsonObject &body);
    QJsonObject autoLogin(const QJsonObject &body);
    QJsonObject logout(const Request &request);
    QJsonObject priceList(const Request &request, const QJsonObject &body);
    QJsonObject recognize(const Request &request, const QJsonObject &body);
    QJsonObject signedIn(int action, const Account &account, const QString &token, bool autoSignIn) const;
    std::optional<Account> authenticate(const Request &request);
    bool hasCredit(const Account &account) const;
    bool chargeRecognition(const Account &account);
    qint64 tokenLifetime() const;

    ServiceConfig config;
    AccountStore &store;
    SignInSigner signer;
    Clock clock;
    QString publicBaseUrl;
    const Recognizer *recognizer = nullptr;
};

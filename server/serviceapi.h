#pragma once

#include "protocol/serviceprotocol.h"
#include "protocol/signinsigner.h"
#include "recognizer.h"
#include "server/accountstore.h"
#include "server/serviceconfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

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
        QString clientAddress = QString(); // the peer's address; empty when not known
    };

    // The answer to a call, or, for a call whose costly part (password hashing, recognition) is to run
    // on a pool of its own, the rest of the call once its cheap checks passed. The rest may run on
    // any thread; dropping it unrun gives back what the call had taken (an account's share).
    struct Answer
    {
        QJsonObject reply;
        std::function<QJsonObject()> rest;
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

    // The client that ADDRESS stands for, as limits per address count it: an IPv4 address itself, an
    // IPv6 address by its /64 network, which one client usually holds whole.
    static QString clientOf(const QString &address);

    // Base of the public URLs handed out (avatars, order pages); ends with "/".
    void setPublicBaseUrl(const QString &url) { publicBaseUrl = url; }
    QString publicBase() const { return publicBaseUrl; }
    QString orderUrl(const QString &orderId) const;
    // What reads the pictures; it must outlive this object. Without one, recognition is refused.
    void setRecognizer(const Recognizer *reader) { recognizer = reader; }

    // The answer to a call of the API endpoint: always an object with "action", "success" and "msg",
    // also when the store cannot be reached.
    QJsonObject api(const Request &request);
    // The same in two steps: the cheap checks now, the costly rest (if any) when its pool runs it.
    Answer begin(const Request &request);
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
    class GuessTicket;
    class RecognitionShare;

    Answer dispatch(const Request &request);
    Picture makePayCode(const Request &request);
    Registration createAccount(const QString &login, const QString &name, const QString &email,
                               const QString &password, const QString &repeatedPassword, qint64 credit);
    Answer login(const QJsonObject &body, const QString &clientAddress);
    QJsonObject autoLogin(const QJsonObject &body);
    QJsonObject logout(const Request &request);
    QJsonObject priceList(const Request &request, const QJsonObject &body);
    Answer recognize(const Request &request);
    QJsonObject readPicture(const Account &account, const QByteArray &body);
    std::shared_ptr<RecognitionShare> takeRecognitionShare(qint64 accountId);
    QList<GuessLimit> guessLimits(const std::optional<Account> &account, const QString &userId,
                                  const QString &clientAddress) const;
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
    std::mutex sharesMutex;
    std::unordered_map<qint64, int> recognitionsInFlight; // per account, queued ones included
};

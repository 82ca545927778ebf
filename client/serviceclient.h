#ifndef LUMOMATH_SERVICECLIENT_H
#define LUMOMATH_SERVICECLIENT_H

#include "answer/recognitionresult.h"
#include "client/accountsession.h"
#include "client/deploymentsettings.h"
#include "client/payoptions.h"
#include "protocol/serviceaction.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// The client's one channel to the service, with no window: every API call goes out through post()
// and every answer is dispatched on the action it echoes into one typed signal per branch. It keeps
// the account session and fetches the two pictures that bypass the dispatcher (the avatar and the
// payment code). Every call is bounded in time and size.
class ServiceClient final : public QObject
{
    Q_OBJECT

public:
    // Why a call brought no usable answer.
    enum class Failure
    {
        NoService,  // the deployment settings are wrong: nothing was sent
        Network,    // no connection, TLS refused, a time-out, an oversized body, a status of 400 and above
        HttpStatus, // a status below 400 other than 200
        BadAnswer,  // no status, no JSON, or an answer to no known call
    };
    Q_ENUM(Failure)

    explicit ServiceClient(const DeploymentSettings &deployment, QObject *parent = nullptr);

    const DeploymentSettings &deployment() const { return settings; }
    const AccountSession &session() const { return account; }
    bool isSignedIn() const { return account.signedIn; }

    // The one request operation: the action's envelope, the JSON body, the action's time-out.
    void post(ServiceAction action, const QJsonObject &body);

    // The calls the panels make; each builds its body and posts it.
    void signIn(const QString &userId, const QString &password, bool keepSignedIn);
    void signInFromSettingsFile(); // only when config.ini holds a complete automatic sign-in
    void signOut();                // at once here; the service is told
    void requestPriceList();
    void requestPayCode(int fee); // a side channel: the answer is a picture
    void recognise(const QByteArray &png);
    void fetchAvatar(const QString &url); // a side channel; ignored unless the address may be fetched

    // What becomes of a finished reply of each channel; each releases the reply.
    void dispatch(QNetworkReply *reply);        // an API answer, into one signal per branch
    void avatarAnswered(QNetworkReply *reply);  // avatarArrived
    void payCodeAnswered(QNetworkReply *reply); // payCodeArrived

    // The three kinds of traffic: API calls through the dispatcher, and the two picture side channels.
    enum class Channel
    {
        Api,
        Avatar,
        PayCode,
    };
    // Calls of one kind still waiting for their answer.
    int openCalls(Channel channel) const;

    // Replaces the session without a service, for tests of what a signed-in user sees.
    void setSessionForTests(const AccountSession &session) { account = session; }

signals:
    void signedIn(const AccountSession &session);
    void signInRefused(const QString &message);
    void signedOut();
    void priceListArrived(const PayOptions &list);
    void payCodeArrived(const QImage &code);
    void recognised(const RecognitionResult &result);
    void avatarArrived(const QImage &avatar);
    void callFailed(ServiceAction sentAction, const QString &text, ServiceClient::Failure failure);
    // After every answer, whatever it was, and after a call that could not be sent.
    void callEnded();

private:
    QNetworkReply *send(Channel channel, QNetworkReply *reply);
    void signInAnswered(const QJsonObject &reply, bool success);
    void signOutHere();

    DeploymentSettings settings;
    AccountSession account;
    QNetworkAccessManager *network;
};

Q_DECLARE_METATYPE(ServiceAction)
Q_DECLARE_METATYPE(PayOptions)
Q_DECLARE_METATYPE(RecognitionResult)
Q_DECLARE_METATYPE(ServiceClient::Failure)

#endif

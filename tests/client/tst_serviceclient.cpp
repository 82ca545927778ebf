/*
 * Runs ServiceClient without a window against a scripted HTTPS peer and compares the signals it
 * emits with an expected list. SignalLog turns each signal into a short text and keeps the order;
 * a test scripts the reply, makes the call, waits for a text in the log and then compares the
 * whole list. Comparing whole lists is what catches a signal too many or in the wrong place. The
 * peer and the application directory live through all tests, while each test makes its own client.
 */
#include "client/appdirectory.h"
#include "client/deploymentsettings.h"
#include "client/loginconfig.h"
#include "client/serviceclient.h"
#include "tests/peer/testdeployment.h"
#include "tests/peer/testpeer.h"
#include "tests/peer/testpictures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kAnswerTimeoutMs = 10000;

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Without an avatar URL img_path is empty and no picture is fetched, so a plain sign-in logs no
// avatar entry.
QByteArray signedInAnswer(int action, const QString &avatarUrl = QString())
{
    return json({{QStringLiteral("action"), action},
                 {QStringLiteral("success"), true},
                 {QStringLiteral("user_name"), QStringLiteral("Alice")},
                 {QStringLiteral("user_id"), QStringLiteral("u-17")},
                 {QStringLiteral("token"), QStringLiteral("tk-17")},
                 {QStringLiteral("user_email"), QStringLiteral("alice@example.test")},
                 {QStringLiteral("img_path"), avatarUrl}});
}

// Every signal of the client, recorded in the order they came.
class SignalLog : public QObject
{
public:
    // The log is the context object of its connections, so they end with it; tests declare it
    // after the client. Client and log live in one thread, so entries are added during the emit
    // and a signal raised inside a call is in the list when that call returns.
    explicit SignalLog(ServiceClient &client)
    {
        connect(&client, &ServiceClient::signedIn, this,
                [this](const AccountSession &s) { add("signedIn:" + s.userName); });
        connect(&client, &ServiceClient::signInRefused, this,
                [this](const QString &m) { add("refused:" + m); });
        connect(&client, &ServiceClient::signedOut, this, [this] { add("signedOut"); });
        connect(&client, &ServiceClient::priceListArrived, this,
                [this](const PayOptions &list) { add("priceList:" + QString::number(list.options.size())); });
        // A QImage that holds no picture has width 0, which gives "payCode:0".
        connect(&client, &ServiceClient::payCodeArrived, this,
                [this](const QImage &code) { add("payCode:" + QString::number(code.width())); });
        connect(&client, &ServiceClient::recognised, this,
                [this](const RecognitionResult &r) { add(r.recognized ? "recognised" : "notRecognised"); });
        connect(&client, &ServiceClient::avatarArrived, this,
                [this](const QImage &avatar) { add("avatar:" + QString::number(avatar.width())); });
        connect(&client, &ServiceClient::callFailed, this,
                [this](ServiceAction sent, const QString &text, ServiceClient::Failure failure) {
                    // Gives for example "failed:6:请求失败:BadAnswer": the action as sent, the text
                    // for the user, the name of the failure. Text and name go in with one arg
                    // call, so a % in the text is not taken for a place marker.
                    add(QStringLiteral("failed:%1:%2:%3")
                            .arg(int(sent))
                            .arg(text,
                                 QString::fromLatin1(QMetaEnum::fromType<ServiceClient::Failure>().valueToKey(
                                     int(failure)))));
                });
        connect(&client, &ServiceClient::callEnded, this, [this] { add("ended"); });
    }

    bool waitFor(const QString &entry) const
    {
        // Runs the event loop while it waits, which is how replies get in. An entry from an
        // earlier step would satisfy it at once, so tests clear the log between steps.
        return QTest::qWaitFor([this, entry] { return entries.contains(entry); }, kAnswerTimeoutMs);
    }

    QStringList entries;

private:
    void add(const QString &entry) { entries.append(entry); }
};

} // namespace

// The service client on its own, with no window, against a real HTTPS peer on 127.0.0.1: one
// signal per branch of the dispatcher, the account session it keeps, and the two picture side channels.
class TestServiceClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void answersBecomeSignals_data();
    void answersBecomeSignals();
    void sessionFollowsSignInAndSignOut();
    void sidePicturesBypassTheDispatcher();
    void unusableSettingsEndTheCallAtOnce();

private:
    std::unique_ptr<ServiceClient> newClient();

    QTemporaryDir appDir;
    TestPeer peer;
};

void TestServiceClient::initTestCase()
{
    QVERIFY(appDir.isValid());
    QVERIFY(TestDeployment::servePeerTo(appDir.path(), peer));
    AppDirectory::setPathForTests(appDir.path());
}

void TestServiceClient::init()
{
    QFile::remove(LoginConfig::filePath());
    // peer.requests() is read by index, so the list has to start empty for each test and data row.
    peer.clearRequests();
}

std::unique_ptr<ServiceClient> TestServiceClient::newClient()
{
    const DeploymentSettings deployment =
        DeploymentSettings::load(appDir.filePath(QStringLiteral("deployment.ini")));
    // A client is made all the same; its calls would end with NoService, and the warning tells why
    // the test failed.
    if (!deployment.isValid())
        qWarning() << deployment.problem();
    return std::make_unique<ServiceClient>(deployment);
}

void TestServiceClient::answersBecomeSignals_data()
{
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("expected");

    const QJsonArray options{
        QJsonObject{{QStringLiteral("text"), QStringLiteral("10次")}, {QStringLiteral("fee"), 10}},
        QJsonObject{{QStringLiteral("text"), QStringLiteral("20次")}, {QStringLiteral("fee"), 20}}};
    // Each expected list ends in "ended": one result signal at most, then the end of the call,
    // whatever the reply was.
    QTest::newRow("sign-in") << 1 << 200 << signedInAnswer(1) << QStringList{"signedIn:Alice", "ended"};
    QTest::newRow("automatic sign-in")
        << 5 << 200 << signedInAnswer(5) << QStringList{"signedIn:Alice", "ended"};
    QTest::newRow("refused sign-in") << 1 << 200
                                     << json({{QStringLiteral("action"), 1},
                                              {QStringLiteral("success"), false},
                                              {QStringLiteral("msg"), QStringLiteral("密码错误")}})
                                     << QStringList{"refused:密码错误", "ended"};
    // Signing out has already changed the session when the call goes out, so the reply brings no
    // signal of its own.
    QTest::newRow("a sign-out answer changes nothing")
        << 4 << 200 << json({{QStringLiteral("action"), 4}, {QStringLiteral("success"), true}})
        << QStringList{"ended"};
    QTest::newRow("price list") << 2 << 200
                                << json({{QStringLiteral("action"), 2},
                                         {QStringLiteral("success"), true},
                                         {QStringLiteral("method"), QStringLiteral("get")},
                                         {QStringLiteral("data"), options}})
                                << QStringList{"priceList:2", "ended"};
    QTest::newRow("recognition") << 6 << 200
                                 << json({{QStringLiteral("action"), 6},
                                          {QStringLiteral("success"), true},
                                          {QStringLiteral("text"), QStringLiteral("$x$")}})
                                 << QStringList{"recognised", "ended"};
    // Sent as 6, answered as 1: the number in the reply picks the branch.
    QTest::newRow("dispatched on the echoed action")
        << 6 << 200 << signedInAnswer(1) << QStringList{"signedIn:Alice", "ended"};
    // A failure reports the action that was sent, 6, and not the 3 in the reply.
    QTest::newRow("unknown action") << 6 << 200 << json({{QStringLiteral("action"), 3}})
                                    << QStringList{"failed:6:请求失败:BadAnswer", "ended"};
    QTest::newRow("no JSON") << 2 << 200 << QByteArray("<html>")
                             << QStringList{"failed:2:请求失败:BadAnswer", "ended"};
    QTest::newRow("server error") << 1 << 500 << QByteArray("{}")
                                  << QStringList{"failed:1:网络错误:Network", "ended"};
    // The same text as for an unreadable answer, but another Failure value, so a receiver can tell
    // the two apart.
    QTest::newRow("unexpected status")
        << 6 << 204 << QByteArray() << QStringList{"failed:6:请求失败:HttpStatus", "ended"};
}

void TestServiceClient::answersBecomeSignals()
{
    QFETCH(int, sent);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, expected);

    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), status, answer));
    auto client = newClient();
    SignalLog log(*client);
    client->post(ServiceAction(sent), QJsonObject{{QStringLiteral("k"), 1}});
    QVERIFY(log.waitFor(QStringLiteral("ended")));
    QTest::qWait(50); // nothing more may follow
    QCOMPARE(log.entries, expected);
    QCOMPARE(peer.requests().value(0).header("action"), QByteArray::number(sent));
    QCOMPARE(client->openCalls(ServiceClient::Channel::Api), 0);
}

void TestServiceClient::sessionFollowsSignInAndSignOut()
{
    auto client = newClient();
    SignalLog log(*client);
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, signedInAnswer(1)));
    client->signIn(QStringLiteral("alice"), QStringLiteral("secret-1"), false);
    QVERIFY(log.waitFor(QStringLiteral("ended")));
    QVERIFY(client->isSignedIn());
    QCOMPARE(client->session().token, QStringLiteral("tk-17"));
    QCOMPARE(client->session().userId, QStringLiteral("u-17"));
    QCOMPARE(client->session().email, QStringLiteral("alice@example.test"));
    QVERIFY(TestDeployment::signInVerifies(peer.requests().value(0).json()));

    // Signing out ends the session at once, and the call that tells the service still carries the
    // account; its failure changes nothing here.
    log.entries.clear();
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 500, "{}"));
    client->signOut();
    // The event loop has not run since signOut, so no reply can be in yet: the session ends
    // without waiting for the service.
    QCOMPARE(log.entries, QStringList{"signedOut"});
    QVERIFY(!client->isSignedIn());
    QVERIFY(log.waitFor(QStringLiteral("ended")));
    const TestPeer::Request signOut = peer.requests().value(1);
    // The session is already empty here, so the headers must have been filled from it before it
    // was cleared.
    QCOMPARE(signOut.header("token"), QByteArray("tk-17"));
    QCOMPARE(signOut.header("userid"), QByteArray("u-17"));
    QCOMPARE(signOut.json().value(QStringLiteral("user_id")).toString(), QStringLiteral("u-17"));
    QCOMPARE(log.entries, (QStringList{"signedOut", "failed:4:网络错误:Network", "ended"}));
    QVERIFY(!client->isSignedIn());
    QVERIFY(client->session().token.isEmpty() && client->session().userId.isEmpty());
}

void TestServiceClient::sidePicturesBypassTheDispatcher()
{
    auto client = newClient();
    SignalLog log(*client);
    QVERIFY(peer.script(QStringLiteral("/avatar.png"), 200, pngOf(40, 30, Qt::red)));
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        signedInAnswer(1, peer.baseUrl() + QStringLiteral("avatar.png"))));
    client->signIn(QStringLiteral("alice"), QStringLiteral("secret-1"), false);
    QVERIFY(log.waitFor(QStringLiteral("avatar:40")));
    // The avatar is fetched in a call of its own that starts from the sign-in reply; it comes
    // after "ended" and adds no second one.
    QCOMPARE(log.entries, (QStringList{"signedIn:Alice", "ended", "avatar:40"}));

    log.entries.clear();
    QVERIFY(peer.script(QStringLiteral("/mathocr/pay"), 200, pngOf(100, 100, Qt::darkGreen)));
    client->requestPayCode(20);
    // Counted before any reply can arrive, on a channel apart from Api.
    QCOMPARE(client->openCalls(ServiceClient::Channel::PayCode), 1);
    QVERIFY(log.waitFor(QStringLiteral("payCode:100")));
    QTest::qWait(50);
    QCOMPARE(log.entries, QStringList{"payCode:100"}); // no end of an API call
    // The sign-in and avatar calls came before, so the last request is the one for the pay code.
    const TestPeer::Request payCall = peer.requests().constLast();
    QCOMPARE(payCall.path, QStringLiteral("/mathocr/pay"));
    QCOMPARE(payCall.header("token"), QByteArray("tk-17"));
    QCOMPARE(payCall.json().value(QStringLiteral("fee")).toInt(), 20);

    // A body that is no picture still opens the card, with an empty code area; a failed call does not.
    log.entries.clear();
    QVERIFY(peer.script(QStringLiteral("/mathocr/pay"), 200, "not a picture"));
    client->requestPayCode(10);
    QVERIFY(log.waitFor(QStringLiteral("payCode:0")));
    log.entries.clear();
    // A good picture under a bad status: if the body were looked at, "payCode:100" would be
    // logged.
    QVERIFY(peer.script(QStringLiteral("/mathocr/pay"), 500, pngOf(100, 100, Qt::darkGreen)));
    client->requestPayCode(10);
    // No signal marks this failure, so the count of open calls is the sign that the call is over.
    QVERIFY(QTest::qWaitFor([&client] { return client->openCalls(ServiceClient::Channel::PayCode) == 0; },
                            kAnswerTimeoutMs));
    QTest::qWait(50);
    QVERIFY2(log.entries.isEmpty(), qPrintable(log.entries.join(QLatin1Char(','))));
}

void TestServiceClient::unusableSettingsEndTheCallAtOnce()
{
    ServiceClient client{DeploymentSettings()};
    SignalLog log(client);
    client.post(ServiceAction::Recognize, QJsonObject());
    // Compared with no wait: both signals come from within post, so a caller must be ready for
    // them before post returns.
    QCOMPARE(log.entries, (QStringList{"failed:6:服务设置有误，无法连接服务:NoService", "ended"}));
    client.requestPayCode(10);
    QCOMPARE(client.openCalls(ServiceClient::Channel::PayCode), 0);
    // Time for a stray request to reach the peer before the list is read.
    QTest::qWait(50);
    QVERIFY(peer.requests().isEmpty());
}

// QImage works without a GUI application, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestServiceClient)
#include "tst_serviceclient.moc"

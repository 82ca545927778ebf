// Which pool each call waits for: the router with the real pages, API and an SQLite store, in process.
// Calls with costly work (hashing, recognition) run their cheap checks first and enter the costly
// pool only when those pass.
#include "protocol/signinsigner.h"
#include "server/accountstore.h"
#include "server/serviceapi.h"
#include "server/serviceconfig.h"
#include "server/servicepages.h"
#include "server/servicerouter.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Drives the router in process, with real pages, API and a temporary SQLite store, and checks
// which lane each request asks for as well as what it answers. Requests are built by small lambdas
// and passed to one helper, which calls the router, compares the lane of the optional follow-up
// with the expected one and then runs that follow-up directly. The steps share one store and one
// set of attempt counters, so their order matters: a later refusal depends on the attempts spent
// before it.
class TestServiceRouter : public QObject
{
    Q_OBJECT

private slots:
    void costlyPoolsOnlyPastTheChecks();
};

void TestServiceRouter::costlyPoolsOnlyPastTheChecks()
{
    // Declared before the store so that it is destroyed after it; the directory is deleted only
    // once the store object is gone.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    const std::unique_ptr<AccountStore> store =
        AccountStore::open(dir.filePath(QStringLiteral("accounts.sqlite")), &error);
    QVERIFY2(store, qPrintable(error));
    ServiceConfig config;
    config.signingKey = QStringLiteral("TestKey-abcdefghijklmnopqr");
    config.signingSalt = QStringLiteral("s4lt&Pep");
    config.signingModulus1 = 23;
    config.signingModulus2 = 10;
    config.demoAccount = QStringLiteral("demo");
    config.demoPassword = QStringLiteral("demo-pass-42");
    config.demoEmail = QStringLiteral("demo@example.com");
    config.demoName = QStringLiteral("demo");
    // The limits are this low so that one or a few requests exhaust them. The account limit (1) is
    // below the address limit (3), which lets the steps below hit each one separately.
    config.registrationLimit = 1;
    config.signInAttemptsPerAccount = 1;
    config.signInAttemptsPerAddress = 3;
    config.signInBackoffSeconds = 60;
    ServiceApi api(config, *store);
    QVERIFY2(api.seedDemoAccount(&error), qPrintable(error));
    ServicePages pages(config, api, *store);
    const ServiceRouter router(api, pages);
    // The moduli repeat signingModulus1 and signingModulus2 from the config; change them together,
    // or the signatures made here no longer match the server's settings.
    const SignInSigner signer(config.signingKey, config.signingSalt, 23, 10);

    const auto request = [](const QByteArray &method, const QByteArray &target, const QByteArray &body,
                            const QByteArray &from = "192.0.2.1") {
        WebRequest web;
        web.method = method;
        web.target = target;
        web.body = body;
        web.clientAddress = from;
        web.contentType = "application/x-www-form-urlencoded";
        return web;
    };
    // The user id and e-mail set on the request are those of the demo account for every call, even
    // when the JSON body names another user.
    const auto apiCall = [&](int action, const QJsonObject &body, const QString &token = QString()) {
        WebRequest web = request("POST", "/mathocr/api", QJsonDocument(body).toJson());
        web.hasAction = true;
        web.action = QByteArray::number(action);
        web.token = token.toUtf8();
        web.userId = "demo";
        web.email = config.demoEmail.toUtf8();
        return web;
    };
    const auto typedSignIn = [&](const QString &password, const QString &user = QStringLiteral("demo"),
                                 const QByteArray &from = "192.0.2.1") {
        // Read once, because the same value goes into both the body and the signature.
        const auto time = static_cast<qint32>(QDateTime::currentSecsSinceEpoch());
        WebRequest web = apiCall(1, {{QStringLiteral("user_id"), user},
                                     {QStringLiteral("user_pwd"), password},
                                     {QStringLiteral("time"), time},
                                     {QStringLiteral("sign"), signer.sign(user, password, time)}});
        web.clientAddress = from;
        return web;
    };
    // Handles WEB as the front end does: on the general pool, then on the pool of its follow-up.
    const auto serve = [&](const WebRequest &web, std::optional<WorkLane> expectedFollowUp) {
        // QCOMPARE leaves its function with a plain return, which would not compile in a lambda
        // returning a WebResponse, so it sits in a void one. A mismatch is recorded as a failure,
        // but serve still carries on.
        [&] { QCOMPARE(ServiceRouter::laneFor(web), WorkLane::General); }();
        WebResponse response = router.handle(web);
        [&] {
            QCOMPARE(response.followUp ? std::optional<WorkLane>(response.followUp->lane) : std::nullopt,
                     expectedFollowUp);
        }();
        return response.followUp ? response.followUp->run() : response;
    };
    const auto msg = [](const WebResponse &response) {
        return QJsonDocument::fromJson(response.body).object().value(QStringLiteral("msg")).toString();
    };

    const WebResponse form = serve(request("GET", "/register.html", QByteArray()), std::nullopt);
    // The token is cut out of the served HTML and percent-encoded because it is placed in a
    // URL-encoded body. All registrations below reuse it.
    const QByteArray token = QRegularExpression(QStringLiteral("name=\"form_token\" value=\"([^\"]+)\""))
                                 .match(QString::fromUtf8(form.body))
                                 .captured(1)
                                 .toLatin1()
                                 .toPercentEncoding();
    QVERIFY(!token.isEmpty());
    // Ends with an open "account=" so that each request appends its own name. The e-mail address
    // stays the same, so after erin every registration that reaches the hashing step answers 400.
    const QByteArray fields = "form_token=" + token +
                              "&email=erin%40example.com&password=erin-pw-1&"
                              "password2=erin-pw-1&account=";
    QCOMPARE(serve(request("POST", "/register", fields + "erin"), WorkLane::Hashing).status, 200);
    // Beyond the limit: refused on the general pool, never waiting for hashing.
    QCOMPARE(serve(request("POST", "/register", fields + "fred"), std::nullopt).status, 429);
    // An IPv6 client is counted by its /64 network.
    QCOMPARE(
        serve(request("POST", "/register", fields + "gina", "2001:db8:0:1::1"), WorkLane::Hashing).status,
        400); // the e-mail address is taken, but the attempt counts
    // 2001:db8:0:1::1 and 2001:db8:0:1:ffff::2 share their first four groups, so gina's attempt
    // has already used up hugo's limit of 1.
    QCOMPARE(
        serve(request("POST", "/register", fields + "hugo", "2001:db8:0:1:ffff::2"), std::nullopt).status,
        429);
    // An IPv4-mapped IPv6 address counts as the IPv4 address inside it, whose single registration
    // went to erin.
    QCOMPARE(serve(request("POST", "/register", fields + "ivan", "::ffff:192.0.2.1"), std::nullopt).status,
             429);
    // The fourth group is 2 instead of 1, hence another /64 with its own count: the request gets
    // as far as hashing and fails only on the e-mail address.
    QCOMPARE(
        serve(request("POST", "/register", fields + "jane", "2001:db8:0:2::1"), WorkLane::Hashing).status,
        400);

    QCOMPARE(msg(serve(typedSignIn(QStringLiteral("wrong-pass")), WorkLane::Hashing)),
             QStringLiteral("账号或密码错误"));
    // The wrong password used demo's single attempt, so even the right password is now turned away
    // without hashing.
    QVERIFY(msg(serve(typedSignIn(config.demoPassword), std::nullopt))
                .startsWith(QStringLiteral("尝试次数过多")));
    // One address: three guesses over any accounts (the wrong one above among them), then it waits.
    const QString wrong = QStringLiteral("账号或密码错误");
    // An unknown account also goes through hashing and gets the same message as a wrong password,
    // so the reply does not reveal whether the account exists.
    QCOMPARE(msg(serve(typedSignIn(config.demoPassword, QStringLiteral("nobody1")), WorkLane::Hashing)),
             wrong);
    QCOMPARE(msg(serve(typedSignIn(config.demoPassword, QStringLiteral("nobody2")), WorkLane::Hashing)),
             wrong);
    // The address has spent wrong-pass, nobody1 and nobody2, which makes 3. The refused demo
    // sign-in was not counted, otherwise nobody2 would have been refused already.
    QVERIFY(msg(serve(typedSignIn(config.demoPassword, QStringLiteral("nobody3")), std::nullopt))
                .startsWith(QStringLiteral("尝试次数过多")));
    // From a fresh address the same account reaches hashing, so the refusal just before did not
    // use up nobody3's single attempt either.
    QCOMPARE(msg(serve(typedSignIn(config.demoPassword, QStringLiteral("nobody3"), "192.0.2.2"),
                       WorkLane::Hashing)),
             wrong);

    const std::optional<Account> demo = store->findByLoginOrEmail(QStringLiteral("demo"));
    QVERIFY(demo);
    // A session issued straight from the store avoids signing in as demo, which the spent limits
    // above would refuse.
    const QString session = store->issueToken(demo->id, QDateTime::currentSecsSinceEpoch(), 3600, 10);
    // Only the lane is checked here; the recognition result is discarded.
    serve(apiCall(6, {{QStringLiteral("img"), QStringLiteral("iVBORw0KGgo=")}}, session),
          WorkLane::Recognition);
    serve(apiCall(6, {{QStringLiteral("img"), QStringLiteral("iVBORw0KGgo=")}}, QStringLiteral("forged")),
          std::nullopt); // no session: refused at once
    // With a valid session this action still finishes on the general pool, so a session alone does
    // not lead to a costly lane.
    serve(apiCall(2, {{QStringLiteral("method"), QStringLiteral("get")}}, session), std::nullopt);
}

QTEST_GUILESS_MAIN(TestServiceRouter)
#include "tst_servicerouter.moc"

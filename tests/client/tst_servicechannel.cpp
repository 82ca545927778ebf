/*
 * Opens the real main window against an HTTPS peer on this machine and checks both directions: the
 * requests the peer received, and what the window shows for a scripted reply. The peer and the
 * application directory are shared by all tests, and init puts the settings and the request list
 * back before each one, because some tests rewrite the settings. A test scripts the reply before
 * it causes a call, then waits for the request or for a visible effect.
 */
#include "client/appdirectory.h"
#include "client/loginconfig.h"
#include "mainwindow/mainwindow.h"
#include "tests/peer/testdeployment.h"
#include "tests/peer/testpeer.h"
#include "tests/support/windowtest.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The headers the client sets, in the order they arrived (the network layer adds others).
QList<QByteArray> envelopeHeaders(const TestPeer::Request &request)
{
    const QList<QByteArray> ours{"content-type", "connection", "action", "token", "userid", "email"};
    QList<QByteArray> names;
    for (const QByteArray &name : request.headerNames()) {
        // Walks the request and not the wanted list, so arrival order is kept and a header sent
        // twice would appear twice. The names are matched in lower case.
        if (ours.contains(name))
            names.append(name);
    }
    return names;
}

} // namespace

// The window's one road to the service: the request envelope per action, the reply checks in their
// order, and TLS that refuses a peer it cannot verify.
class TestServiceChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest runs this before each data row too, so the request counts in replyChecks start at
    // zero per row.
    void init();

    void autoSignInCarriesEmptyAccountHeaders();
    void signInCarriesTokenOnlyAndSignedBody();
    void laterCallsCarryTheAccount();
    void replyChecks_data();
    void replyChecks();
    void unverifiablePeersAreRefused_data();
    void unverifiablePeersAreRefused();
    void unusableSettingsSendNothing();

private:
    std::unique_ptr<MainWindow> openWindow();
    bool writeConfig(const QByteArray &text);

    QTemporaryDir appDir;
    QString certDir;
    TestPeer peer;
};

void TestServiceChannel::initTestCase()
{
    QVERIFY(appDir.isValid());
    certDir = appDir.filePath(QStringLiteral("certs"));
    QVERIFY(TestCertificates::make(certDir));
    QVERIFY(TestCertificates::makeWrongHostName(certDir));
    QVERIFY(peer.start(certDir + QStringLiteral("/server.pem"), certDir + QStringLiteral("/server.key")));
    AppDirectory::setPathForTests(appDir.path());
}

void TestServiceChannel::init()
{
    // unverifiablePeersAreRefused points this file at another peer and unusableSettingsSendNothing
    // breaks its key, so it is written afresh.
    QVERIFY(TestDeployment::write(appDir.path(), peer.baseUrl(), QStringLiteral("certs/ca.pem")));
    // A stored sign-in left by an earlier test would send a request as soon as the next window
    // opens, and the counts of requests would be off.
    QFile::remove(LoginConfig::filePath());
    peer.clearRequests();
}

std::unique_ptr<MainWindow> TestServiceChannel::openWindow()
{
    return std::make_unique<MainWindow>();
}

bool TestServiceChannel::writeConfig(const QByteArray &text)
{
    QFile file(LoginConfig::filePath());
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

void TestServiceChannel::autoSignInCarriesEmptyAccountHeaders()
{
    QVERIFY(writeConfig("[General]\nu=u-1\nt=plain-token\ne=u1@example.test\na=yes\n"));
    // Scripted first, because opening the window is what sends the call: nothing is clicked here.
    QVERIFY(
        peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":5,"success":false,"msg":"expired"})"));
    auto w = openWindow();
    QVERIFY(peer.waitForRequests(1));

    const TestPeer::Request request = peer.requests().first();
    QCOMPARE(request.method, QStringLiteral("POST"));
    QCOMPARE(request.path, QStringLiteral("/mathocr/api"));
    QCOMPARE(envelopeHeaders(request),
             (QList<QByteArray>{"content-type", "connection", "action", "token", "userid", "email"}));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json;charset=UTF-8"));
    QCOMPARE(request.header("Connection").toLower(), QByteArray("keep-alive"));
    QCOMPARE(request.header("action"), QByteArray("5"));
    // envelopeHeaders has shown that these three names were sent, so an empty result means an
    // empty value and not an absent header.
    QCOMPARE(request.header("token"), QByteArray());
    QCOMPARE(request.header("userid"), QByteArray());
    QCOMPARE(request.header("email"), QByteArray());
    const QJsonObject expected{{QStringLiteral("user_id"), QStringLiteral("u-1")},
                               {QStringLiteral("token"), QStringLiteral("plain-token")},
                               {QStringLiteral("auto"), 1},
                               {QStringLiteral("email"), QStringLiteral("u1@example.test")}};
    QCOMPARE(request.body, json(expected)); // compact, keys in JSON order, "auto" a number

    QTRY_COMPARE(widget<QLabel>(*w, "labelLoginMessage")->text(), QStringLiteral("expired"));
    QVERIFY(!serviceClientOf(*w).isSignedIn());
}

void TestServiceChannel::signInCarriesTokenOnlyAndSignedBody()
{
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":1,"success":false,"msg":"no"})"));
    auto w = openWindow();
    // Spaces on both sides of both texts: the body and the signature must carry them trimmed.
    widget<QLineEdit>(*w, "userId")->setText(QStringLiteral("  alice  "));
    widget<QLineEdit>(*w, "userPwd")->setText(QStringLiteral(" secret1 "));
    widget<QPushButton>(*w, "pushButton_Login")->click();
    QVERIFY(peer.waitForRequests(1));

    const TestPeer::Request request = peer.requests().first();
    // No userid or email here, not even empty ones, unlike the automatic sign-in.
    QCOMPARE(envelopeHeaders(request), (QList<QByteArray>{"content-type", "connection", "action", "token"}));
    QCOMPARE(request.header("action"), QByteArray("1"));
    QVERIFY(request.hasHeader("token"));
    QVERIFY(!request.body.contains('\n') && !request.body.contains(": "));

    const QJsonObject body = request.json();
    QCOMPARE(body.keys(), (QStringList{"auto", "sign", "time", "user_id", "user_pwd"}));
    QCOMPARE(body.value(QLatin1String("user_id")).toString(), QStringLiteral("alice"));
    QCOMPARE(body.value(QLatin1String("user_pwd")).toString(), QStringLiteral("secret1"));
    // A text "0" here, while the automatic sign-in sends the number 1; comparing with a QJsonValue
    // checks the type as well.
    QCOMPARE(body.value(QLatin1String("auto")), QJsonValue(QStringLiteral("0")));
    const QJsonValue time = body.value(QLatin1String("time"));
    QVERIFY(time.isDouble());
    QVERIFY(qAbs(time.toDouble() - double(QDateTime::currentSecsSinceEpoch())) < 60);

    // Signed over the trimmed texts with the time that the body carries.
    SigningSettings signing;
    signing.key = TestDeployment::signingKey;
    signing.salt = TestDeployment::signingSalt;
    signing.modulus1 = TestDeployment::modulus1;
    signing.modulus2 = TestDeployment::modulus2;
    NoTokenSealer sealer;
    // Recomputed from the time in the body and not from the clock, so a second passing between
    // click and check cannot change the result.
    QCOMPARE(body.value(QLatin1String("sign")).toString(),
             LoginConfig(signing, sealer)
                 .createSign(QStringLiteral("alice"), QStringLiteral("secret1"), time.toInt()));
    // And the service's own check of the request accepts it.
    QVERIFY(TestDeployment::signInVerifies(body));
}

void TestServiceChannel::laterCallsCarryTheAccount()
{
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200,
                        R"({"action":1,"success":true,"user_name":"Alice","user_id":"u-7","token":"tk-7",)"
                        R"("user_email":"a@example.test","auto":false})"));
    auto w = openWindow();
    widget<QLineEdit>(*w, "userId")->setText(QStringLiteral("alice"));
    widget<QLineEdit>(*w, "userPwd")->setText(QStringLiteral("secret1"));
    widget<QPushButton>(*w, "pushButton_Login")->click();
    // Waiting for the request alone would be too early: the headers of the next call come from the
    // session, which is set once the reply is handled.
    QTRY_VERIFY(serviceClientOf(*w).isSignedIn());

    // Action 0 is not dispatched (see replyChecks_data), so this reply leaves the session alone.
    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), 200, R"({"action":0})"));
    serviceClientOf(*w).post(ServiceAction(6), QJsonObject{{QStringLiteral("img"), QStringLiteral("AA==")}});
    QVERIFY(peer.waitForRequests(2));
    const TestPeer::Request request = peer.requests().at(1);
    QCOMPARE(envelopeHeaders(request),
             (QList<QByteArray>{"content-type", "connection", "action", "token", "userid", "email"}));
    QCOMPARE(request.header("action"), QByteArray("6"));
    QCOMPARE(request.header("token"), QByteArray("tk-7"));
    QCOMPARE(request.header("userid"), QByteArray("u-7"));
    QCOMPARE(request.header("email"), QByteArray("a@example.test"));
    QCOMPARE(request.body, QByteArray(R"({"img":"AA=="})"));
}

void TestServiceChannel::replyChecks_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown"); // in labelLoginMessage; "before" when nothing is shown

    // A well-formed refusal. Where the status is wrong its text "refused" must not show up, which
    // proves that the status is checked before the body.
    const QByteArray signInRefused = R"({"action":1,"success":false,"msg":"refused"})";
    QTest::newRow("500") << 500 << signInRefused << QStringLiteral("网络错误");
    QTest::newRow("404") << 404 << signInRefused << QStringLiteral("网络错误");
    // 500 and 404 come out as a network error, while 204 and 302, which are no errors to the
    // network layer, get a text of their own.
    QTest::newRow("204") << 204 << QByteArray() << QStringLiteral("请求失败");
    QTest::newRow("302 not followed") << 302 << signInRefused << QStringLiteral("请求失败");
    // From here on the status is right. A body that is not a usable answer leaves the label as it
    // was; the call still ends, as replyChecks sees from the button.
    QTest::newRow("200 not json") << 200 << QByteArray("<html>busy</html>") << QStringLiteral("before");
    QTest::newRow("200 empty") << 200 << QByteArray() << QStringLiteral("before");
    QTest::newRow("200 action missing")
        << 200 << QByteArray(R"({"success":false,"msg":"x"})") << QStringLiteral("before");
    QTest::newRow("200 action 0") << 200 << QByteArray(R"({"action":0,"success":false,"msg":"x"})")
                                  << QStringLiteral("before");
    QTest::newRow("200 action 3") << 200 << QByteArray(R"({"action":3,"success":false,"msg":"x"})")
                                  << QStringLiteral("before");
    QTest::newRow("200 action as text")
        << 200 << QByteArray(R"({"action":"1","success":false,"msg":"x"})") << QStringLiteral("before");
    QTest::newRow("200 array") << 200 << QByteArray("[1,2]") << QStringLiteral("before");
    // The text "true" is not the value true, so this counts as a refusal and its token must not be
    // kept.
    QTest::newRow("200 success as text")
        << 200 << QByteArray(R"({"action":1,"success":"true","msg":"refused","token":"t"})")
        << QStringLiteral("refused");
    // The length 8 covers the NUL and the seven letters after it; without it QByteArray would stop
    // at the NUL and add nothing. "success" is left out and counts as false.
    QTest::newRow("200 text after NUL ignored")
        << 200 << QByteArray(R"({"action":1,"msg":"cut"})") + QByteArray("\0garbage", 8)
        << QStringLiteral("cut");
    // A lone byte 0xFF is no UTF-8; it becomes U+FFFD and the rest of the answer is still used.
    QTest::newRow("200 invalid utf-8 in a text")
        << 200 << QByteArray("{\"action\":1,\"msg\":\"a\xff\"}") << QStringLiteral("a\uFFFD");
    // The largest body read is 8 MiB: one of exactly that is read, one byte more ends the call.
    const int bound = 8 * 1024 * 1024;
    // Spaces after the object are valid JSON, so the length, 8388608 bytes, is the one thing that
    // differs from a plain refusal.
    QTest::newRow("200 body of exactly 8 MiB")
        << 200 << signInRefused + QByteArray(bound - signInRefused.size(), ' ') << QStringLiteral("refused");
    QTest::newRow("200 body one byte over 8 MiB")
        << 200 << signInRefused + QByteArray(bound + 1 - signInRefused.size(), ' ')
        << QStringLiteral("网络错误");
}

void TestServiceChannel::replyChecks()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);

    auto w = openWindow();
    QLabel *message = widget<QLabel>(*w, "labelLoginMessage");
    QPushButton *aiBtn = widget<QPushButton>(*w, "aiBtn");
    // Known starting values: a label that still reads "before" was not written to, and a button
    // that is enabled again was enabled by the end of the call.
    message->setText(QStringLiteral("before"));
    aiBtn->setEnabled(false);

    QVERIFY(peer.script(QStringLiteral("/mathocr/api"), status, body,
                        {{QStringLiteral("Location"), peer.baseUrl() + QStringLiteral("elsewhere")}}));
    // Sent as action 6 while the refusals carry action 1, so a shown "refused" also proves that
    // the action in the reply decides.
    serviceClientOf(*w).post(ServiceAction(6), QJsonObject());
    QTRY_VERIFY(aiBtn->isEnabled()); // the common end runs after every reply
    QCOMPARE(message->text(), shown);
    QVERIFY(!serviceClientOf(*w).isSignedIn());
    QVERIFY(serviceClientOf(*w).session().token.isEmpty());
    QCOMPARE(peer.requests().size(), 1); // a redirect is not followed
}

void TestServiceChannel::unverifiablePeersAreRefused_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("caFile");

    QTest::newRow("certificate of an untrusted CA")
        << QStringLiteral("other") << QStringLiteral("certs/ca.pem");
    QTest::newRow("wrong host name") << QStringLiteral("wrong") << QStringLiteral("certs/ca.pem");
    // The good server certificate, but with no CA file named: a root made for the test is not in
    // the system's store.
    QTest::newRow("private CA not configured") << QStringLiteral("server") << QString();
}

void TestServiceChannel::unverifiablePeersAreRefused()
{
    QFETCH(QString, certificate);
    QFETCH(QString, caFile);

    TestPeer other;
    QVERIFY(other.start(certDir + '/' + certificate + QStringLiteral(".pem"),
                        certDir + '/' + certificate + QStringLiteral(".key")));
    // A reply that would sign in, so a connection let through by mistake would show in isSignedIn.
    QVERIFY(other.script(QStringLiteral("/mathocr/api"), 200,
                         R"({"action":1,"success":true,"user_id":"u","token":"t","user_email":"e"})"));
    QVERIFY(TestDeployment::write(appDir.path(), other.baseUrl(), caFile));
    auto w = openWindow();
    widget<QLineEdit>(*w, "userId")->setText(QStringLiteral("alice"));
    widget<QLineEdit>(*w, "userPwd")->setText(QStringLiteral("secret1"));
    widget<QPushButton>(*w, "pushButton_Login")->click();

    QTRY_COMPARE(widget<QLabel>(*w, "labelLoginMessage")->text(), QStringLiteral("网络错误"));
    QVERIFY(!serviceClientOf(*w).isSignedIn());
    QVERIFY(other.requests().isEmpty()); // the password never left the client
}

void TestServiceChannel::unusableSettingsSendNothing()
{
    // A signing key one character short: refused, and named without its value.
    QFile ini(appDir.filePath(QStringLiteral("deployment.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll().replace(TestDeployment::signingKey, "Kx7%q2Lm9#Zr4Tb8Wv1Yc6Np3");
    ini.close();
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate) && ini.write(text) == text.size());
    ini.close();
    // A stored sign-in, so that opening the window would have something to send.
    QVERIFY(writeConfig("[General]\nu=u-1\nt=plain-token\ne=u1@example.test\na=yes\n"));

    auto w = openWindow();
    QMessageBox *box = nullptr;
    QTRY_VERIFY((box = w->findChild<QMessageBox *>()) != nullptr && box->isVisible());
    QVERIFY2(box->text().contains(QLatin1String("signingKey")), qPrintable(box->text()));
    QVERIFY(!box->text().contains(QLatin1String("Kx7%q2Lm9")));
    QVERIFY(!box->isModal()); // the rest of the window stays usable

    QPushButton *aiBtn = widget<QPushButton>(*w, "aiBtn");
    aiBtn->setEnabled(false);
    widget<QLineEdit>(*w, "userId")->setText(QStringLiteral("alice"));
    widget<QLineEdit>(*w, "userPwd")->setText(QStringLiteral("secret1"));
    widget<QPushButton>(*w, "pushButton_Login")->click();
    // No waiting: the refusal is written during the click itself.
    QVERIFY(widget<QLabel>(*w, "labelLoginMessage")->text().contains(QStringLiteral("服务设置")));
    serviceClientOf(*w).post(ServiceAction(6), QJsonObject());
    QVERIFY(aiBtn->isEnabled()); // a call that cannot go out does not leave the button disabled
    // A request that should not exist gives no signal to wait for, so it gets half a second to
    // arrive.
    QTest::qWait(500);
    QVERIFY(peer.requests().isEmpty()); // neither the stored automatic sign-in nor the typed one
}

QTEST_MAIN(TestServiceChannel)
#include "tst_servicechannel.moc"

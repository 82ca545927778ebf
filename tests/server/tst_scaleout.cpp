// Two service processes behind one public address, sharing one PostgreSQL server that the test
// starts: whatever one process does, the other sees, and both ride out the database going away.
#include "protocol/signinsigner.h"
#include "tests/server/temporarypostgres.h"
#include "tests/support/inkpicture.h"
#include "tests/support/serviceprocess.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

namespace {

// The key and salt reach both sides: initTestCase writes them into the services' configuration and
// the signer member signs with them, so a change here keeps the two in step.
const QString signingKey = QStringLiteral("TestKey-abcdefghijklmnopqr");
const QString signingSalt = QStringLiteral("s4lt&Pep");
const QString demoPassword = QStringLiteral("demo-pass-42");
// Kept without a trailing slash because it is sent as the Origin header; the configuration adds
// the slash for publicBaseUrl.
const QByteArray publicOrigin("https://lumomath.test");
const QByteArray paymentSecret("provider-shared-secret-0123456789-abcdef");

struct Reply
{
    // Stays 0 when no HTTP response arrived, so a transport failure can't match an expected
    // status.
    int status = 0;
    QByteArray body;
    // A body that isn't a JSON object gives an empty object. Its values are undefined, which equal
    // neither true nor false, so comparing with either one fails.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// A default-made Session has empty strings and serves for requests sent before signing in.
struct Session
{
    QString token;
    QString userId;
    QString email;
};

} // namespace

class TestScaleOut : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order declared, with this one first. The test slots share the
    // services and the database, so rows and counts left by one are seen by the next.
    void initTestCase();
    void cleanupTestCase();
    void signInOnOneRecogniseOnTheOther();
    void formsOrdersAndLimitsAreShared();
    // Comes last because a check that fails between stop and resume leaves the slot at once, with
    // the database still down for whatever would follow.
    void databaseOutageIsRefusedAndRecovered();

private:
    // The helpers return values, so they can't use QVERIFY or QCOMPARE, which return from a void
    // function. They report failure through empty or zero results, which the callers check.
    Reply send(int port, const std::string &method, const std::string &path, const httplib::Headers &headers,
               const QByteArray &body, const char *contentType) const;
    Reply call(int port, int action, const Session &session, const QJsonObject &body) const;
    Reply postForm(int port, const QString &path, const QByteArray &form) const;
    QByteArray formToken(int port, const QString &path) const;
    Session signIn(int port, const QString &user, const QString &password) const;

    // Members are destroyed in reverse order: the QProcess objects, which kill a process that
    // still runs, go before the database, and the directory with the certificates and
    // configuration goes last.
    QTemporaryDir dir;
    TemporaryPostgres postgres;
    QProcess services[2];
    int ports[2] = {0, 0};
    // The moduli 23 and 10 must equal signingModulus1 and signingModulus2 in the configuration
    // written by initTestCase.
    SignInSigner signer{signingKey, signingSalt, 23, 10};
};

void TestScaleOut::initTestCase()
{
    QVERIFY(dir.isValid());
    QString error;
    QVERIFY2(postgres.start(&error), qPrintable(error));
    const QString database = postgres.createDatabase(QStringLiteral("lumo"), &error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    QVERIFY(ServiceProcess::makeCertificates(dir.path()));

    // One configuration for both, as behind a load balancer; started together, so both set up the
    // same empty database at once.
    QFile config(dir.filePath(QStringLiteral("service.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The one arg() call with seven values fills the places by number, not by position, so %7 may
    // stand before %4. It also leaves a percent sign inside an inserted value alone, which chained
    // calls could take for a place marker.
    config.write(
        (ServiceProcess::serverSettings() +
         QStringLiteral("database=\"%1\"\npublicBaseUrl=%2/\nsecretKey=%3\nfreeRecognitions=1\n"
                        "registrationLimit=3\n\n[payment]\ncallbackSecret=%7\n\n"
                        "[service]\nsigningKey=%4\nsigningSalt=%5\nsigningModulus1=23\nsigningModulus2=10\n\n"
                        "[demo]\naccount=demo\npassword=%6\nemail=demo@example.com\n")
             .arg(database, QString::fromLatin1(publicOrigin),
                  QStringLiteral("shared-secret-key-0123456789-abcdefghij"), signingKey, signingSalt,
                  demoPassword, QString::fromLatin1(paymentSecret)))
            .toUtf8());
    // Closing flushes the buffered text to disk; a service started earlier could read an empty or
    // partial configuration.
    config.close();
    for (QProcess &service : services) {
        // Standard error passes through to the test's own output, while standard output stays
        // readable from the QProcess that boundPort is given.
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(QStringLiteral(LUMO_SERVICE_PROGRAM), {QStringLiteral("--config"), config.fileName()});
    }
    // The ports are awaited in a loop of their own. Waiting inside the start loop would let the
    // first process finish its setup before the second began.
    for (int i = 0; i < 2; ++i) {
        QString error;
        ports[i] = ServiceProcess::boundPort(services[i], &error);
        QVERIFY2(ports[i] > 0, qPrintable(error));
    }
}

// Also runs when initTestCase failed, so a service that was never started is skipped. Each running
// one must end within ten seconds of terminate() and exit with code 0.
void TestScaleOut::cleanupTestCase()
{
    for (QProcess &service : services) {
        if (service.state() == QProcess::NotRunning)
            continue;
        service.terminate();
        QVERIFY(service.waitForFinished(10000));
        QCOMPARE(service.exitCode(), 0);
    }
}

Reply TestScaleOut::send(int port, const std::string &method, const std::string &path,
                         const httplib::Headers &headers, const QByteArray &body,
                         const char *contentType) const
{
    // A new client for each request means a fresh connection, so nothing is carried over between
    // calls or across the database outage. The certificate is checked against the authority that
    // initTestCase had made in the temporary directory.
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(QFile::encodeName(dir.filePath(QStringLiteral("ca.pem"))).constData());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    // Any method other than "GET" is posted. The body and content type are ignored for GET, which
    // is why callers pass nullptr there.
    const auto result = method == "GET" ? client.Get(path, headers)
                                        : client.Post(path, headers, body.constData(),
                                                      static_cast<size_t>(body.size()), contentType);
    if (!result)
        return Reply();
    return Reply{result->status, QByteArray::fromStdString(result->body)};
}

Reply TestScaleOut::call(int port, int action, const Session &session, const QJsonObject &body) const
{
    httplib::Headers headers{{"action", std::to_string(action)}, {"token", session.token.toStdString()}};
    // Action 1 is the sign-in, made before there is a user id or email to send; its token header
    // is simply empty. The later actions identify the user by all three headers.
    if (action > 1) {
        headers.emplace("userid", session.userId.toStdString());
        headers.emplace("email", session.email.toStdString());
    }
    return send(port, "POST", "/mathocr/api", headers, QJsonDocument(body).toJson(QJsonDocument::Compact),
                "application/json;charset=UTF-8");
}

Reply TestScaleOut::postForm(int port, const QString &path, const QByteArray &form) const
{
    return send(port, "POST", path.toStdString(), {{"Origin", publicOrigin.toStdString()}}, form,
                "application/x-www-form-urlencoded");
}

QByteArray TestScaleOut::formToken(int port, const QString &path) const
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("name=\"form_token\" value=\"([^\"]+)\""))
            .match(QString::fromUtf8(send(port, "GET", path.toStdString(), {}, QByteArray(), nullptr).body));
    // Percent-encoding keeps characters such as + and = intact through form decoding. If the page
    // has no token the result is just "form_token=", and the failure shows only in the status of
    // the post that uses it.
    return "form_token=" + match.captured(1).toLatin1().toPercentEncoding();
}

Session TestScaleOut::signIn(int port, const QString &user, const QString &password) const
{
    // The same time value goes into the signature and the request body, so it is read once; two
    // reads could fall in different seconds and disagree.
    const auto time = static_cast<qint32>(QDateTime::currentSecsSinceEpoch());
    const QJsonObject reply = call(port, 1, Session(),
                                   {{QStringLiteral("user_id"), user},
                                    {QStringLiteral("user_pwd"), password},
                                    {QStringLiteral("auto"), QStringLiteral("1")},
                                    {QStringLiteral("time"), time},
                                    {QStringLiteral("sign"), signer.sign(user, password, time)}})
                                  .json();
    // A refused or failed sign-in gives a Session with an empty token, which is what the callers
    // test for.
    return Session{reply.value(QStringLiteral("token")).toString(),
                   reply.value(QStringLiteral("user_id")).toString(),
                   reply.value(QStringLiteral("user_email")).toString()};
}

void TestScaleOut::signInOnOneRecogniseOnTheOther()
{
    const Session session = signIn(ports[0], QStringLiteral("demo"), demoPassword);
    QVERIFY(!session.token.isEmpty());
    // PostgreSQL would cut the name at the NUL and sign in as "demo".
    QVERIFY(signIn(ports[1], QStringLiteral("demo") + QChar(0) + QStringLiteral("junk"), demoPassword)
                .token.isEmpty());
    // The token was issued by the first process and is used here on the second, which can know it
    // only through the shared database.
    const QJsonObject recognised =
        call(ports[1], 6, session,
             {{QStringLiteral("email"), session.email},
              {QStringLiteral("img"), QString::fromLatin1(pngBytes(pictureWithInk()).toBase64())},
              {QStringLiteral("user_id"), session.userId}})
            .json();
    QCOMPARE(recognised.value(QStringLiteral("success")), QJsonValue(true));
    QVERIFY(!recognised.value(QStringLiteral("latex_styled")).toString().isEmpty());
    // Asked of the process that did not do the recognition, so 999 shows that the other one's
    // deduction is visible here.
    QCOMPARE(call(ports[0], 2, session, {{QStringLiteral("method"), QStringLiteral("get")}})
                 .json()
                 .value(QStringLiteral("fee"))
                 .toString(),
             QStringLiteral("剩余识别 999 次"));

    // Signed out on one, the token is refused on the other.
    QCOMPARE(call(ports[1], 4, session, {{QStringLiteral("user_id"), session.userId}})
                 .json()
                 .value(QStringLiteral("success")),
             QJsonValue(true));
    // Passes only on an explicit refusal: a request that got no answer would leave the value
    // undefined, not false.
    QCOMPARE(call(ports[0], 2, session, {{QStringLiteral("method"), QStringLiteral("get")}})
                 .json()
                 .value(QStringLiteral("success")),
             QJsonValue(false));
}

void TestScaleOut::formsOrdersAndLimitsAreShared()
{
    // A form served by one process is accepted by the other.
    QCOMPARE(postForm(ports[1], QStringLiteral("/register"),
                      formToken(ports[0], QStringLiteral("/register.html")) +
                          "&account=dora&email=dora%40example.com&password=dora-pw-1&password2=dora-pw-1")
                 .status,
             200);
    // The account just registered must be able to sign in with the password from the form.
    const Session dora = signIn(ports[1], QStringLiteral("dora"), QStringLiteral("dora-pw-1"));
    QVERIFY(!dora.token.isEmpty());

    // An order made through one process is paid once, whichever process the provider calls back.
    const Reply code = send(ports[0], "POST", "/mathocr/pay",
                            {{"action", "2"},
                             {"token", dora.token.toStdString()},
                             {"userid", dora.userId.toStdString()},
                             {"email", dora.email.toStdString()}},
                            R"({"time":1,"method":"post","fee":20})", "application/json;charset=UTF-8");
    QCOMPARE(code.status, 200);
    // The reply body is an image of a code, so it is saved for the external zbarimg program to
    // decode. That program must be installed, or waitForFinished fails.
    QFile codeFile(dir.filePath(QStringLiteral("code.png")));
    QVERIFY(codeFile.open(QIODevice::WriteOnly));
    codeFile.write(code.body);
    codeFile.close();
    QProcess reader;
    reader.start(QStringLiteral("zbarimg"),
                 {QStringLiteral("--raw"), QStringLiteral("-q"), codeFile.fileName()});
    QVERIFY(reader.waitForFinished(20000));
    const QUrl link(QString::fromUtf8(reader.readAllStandardOutput()).trimmed());
    QCOMPARE(link.host(), QStringLiteral("lumomath.test")); // the public address, not a process's own
    // Takes what follows the last slash: for the path /a/b/7f the slash is at index 4, so mid(5)
    // gives 7f.
    const QString order = link.path().mid(link.path().lastIndexOf(QLatin1Char('/')) + 1);
    // The signature is the hex HMAC-SHA256 of order, colon and amount, keyed with the
    // callbackSecret from the configuration. For order 7f the signed text is 7f:20, so the amount
    // must match the one in the form.
    const QByteArray callback =
        "order=" + order.toLatin1() + "&amount=20&signature=" +
        QMessageAuthenticationCode::hash(order.toLatin1() + ":20", paymentSecret, QCryptographicHash::Sha256)
            .toHex();
    // The identical callback goes to both processes, and the repeat must also be answered with 200
    // although it may not credit the order again.
    for (const int port : ports) {
        QCOMPARE(
            send(port, "POST", "/mathocr/payment/notify", {}, callback, "application/x-www-form-urlencoded")
                .status,
            200);
    }
    // One free recognition from the configuration leaves 250 for the order. Crediting both
    // callbacks would show 501.
    QCOMPARE(call(ports[1], 2, dora, {{QStringLiteral("method"), QStringLiteral("get")}})
                 .json()
                 .value(QStringLiteral("fee"))
                 .toString(),
             QStringLiteral("剩余识别 251 次"));

    // The per-address registration limit (3) counts across both: the dora registration was one.
    const QByteArray token = formToken(ports[0], QStringLiteral("/register.html"));
    QCOMPARE(postForm(ports[0], QStringLiteral("/register"), token + "&account=x&email=bad").status, 400);
    QCOMPARE(postForm(ports[1], QStringLiteral("/register"), token + "&account=y&email=bad").status, 400);
    // Rejected attempts count too: dora was the first, x and y the second and third, so z is over
    // the limit and gets 429 instead of 400. Another registration added earlier in this program
    // would shift these numbers.
    QCOMPARE(postForm(ports[0], QStringLiteral("/register"), token + "&account=z&email=bad").status, 429);
}

void TestScaleOut::databaseOutageIsRefusedAndRecovered()
{
    // Signed in while the database is up, so that the same token can be tried during the outage
    // and again after it.
    const Session before = signIn(ports[0], QStringLiteral("demo"), demoPassword);
    QVERIFY(!before.token.isEmpty());
    QVERIFY(postgres.stop());

    for (const int port : ports) {
        const Reply reply = call(port, 2, before, {{QStringLiteral("method"), QStringLiteral("get")}});
        // The JSON interface reports the outage inside a 200 reply that still names the action,
        // whereas the form and order pages below answer 503.
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value(QStringLiteral("action")).toInt(), 2);
        QCOMPARE(reply.json().value(QStringLiteral("success")), QJsonValue(false));
        QCOMPARE(reply.json().value(QStringLiteral("msg")).toString(),
                 QStringLiteral("服务暂时不可用，请稍后再试"));
        const auto time = static_cast<qint32>(QDateTime::currentSecsSinceEpoch());
        // Built by hand because signIn keeps only the token, user id and email and would drop the
        // message checked here.
        const QJsonObject signInReply =
            call(port, 1, Session(),
                 {{QStringLiteral("user_id"), QStringLiteral("demo")},
                  {QStringLiteral("user_pwd"), demoPassword},
                  {QStringLiteral("time"), time},
                  {QStringLiteral("sign"), signer.sign(QStringLiteral("demo"), demoPassword, time)}})
                .json();
        QCOMPARE(signInReply.value(QStringLiteral("action")).toInt(), 1);
        QCOMPARE(signInReply.value(QStringLiteral("msg")).toString(),
                 QStringLiteral("服务暂时不可用，请稍后再试"));
        const QByteArray token = formToken(port, QStringLiteral("/register.html"));
        QCOMPARE(postForm(port, QStringLiteral("/register"), token + "&account=erin&email=erin%40example.com")
                     .status,
                 503);
        // The order number is made up; with the database down the answer has to be 503, since
        // whether the order exists can't be known.
        QCOMPARE(
            send(port, "GET", "/mathocr/order/0123456789abcdef0123456789abcdef", {}, QByteArray(), nullptr)
                .status,
            503);
    }
    // The checks after the outage use the ports bound at the start, so the original processes must
    // have survived it.
    for (QProcess &service : services)
        QCOMPARE(service.state(), QProcess::Running);

    QString error;
    QVERIFY2(postgres.resume(&error), qPrintable(error));
    for (const int port : ports) {
        // The first request to each process after the resume must succeed, without a retry, and
        // with the old token, so the sessions stored before the stop have to be kept.
        QCOMPARE(call(port, 2, before, {{QStringLiteral("method"), QStringLiteral("get")}})
                     .json()
                     .value(QStringLiteral("success")),
                 QJsonValue(true));
        QVERIFY(!signIn(port, QStringLiteral("demo"), demoPassword).token.isEmpty());
    }
}

// No GUI application is needed for this test. The moc include below is required because a class
// with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestScaleOut)
#include "tst_scaleout.moc"

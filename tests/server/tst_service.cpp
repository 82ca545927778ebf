// The service as the client meets it: the real executable on a free loopback port, spoken to over
// HTTPS with a CA made for the run.
#include "protocol/signinsigner.h"
#include "tests/support/inkpicture.h"
#include "tests/support/serviceprocess.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs the service executable as a child process and checks its HTTPS answers, then account
// credit, stored data and start-up refusals. One process, started in initTestCase, serves the bulk
// of the tests, so accounts, credit and failed sign-ins carry over from one test to the next. A
// typical test signs in through signInAs, which signs the request with signer, hands the resulting
// Session to call, and compares the JSON of the Reply. Tests that need other settings start a
// further process with its own configuration, and two of them point port at it meanwhile. The
// helpers read port when no port is given, so it has to be put back afterwards.
const QString signingKey = QStringLiteral("TestKey-abcdefghijklmnopqr");
// Key and salt reach the service through goodServiceGroup and the tests through signer. Both sides
// have to hold the same pair, or correct sign-ins fail on their signature.
const QString signingSalt = QStringLiteral("s4lt&Pep");
const QString demoPassword = QStringLiteral("demo-pass-42");
const QString demoEmail = QStringLiteral("demo@example.com");
// Used twice: written to the shared service's configuration and used by providerSignature. Its 40
// characters are enough for the service, which turns down a secret of 31 in
// refusesBadConfiguration.
const QByteArray paymentSecret = QByteArrayLiteral("provider-shared-secret-0123456789-abcdef");
const QString badRequest = QStringLiteral("请求格式错误");

// What the HTTP helpers hand back. A request that got no answer yields a default Reply, so a test
// sees status 0 and an empty body instead of an exception, and its next comparison fails.
struct Reply
{
    int status = 0; // 0: no answer at all
    QByteArray contentType;
    QByteArray body;
    QByteArray contentSecurityPolicy;
    // A body that is not a JSON object, such as a picture or an array, becomes an empty object
    // here. Looking up a field then gives an undefined value, which the comparisons report as a
    // mismatch.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// The identity a sign-in returned, passed on to later calls. A default Session stands for a client
// that is not signed in, and a refused sign-in produces the same empty token because the reply
// carries none.
struct Session
{
    QString token;
    QString userId;
    QString email;
};

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Stands in for a recognizer: answers "w=<width>" read from the PNG header on its standard input,
// fails on a picture 666 pixels wide and slowly finds nothing on one 777 pixels wide. Pictures 555
// and 556 pixels wide are read with a confidence of 0.25 and 0.875.
const char *const recognizerScript = R"(#!/bin/bash
read -r a b c d < <(head -c 24 | tail -c 8 | od -An -tu1 | cut -c1-16)
cat >/dev/null
width=$(( (a << 24) | (b << 16) | (c << 8) | d ))
if (( width == 666 )); then echo "test recognizer: refusing width 666" >&2; exit 3; fi
if (( width == 777 )); then sleep 1.5; echo '{"latex_styled":""}'; exit 0; fi
if (( width == 555 )); then echo '{"latex_styled":"w=555","confidence":0.25}'; exit 0; fi
if (( width == 556 )); then echo '{"latex_styled":"w=556","confidence":0.875}'; exit 0; fi
printf '{"latex_styled":"w=%d"}\n' "$width"
)";

// QImage::fill takes a raw pixel value here. For the 32-bit formats that is the colour itself, but
// for Format_Mono it is an index into the two-entry colour table, so 0 picks the first entry.
QImage flatPicture(QImage::Format format, QRgb colour, QSize size = QSize(240, 80))
{
    QImage picture(size, format);
    picture.fill(colour);
    return picture;
}

} // namespace

// Qt Test runs the private slots in the order they are declared here and feeds each test from the
// slot of the same name ending in _data, if there is one. Helpers belong in the plain private
// section, since a helper declared as a slot could be run as a test.
class TestService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signIn_data();
    void signIn();
    void refusesMalformedCalls_data();
    void refusesMalformedCalls();
    void autoSignInAndSignOut();
    void priceListAndPaymentCode();
    void recognize_data();
    void recognize();
    void answersConfidence_data();
    void answersConfidence();
    void builtInEngineScoresFormulasAndRefusesPhotos();
    void boundsRequestSize();
    void servesAvatarAndRegistration();
    void refusesForeignRegistrations_data();
    void refusesForeignRegistrations();
    void limitsRegistrationsPerAddress();
    void chargesRecognitionsAndConfirmsPaymentsOnce();
    void demoPageConfirmsOnlyWhenTurnedOn();
    void sharesRecognitionsFairlyAmongAccounts();
    void throttlesSignInGuessesBeforeHashing();
    void keepsNoSecretInTheClear();
    void refusesBadConfiguration_data();
    void refusesBadConfiguration();

private:
    // Configurations, certificates, the recognizer script and the databases share this one
    // directory. Names must therefore differ between services: accounts.sqlite belongs to the
    // shared one, while builtin.sqlite, limited.sqlite and demo.sqlite belong to the others.
    QString file(const QString &name) const { return dir.filePath(name); }
    void writeConfig(
        const QString &path, const QString &serviceGroup, const QString &serverLines = QString(),
        const QString &recognizerGroup = QStringLiteral("[recognizer]\ncommand=./recognizer.sh\n")) const;
    int creditLeft(const Session &session) const;
    void startService(QProcess &process, const QString &config, int *boundPort);
    QString goodServiceGroup() const;
    // Posts a form as a browser would, with ORIGIN unless it is empty.
    Reply postForm(const QString &path, const QByteArray &form, const QByteArray &origin,
                   int toPort = 0) const;
    // The form token of the page at PATH.
    QByteArray formToken(const QString &path, int fromPort = 0) const;
    // Zero stands for the service in port. The origin is compared with its port number:
    // refusesForeignRegistrations sends the same host with port 1 and gets 403, so a test with a
    // second service has to ask for the origin of that one.
    QByteArray ownOrigin(int ofPort = 0) const
    {
        return "https://127.0.0.1:" + QByteArray::number(ofPort ? ofPort : port);
    }
    Reply post(const char *path, const httplib::Headers &headers, const QByteArray &body,
               const char *from = nullptr) const;
    // Registers LOGIN with password LOGIN-pw-1 through the form.
    int registerAccount(const QString &login) const;
    // The order that a payment code for FEE links to.
    QString orderPath(const Session &session, int fee) const;
    Reply paymentCallback(const QString &order, const QString &amount, const QByteArray &signature) const;
    Reply get(const QString &path, int toPort = 0) const;
    Reply call(int action, const Session &session, const QJsonObject &body, const char *from = nullptr) const;
    QJsonObject signInBody(const QString &user, const QString &password, qint32 time, bool autoSignIn) const;
    Session signInAs(const QString &user, const QString &password, bool autoSignIn = false);
    QJsonObject recognise(const Session &session, const QImage &picture) const;

    // Declared before service, so it is destroyed after it: the process is gone before its
    // directory with the database and certificates is removed.
    QTemporaryDir dir;
    QProcess service;
    // The port that the helpers use by default. A test that changes it must restore it on each way
    // out, including a failed check, or the tests after it would talk to a service that has
    // stopped.
    int port = 0;
    // The two moduli repeat signingModulus1 and signingModulus2 from goodServiceGroup. Like key
    // and salt, they have to be changed in both places together.
    SignInSigner signer{signingKey, signingSalt, 23, 10};
};

// Fills one template: serverLines goes into the [server] group behind the defaults, serviceGroup
// follows as whole groups of its own, and recognizerGroup comes last. An empty recognizerGroup
// leaves that group out, which is how builtInEngineScoresFormulasAndRefusesPhotos gets the
// built-in engine.
void TestService::writeConfig(const QString &path, const QString &serviceGroup, const QString &serverLines,
                              const QString &recognizerGroup) const
{
    QFile config(path);
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Port 0 lets the system choose a free port. The 2 free recognitions are asserted later: carol
    // starts with 2 and dave still has 2 after his pictures. The five texts go in through a single
    // arg call, which replaces all markers in one pass, so a percent sign inside an inserted text
    // is not taken for a marker.
    config.write(QStringLiteral("[server]\nport=0\ncertificate=server.pem\nprivateKey=server.key\n"
                                "database=accounts.sqlite\nfreeRecognitions=2\n%4\n%1\n[demo]\naccount=demo\n"
                                "password=%2\nemail=%3\nname=演示用户\n\n%5")
                     .arg(serviceGroup, demoPassword, demoEmail, serverLines, recognizerGroup)
                     .toUtf8());
}

QString TestService::goodServiceGroup() const
{
    return QStringLiteral(
               "[service]\nsigningKey=%1\nsigningSalt=%2\nsigningModulus1=23\nsigningModulus2=10\n")
        .arg(signingKey, signingSalt);
}

// The port goes out through a pointer because QVERIFY2 returns without a value and so needs a void
// function. A failed check leaves this helper only; the calling test runs on but is marked as
// failed.
void TestService::startService(QProcess &process, const QString &config, int *boundPort)
{
    // The service's error output appears among the test output, where it helps to explain a
    // failure, while its standard output can still be read through the process object.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QString error;
    *boundPort = ServiceProcess::start(process, QStringLiteral(LUMO_SERVICE_PROGRAM), config, &error);
    QVERIFY2(*boundPort > 0, qPrintable(error));
}

// Certificates, script and configuration have to be in place before the last line starts the
// service, since the configuration refers to them. If a check fails here, Qt Test runs none of the
// test functions.
void TestService::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(ServiceProcess::makeCertificates(dir.path()));
    QFile script(file(QStringLiteral("recognizer.sh")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script takes the first 24 bytes of a PNG: 8 of signature, 8 of chunk length and type,
    // then width and height. It keeps the last 8 and cuts them to the first four numbers, the
    // width. For 777 these are 0 0 3 9, and 3 * 256 + 9 = 777. It then drains the rest of its
    // input so that the writer does not meet a closed pipe.
    script.write(recognizerScript);
    script.close();
    // The execute permission is required: the service refuses to start with a command that exists
    // but cannot be executed, as a row of refusesBadConfiguration shows.
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Several tests register accounts from the same loopback address, so the limit of 100 keeps
    // them from being answered 429. The 30 seconds of backoff outlast the burst in
    // throttlesSignInGuessesBeforeHashing, so no further guess becomes due while its threads run.
    writeConfig(file(QStringLiteral("service.ini")),
                goodServiceGroup() +
                    QStringLiteral("[payment]\ncallbackSecret=%1\n"
                                   "checkoutUrl=https://pay.example/checkout?order={order}&amount={amount}\n")
                        .arg(QString::fromLatin1(paymentSecret)),
                QStringLiteral("registrationLimit=100\nsignInBackoffSeconds=30\n"));
    startService(service, file(QStringLiteral("service.ini")), &port);
}

void TestService::cleanupTestCase()
{
    // If the setup failed before the service started, there is no process to stop and nothing more
    // to check.
    if (service.state() == QProcess::NotRunning)
        return;
    // Asks the service to end instead of killing it. A normal exit with code 0 within 10 seconds
    // shows that it handles the request itself; a process ended by the signal would be reported as
    // a crash exit.
    service.terminate();
    QVERIFY(service.waitForFinished(10000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
}

// Each request gets its own client and connection, and the method only reads members. That is what
// lets the tests with many threads call it, through call and recognise, at the same time, as long
// as none of them changes port meanwhile.
Reply TestService::post(const char *path, const httplib::Headers &headers, const QByteArray &body,
                        const char *from) const
{
    httplib::SSLClient client("127.0.0.1", port);
    // Binds the client's end to another 127.x address. The service counts failed sign-ins per
    // address as well as per account, so a test can keep its guesses apart from the other
    // requests.
    if (from)
        client.set_interface(from); // a loopback address of its own

    // The certificate is checked against the CA created in initTestCase, not against the system's
    // list. A service presenting any other certificate gives no answer at all, hence status 0.
    client.set_ca_cert_path(QFile::encodeName(file(QStringLiteral("ca.pem"))).constData());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    // Has to exceed the longest answer a test provokes. In sharesRecognitionsFairlyAmongAccounts a
    // picture waits for another to finish, which makes about two script sleeps of 1.5 seconds.
    client.set_read_timeout(20);
    client.set_write_timeout(20);
    const auto result = client.Post(path, headers, body.constData(), static_cast<size_t>(body.size()),
                                    "application/json;charset=UTF-8");
    // The result is empty when connecting, the TLS handshake or reading failed. An HTTP error such
    // as 413 is a normal result and goes on to the next statement.
    if (!result)
        return Reply();
    return Reply{result->status, QByteArray::fromStdString(result->get_header_value("Content-Type")),
                 QByteArray::fromStdString(result->body), QByteArray()};
}

Reply TestService::get(const QString &path, int toPort) const
{
    // With toPort left at zero the request follows port, so tests that swapped it reach their own
    // service without naming it.
    httplib::SSLClient client("127.0.0.1", toPort ? toPort : port);
    client.set_ca_cert_path(QFile::encodeName(file(QStringLiteral("ca.pem"))).constData());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(20);
    const auto result = client.Get(path.toStdString());
    if (!result)
        return Reply();
    return Reply{result->status, QByteArray::fromStdString(result->get_header_value("Content-Type")),
                 QByteArray::fromStdString(result->body),
                 QByteArray::fromStdString(result->get_header_value("Content-Security-Policy"))};
}

// Sends what a browser adds to a form. With an empty origin the header is left out altogether,
// which is different from the text "null" that a browser sends for an opaque origin.
Reply TestService::postForm(const QString &path, const QByteArray &form, const QByteArray &origin,
                            int toPort) const
{
    httplib::SSLClient client("127.0.0.1", toPort ? toPort : port);
    client.set_ca_cert_path(QFile::encodeName(file(QStringLiteral("ca.pem"))).constData());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(20);
    httplib::Headers headers;
    if (!origin.isEmpty())
        headers.emplace("Origin", origin.toStdString());
    const auto result = client.Post(path.toStdString(), headers, form.constData(),
                                    static_cast<size_t>(form.size()), "application/x-www-form-urlencoded");
    if (!result)
        return Reply();
    return Reply{result->status, QByteArray::fromStdString(result->get_header_value("Content-Type")),
                 QByteArray::fromStdString(result->body),
                 QByteArray::fromStdString(result->get_header_value("Content-Security-Policy"))};
}

// Loads the page and takes the hidden field's value from its HTML. Without an answer or a match
// the result is empty, and the service turns an empty token down with 403. Callers percent-encode
// the token before they put it into a form.
QByteArray TestService::formToken(const QString &path, int fromPort) const
{
    const Reply page = get(path, fromPort);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("name=\"form_token\" value=\"([^\"]+)\""))
            .match(QString::fromUtf8(page.body));
    return match.captured(1).toLatin1();
}

// Headers as the client sends them: the sign-in carries only the token, later calls also the account.
Reply TestService::call(int action, const Session &session, const QJsonObject &body, const char *from) const
{
    httplib::Headers headers{{"action", std::to_string(action)}, {"token", session.token.toStdString()}};
    if (action > 1) {
        headers.emplace("userid", session.userId.toStdString());
        headers.emplace("email", session.email.toStdString());
    }
    return post("/mathocr/api", headers, compact(body), from);
}

// Sends the picture as Base64 of its PNG bytes with action 6 and returns the reply's JSON, empty
// if there was no answer. It keeps no state, so several threads may use it at once.
QJsonObject TestService::recognise(const Session &session, const QImage &picture) const
{
    return call(6, session,
                {{QStringLiteral("email"), session.email},
                 {QStringLiteral("img"), QString::fromLatin1(pngBytes(picture).toBase64())},
                 {QStringLiteral("user_id"), session.userId}})
        .json();
}

int TestService::registerAccount(const QString &login) const
{
    const QByteArray token = "form_token=" + formToken(QStringLiteral("/register.html")).toPercentEncoding();
    const QByteArray name = login.toUtf8();
    return postForm(QStringLiteral("/register"),
                    token + "&account=" + name + "&email=" + name + "%40example.com&password=" + name +
                        "-pw-1&password2=" + name + "-pw-1",
                    ownOrigin())
        .status;
}

// Requests a payment code, reads the QR picture with zbarimg and returns the path of the link
// inside it. Every failure gives an empty string, because the check macros cannot be used in a
// function that returns a value; the callers test for it.
QString TestService::orderPath(const Session &session, int fee) const
{
    const Reply code = post("/mathocr/pay",
                            {{"action", "2"},
                             {"token", session.token.toStdString()},
                             {"userid", session.userId.toStdString()},
                             {"email", session.email.toStdString()}},
                            compact({{QStringLiteral("time"), 1},
                                     {QStringLiteral("method"), QStringLiteral("post")},
                                     {QStringLiteral("fee"), fee}}));
    if (code.status != 200)
        return QString();
    // The file name is fixed and each call overwrites it, so two calls must not run at the same
    // time.
    QFile codeFile(file(QStringLiteral("code.png")));
    if (!codeFile.open(QIODevice::WriteOnly))
        return QString();
    codeFile.write(code.body);
    codeFile.close();
    QProcess reader;
    reader.start(QStringLiteral("zbarimg"),
                 {QStringLiteral("--raw"), QStringLiteral("-q"), codeFile.fileName()});
    // Only a warning: without output from the reader the link stays empty, fails the scheme check
    // below and leads to the empty result.
    if (!reader.waitForFinished(20000))
        qWarning("zbarimg (tools/install-deps installs it) did not finish");
    const QUrl link(QString::fromUtf8(reader.readAllStandardOutput()).trimmed());
    // The link must use HTTPS and lead back to the service that issued it. This compares with
    // port, so a test using a second service has to swap port before it asks for an order.
    if (link.scheme() != QLatin1String("https") || link.port() != port)
        return QString();
    return link.path();
}

// The provider's callback, as a provider posts it.
Reply TestService::paymentCallback(const QString &order, const QString &amount,
                                   const QByteArray &signature) const
{
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(QFile::encodeName(file(QStringLiteral("ca.pem"))).constData());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(20);
    // The values go in unencoded, which holds for the identifiers and whole amounts used here. The
    // request carries neither an Origin header nor a form token; the signature alone vouches for
    // it.
    const QByteArray form =
        "order=" + order.toUtf8() + "&amount=" + amount.toUtf8() + "&signature=" + signature;
    const auto result = client.Post("/mathocr/payment/notify", form.constData(), size_t(form.size()),
                                    "application/x-www-form-urlencoded");
    if (!result)
        return Reply();
    return Reply{result->status, QByteArray::fromStdString(result->get_header_value("Content-Type")),
                 QByteArray::fromStdString(result->body), QByteArray()};
}

// What the provider signs: "ORDER:AMOUNT", HMAC-SHA256 under the shared secret, in hex.
static QByteArray providerSignature(const QString &order, const QString &amount)
{
    // SHA-256 gives 32 bytes, thus 64 lower-case hex digits. The signed text binds the amount to
    // the order, so a signature for amount 10 does not fit a callback that names 20.
    return QMessageAuthenticationCode::hash((order + QLatin1Char(':') + amount).toUtf8(), paymentSecret,
                                            QCryptographicHash::Sha256)
        .toHex();
}

// The signature covers user, password and time, so the same three values must stand in the body.
// The auto field is the text "1" or "0" in this request, whereas the automatic sign-in in
// autoSignInAndSignOut sends the number 1.
QJsonObject TestService::signInBody(const QString &user, const QString &password, qint32 time,
                                    bool autoSignIn) const
{
    return QJsonObject{{QStringLiteral("user_id"), user},
                       {QStringLiteral("user_pwd"), password},
                       {QStringLiteral("auto"), autoSignIn ? QStringLiteral("1") : QStringLiteral("0")},
                       {QStringLiteral("time"), time},
                       {QStringLiteral("sign"), signer.sign(user, password, time)}};
}

// Takes the account's name and address from the reply, not from the arguments: signing in with an
// e-mail address still yields the account name that later calls need. After a refusal all three
// fields are empty, which tests use to show that an account does not exist.
Session TestService::signInAs(const QString &user, const QString &password, bool autoSignIn)
{
    const auto now = static_cast<qint32>(QDateTime::currentSecsSinceEpoch());
    const QJsonObject reply = call(1, Session(), signInBody(user, password, now, autoSignIn)).json();
    return Session{reply.value(QStringLiteral("token")).toString(),
                   reply.value(QStringLiteral("user_id")).toString(),
                   reply.value(QStringLiteral("user_email")).toString()};
}

void TestService::signIn_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // Seconds added to the current time when the row runs. The rows accept -200 and refuse -1000
    // and 1000.
    QTest::addColumn<int>("timeOffset");
    QTest::addColumn<QString>("signedPassword"); // the password the signature is made over
    QTest::addColumn<QString>("msg");            // empty: the sign-in succeeds

    const QString wrongCredentials = QStringLiteral("账号或密码错误");
    QTest::newRow("account name") << "demo" << demoPassword << 0 << demoPassword << QString();
    QTest::newRow("account name in other case") << "DEMO" << demoPassword << 0 << demoPassword << QString();
    QTest::newRow("e-mail address") << demoEmail << demoPassword << 0 << demoPassword << QString();
    QTest::newRow("clock a little behind") << "demo" << demoPassword << -200 << demoPassword << QString();
    QTest::newRow("wrong password") << "demo"
                                    << "demo-pass-43" << 0 << "demo-pass-43" << wrongCredentials;
    // An unknown account gets the same message as a wrong password, so the reply does not tell
    // whether the name exists.
    QTest::newRow("unknown account") << "nobody" << demoPassword << 0 << demoPassword << wrongCredentials;
    // Account and password are right here, but the signature is made over another password. The
    // separate message shows that the signature is checked in its own right.
    QTest::newRow("signature over another password")
        << "demo" << demoPassword << 0 << "demo-pass-43" << QStringLiteral("签名校验失败");
    const QString stale = QStringLiteral("请求时间无效，请校准系统时间后重试");
    QTest::newRow("time too old") << "demo" << demoPassword << -1000 << demoPassword << stale;
    QTest::newRow("time too far ahead") << "demo" << demoPassword << 1000 << demoPassword << stale;
    // Up to the NUL the name equals an existing account. Code that treated it as a C string would
    // see "demo" and sign the user in.
    const QString withNul = QStringLiteral("demo") + QChar(0) + QStringLiteral("junk");
    QTest::newRow("NUL inside the name")
        << withNul << demoPassword << 0 << demoPassword << QStringLiteral("请求格式错误");
}

void TestService::signIn()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, timeOffset);
    QFETCH(QString, signedPassword);
    QFETCH(QString, msg);

    // Computed in the test instead of in the data slot, so the offset counts from the moment the
    // row runs and not from when the table was built.
    const auto time = static_cast<qint32>(QDateTime::currentSecsSinceEpoch() + timeOffset);
    QJsonObject body = signInBody(user, password, time, true);
    // Replaces the signature that signInBody made over the sent password. In the rows where both
    // passwords are equal the value stays the same.
    body.insert(QStringLiteral("sign"), signer.sign(user, signedPassword, time));
    const Reply reply = call(1, Session(), body);
    // Refusals on this address also come with status 200; success and msg tell the outcome. Other
    // statuses appear when the request is turned down earlier, such as 413 in boundsRequestSize.
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.contentType.startsWith("application/json"));
    const QJsonObject json = reply.json();
    QCOMPARE(json.value(QStringLiteral("action")).toInt(), 1);
    QCOMPARE(json.value(QStringLiteral("success")).toBool(), msg.isEmpty());
    if (!msg.isEmpty()) {
        QCOMPARE(json.value(QStringLiteral("msg")).toString(), msg);
        QVERIFY(!json.contains(QStringLiteral("token")));
        return;
    }
    // The stored spelling comes back whichever way the user typed the name, so "DEMO" and the
    // e-mail address both give "demo".
    QCOMPARE(json.value(QStringLiteral("user_id")).toString(), QStringLiteral("demo"));
    QCOMPARE(json.value(QStringLiteral("user_email")).toString(), demoEmail);
    QCOMPARE(json.value(QStringLiteral("user_name")).toString(), QStringLiteral("演示用户"));
    // The text "1" that was sent comes back as a JSON boolean; comparing whole values makes a
    // number or a text fail.
    QCOMPARE(json.value(QStringLiteral("auto")), QJsonValue(true));
    QVERIFY(json.value(QStringLiteral("token")).toString().size() >= 32);
    QVERIFY(json.value(QStringLiteral("img_path"))
                .toString()
                .startsWith(QStringLiteral("https://127.0.0.1:%1/").arg(port)));
}

void TestService::refusesMalformedCalls_data()
{
    QTest::addColumn<QByteArray>("action"); // empty: no action header at all
    QTest::addColumn<bool>("withSession");
    QTest::addColumn<QByteArray>("body");
    // The number the reply repeats in its action field. It is 0 when the header is absent or holds
    // no number, while an unknown number such as 3 is repeated as it came.
    QTest::addColumn<int>("echoedAction");
    QTest::addColumn<QString>("msg");

    const QString noSession = QStringLiteral("登录已失效，请重新登录");
    QTest::newRow("no action header")
        << QByteArray() << true << QByteArray("{}") << 0 << QStringLiteral("缺少请求类型");
    QTest::newRow("action not a number")
        << QByteArray("six") << true << QByteArray("{}") << 0 << QStringLiteral("缺少请求类型");
    QTest::newRow("unknown action") << QByteArray("3") << true << QByteArray("{}") << 3
                                    << QStringLiteral("不支持的请求类型");
    QTest::newRow("body not JSON") << QByteArray("1") << false << QByteArray("{\"user_id\":") << 1
                                   << badRequest;
    // Valid JSON, but the calls need an object at the top level.
    QTest::newRow("body an array") << QByteArray("2") << true << QByteArray("[]") << 2 << badRequest;
    QTest::newRow("sign-in without signature")
        << QByteArray("1") << false << QByteArray(R"({"user_id":"demo","user_pwd":"x","time":1})") << 1
        << badRequest;
    // All the fields are there; only the type of time is wrong. The service must not convert the
    // text "1" into a number.
    QTest::newRow("sign-in with text time")
        << QByteArray("1") << false
        << QByteArray(R"({"user_id":"demo","user_pwd":"x","time":"1","sign":"a"})") << 1 << badRequest;
    QTest::newRow("price list without session")
        << QByteArray("2") << false << QByteArray(R"({"method":"get"})") << 2 << noSession;
    QTest::newRow("price list, other method")
        << QByteArray("2") << true << QByteArray(R"({"method":"post"})") << 2 << badRequest;
    // With a session an empty picture is answered as nothing recognised. Here the missing session
    // is reported instead, so it is checked before the picture is looked at.
    QTest::newRow("recognition without session")
        << QByteArray("6") << false << QByteArray(R"({"img":""})") << 6 << noSession;
    QTest::newRow("sign-out without session")
        << QByteArray("4") << false << QByteArray("{}") << 4 << noSession;
}

void TestService::refusesMalformedCalls()
{
    QFETCH(QByteArray, action);
    QFETCH(bool, withSession);
    QFETCH(QByteArray, body);
    QFETCH(int, echoedAction);
    QFETCH(QString, msg);

    const Session session = withSession ? signInAs(QStringLiteral("demo"), demoPassword) : Session();
    if (withSession)
        QVERIFY(!session.token.isEmpty());
    // The headers are put together by hand because call takes the action as a number and cannot
    // leave it out or send a word such as "six".
    httplib::Headers headers{{"token", session.token.toStdString()},
                             {"userid", session.userId.toStdString()},
                             {"email", session.email.toStdString()}};
    if (!action.isEmpty())
        headers.emplace("action", action.toStdString());
    const Reply reply = post("/mathocr/api", headers, body);
    QCOMPARE(reply.status, 200);
    const QJsonObject json = reply.json();
    // The default of -1 keeps a reply without the action field apart from one that reports 0,
    // which some rows expect.
    QCOMPARE(json.value(QStringLiteral("action")).toInt(-1), echoedAction);
    QCOMPARE(json.value(QStringLiteral("success")), QJsonValue(false));
    QCOMPARE(json.value(QStringLiteral("msg")).toString(), msg);
}

void TestService::autoSignInAndSignOut()
{
    const Session session = signInAs(QStringLiteral("demo"), demoPassword, true);
    QVERIFY(!session.token.isEmpty());
    const auto autoBody = [](const Session &s) {
        return QJsonObject{{QStringLiteral("user_id"), s.userId},
                           {QStringLiteral("token"), s.token},
                           {QStringLiteral("auto"), 1},
                           {QStringLiteral("email"), s.email}};
    };

    // At start-up the client has no session yet: the stored one travels in the body only.
    QJsonObject reply = call(5, Session(), autoBody(session)).json();
    QCOMPARE(reply.value(QStringLiteral("action")).toInt(), 5);
    QCOMPARE(reply.value(QStringLiteral("success")), QJsonValue(true));
    // The automatic sign-in confirms the stored token and hands back the same one, so the client's
    // saved copy stays usable.
    QCOMPARE(reply.value(QStringLiteral("token")).toString(), session.token);
    QCOMPARE(reply.value(QStringLiteral("user_id")).toString(), QStringLiteral("demo"));
    QCOMPARE(reply.value(QStringLiteral("auto")), QJsonValue(true));
    QVERIFY(!reply.value(QStringLiteral("img_path")).toString().isEmpty());

    // The token is right but the address is not. The service has to match the token with the
    // account data sent beside it, not just look the token up.
    Session otherEmail = session;
    otherEmail.email = QStringLiteral("someone@example.com");
    QCOMPARE(call(5, Session(), autoBody(otherEmail)).json().value(QStringLiteral("success")),
             QJsonValue(false));
    Session forgedToken = session;
    // Changes one character and makes sure it really differs: a leading A becomes B, and anything
    // else becomes A. The length stays the same, so the refusal cannot come from a malformed
    // token. The check above ensures that there is a first character.
    forgedToken.token[0] = forgedToken.token.at(0) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    QCOMPARE(call(5, Session(), autoBody(forgedToken)).json().value(QStringLiteral("success")),
             QJsonValue(false));

    // Signing out ends this session and no other.
    const Session second = signInAs(QStringLiteral("demo"), demoPassword);
    reply = call(4, session, {{QStringLiteral("user_id"), session.userId}}).json();
    QCOMPARE(reply.value(QStringLiteral("action")).toInt(), 4);
    QCOMPARE(reply.value(QStringLiteral("success")), QJsonValue(true));
    // The ended session is tried both ways a token can travel: in the body of the automatic
    // sign-in here, and in the headers of the price list next.
    QCOMPARE(call(5, Session(), autoBody(session)).json().value(QStringLiteral("msg")).toString(),
             QStringLiteral("登录已失效，请重新登录"));
    QCOMPARE(call(2, session, {{QStringLiteral("method"), QStringLiteral("get")}})
                 .json()
                 .value(QStringLiteral("success")),
             QJsonValue(false));
    // The second session belongs to the same account and was opened before the sign-out, so its
    // success shows that sessions end one by one.
    QCOMPARE(call(2, second, {{QStringLiteral("method"), QStringLiteral("get")}})
                 .json()
                 .value(QStringLiteral("success")),
             QJsonValue(true));
    // Signing out twice is refused, because the token no longer names a session.
    QCOMPARE(call(4, session, {}).json().value(QStringLiteral("success")), QJsonValue(false));
}

void TestService::priceListAndPaymentCode()
{
    const Session session = signInAs(QStringLiteral("demo"), demoPassword);
    const QJsonObject list =
        call(2, session, {{QStringLiteral("time"), 1}, {QStringLiteral("method"), QStringLiteral("get")}})
            .json();
    QCOMPARE(list.value(QStringLiteral("success")), QJsonValue(true));
    QCOMPARE(list.value(QStringLiteral("action")).toInt(), 2);
    QCOMPARE(list.value(QStringLiteral("method")).toString(), QStringLiteral("get"));
    QVERIFY(list.value(QStringLiteral("msg")).isString());
    QVERIFY(list.value(QStringLiteral("fee")).isString());
    const QJsonArray options = list.value(QStringLiteral("data")).toArray();
    QVERIFY(!options.isEmpty());
    for (const QJsonValue &option : options) {
        QVERIFY(!option.toObject().value(QStringLiteral("text")).toString().isEmpty());
        // toInt gives 0 for a missing field, a text or a fraction, so this also rejects a fee that
        // is not a whole number.
        QVERIFY(option.toObject().value(QStringLiteral("fee")).toInt() > 0);
    }

    // The fee is a QJsonValue so that the refusals below can send a text where a number belongs.
    const auto payCode = [this](const Session &s, const QJsonValue &fee) {
        httplib::Headers headers{{"action", "2"},
                                 {"token", s.token.toStdString()},
                                 {"userid", s.userId.toStdString()},
                                 {"email", s.email.toStdString()}};
        return post("/mathocr/pay", headers,
                    compact({{QStringLiteral("time"), 1},
                             {QStringLiteral("method"), QStringLiteral("post")},
                             {QStringLiteral("fee"), fee}}));
    };
    const Reply code = payCode(session, options.first().toObject().value(QStringLiteral("fee")));
    QCOMPARE(code.status, 200);
    QCOMPARE(code.contentType, QByteArray("image/png"));
    const QImage picture = QImage::fromData(code.body);
    QVERIFY(!picture.isNull());
    // A QR code is square, so equal sides are a first sign that the picture holds one.
    QCOMPARE(picture.width(), picture.height());
    const QImage mono = picture.convertToFormat(QImage::Format_Grayscale8);
    QCOMPARE(qGray(mono.pixel(0, 0)), 255); // quiet zone
    int dark = 0;
    for (int y = 0; y < mono.height(); ++y) {
        for (int x = 0; x < mono.width(); ++x)
            dark += qGray(mono.pixel(x, y)) < 128 ? 1 : 0;
    }
    // Rejects a blank or largely black picture: at 100 by 100 pixels the dark count must lie
    // between 1000 and 5000, both excluded. Whether the code can be read is left to orderPath.
    QVERIFY(dark > mono.width() * mono.height() / 10 && dark < mono.width() * mono.height() / 2);

    // Here errors show in the HTTP status, since a success answers with a picture and has no
    // success field. A fee of 7 and the text "10" both get 400, although the number 10 is
    // accepted, and a missing session gets 401.
    QCOMPARE(payCode(session, 7).status, 400);
    QCOMPARE(payCode(session, QStringLiteral("10")).status, 400);
    QCOMPARE(payCode(Session(), 10).status, 401);
}

// The credit the price list reports, "剩余识别 N 次".
int TestService::creditLeft(const Session &session) const
{
    const QString fee = call(2, session, {{QStringLiteral("method"), QStringLiteral("get")}})
                            .json()
                            .value(QStringLiteral("fee"))
                            .toString();
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("(\\d+)")).match(fee);
    // Takes the first run of digits, so "剩余识别 2 次" gives 2. Without digits, for instance when the
    // session was refused and there is no fee field, the result is -1, which cannot be mistaken
    // for used-up credit.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

void TestService::recognize_data()
{
    QTest::addColumn<QJsonValue>("img");
    QTest::addColumn<QString>("msg"); // empty: a formula is read

    const auto base64 = [](const QByteArray &bytes) {
        return QJsonValue(QString::fromLatin1(bytes.toBase64()));
    };
    const QString nothing = QStringLiteral("未识别出内容");
    QTest::newRow("picture with ink") << base64(pngBytes(pictureWithInk())) << QString();
    // The script ends with code 3 at this width, and the message has to repeat that code.
    QTest::newRow("recognizer fails")
        << base64(pngBytes(pictureWithInk(666))) << QStringLiteral("识别程序出错（退出码 3），请稍后重试");
    QTest::newRow("white picture") << base64(pngBytes(flatPicture(QImage::Format_RGB32, qRgb(255, 255, 255))))
                                   << nothing;
    // The colour values are zero, so the picture would look entirely black if transparency were
    // ignored. It has to count as empty, like the white one.
    QTest::newRow("transparent picture")
        << base64(pngBytes(flatPicture(QImage::Format_ARGB32, qRgba(0, 0, 0, 0)))) << nothing;
    QTest::newRow("empty picture") << QJsonValue(QString()) << nothing;
    const QString unreadable = QStringLiteral("图片无法读取，请重新截图");
    QTest::newRow("not a picture") << base64("plain text, not a picture") << unreadable;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    pictureWithInk().save(&buffer, "JPG");
    // An intact picture in another format. The service takes PNG only and gives the same message
    // as for bytes that are no picture.
    QTest::newRow("a JPEG, not a PNG") << base64(jpeg) << unreadable;
    // 48 million pixels, but with one bit each and a single colour the PNG stays small. The
    // request passes the size limit on the body, so it is the picture's dimensions that are
    // refused.
    QTest::newRow("too large") << base64(pngBytes(flatPicture(QImage::Format_Mono, 0, QSize(8000, 6000))))
                               << QStringLiteral("图片过大，请缩小截图范围");
    // The asterisk is not in the Base64 alphabet. The text must be refused as a whole, not decoded
    // with that character skipped.
    QTest::newRow("not Base64") << QJsonValue(QStringLiteral("iVBOR*w0K")) << QStringLiteral("请求格式错误");
    QTest::newRow("not a string") << QJsonValue(42) << QStringLiteral("请求格式错误");
}

void TestService::recognize()
{
    QFETCH(QJsonValue, img);
    QFETCH(QString, msg);

    const Session session = signInAs(QStringLiteral("demo"), demoPassword);
    // The rows share the demo account and its credit falls with each success, so the test compares
    // with the value just before the call instead of a fixed number. It must be above zero, or the
    // refusal for used-up credit would hide the message the row expects.
    const int creditBefore = creditLeft(session);
    QVERIFY(creditBefore > 0);
    const QJsonObject reply = call(6, session,
                                   {{QStringLiteral("email"), session.email},
                                    {QStringLiteral("img"), img},
                                    {QStringLiteral("user_id"), session.userId}})
                                  .json();
    QCOMPARE(reply.value(QStringLiteral("action")).toInt(), 6);
    QCOMPARE(reply.value(QStringLiteral("success")).toBool(), msg.isEmpty());
    // Only a recognised formula takes credit.
    QCOMPARE(creditLeft(session), creditBefore - (msg.isEmpty() ? 1 : 0));
    if (!msg.isEmpty()) {
        QCOMPARE(reply.value(QStringLiteral("msg")).toString(), msg);
        QVERIFY(!reply.contains(QStringLiteral("text")));
        return;
    }
    // The recognizer's LaTeX, with Markdown and KaTeX's MathML made from it.
    QCOMPARE(reply.value(QStringLiteral("latex_styled")).toString(), QStringLiteral("w=240"));
    QCOMPARE(reply.value(QStringLiteral("text")).toString(), QStringLiteral("$w=240$"));
    // The operator's program reads every picture as a formula.
    QCOMPARE(reply.value(QStringLiteral("path")).toString(), QStringLiteral("formula"));
    QVERIFY(!reply.contains(QStringLiteral("error")));
    const QJsonArray data = reply.value(QStringLiteral("data")).toArray();
    QCOMPARE(data.size(), 1);
    QCOMPARE(data.at(0).toObject().value(QStringLiteral("type")).toString(), QStringLiteral("mathml"));
    const QString mathMl = data.at(0).toObject().value(QStringLiteral("value")).toString();
    QVERIFY2(mathMl.startsWith(QLatin1String("<math xmlns=\"http://www.w3.org/1998/Math/MathML\">")) &&
                 mathMl.contains(QLatin1String("<mi>w</mi><mo>=</mo><mn>240</mn>")) &&
                 mathMl.endsWith(QLatin1String("</math>")),
             qPrintable(mathMl));
}

void TestService::answersConfidence_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QJsonValue>("confidence"); // undefined: the field is left out
    // The script's ordinary answer has no confidence field, so the reply must leave it out too and
    // not invent a zero.
    QTest::newRow("engine gives none") << 240 << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("engine doubts") << 555 << QJsonValue(0.25);
    QTest::newRow("engine is sure") << 556 << QJsonValue(0.875);
}

// The engine's confidence travels as the number "confidence" beside the formula, or not at all.
void TestService::answersConfidence()
{
    QFETCH(int, width);
    QFETCH(QJsonValue, confidence);
    const Session session = signInAs(QStringLiteral("demo"), demoPassword);
    const QJsonObject reply = recognise(session, pictureWithInk(width));
    QCOMPARE(reply.value(QStringLiteral("success")), QJsonValue(true));
    QCOMPARE(reply.value(QStringLiteral("latex_styled")).toString(), QStringLiteral("w=%1").arg(width));
    QCOMPARE(reply.contains(QStringLiteral("confidence")), !confidence.isUndefined());
    // An absent field reads as undefined, which equals the first row's expected value. The other
    // two, 0.25 and 0.875, are exact in binary, so they survive the trip through JSON and can be
    // compared without a tolerance.
    QCOMPARE(reply.value(QStringLiteral("confidence")), confidence);
}

// The built-in engine on a printed formula and on a photo: the formula comes with its confidence, the
// photo (no text for the paragraph reader either) is refused with a message that says why, and only
// the formula takes credit.
void TestService::builtInEngineScoresFormulasAndRefusesPhotos()
{
    const QString config = file(QStringLiteral("builtin.ini"));
    // The empty last argument leaves out the recognizer group, and the database name follows the
    // default in the [server] group so that this service keeps its accounts apart from the shared
    // one.
    writeConfig(config, goodServiceGroup(), QStringLiteral("database=builtin.sqlite\n"), QString());
    QProcess builtIn;
    int builtInPort = 0;
    startService(builtIn, config, &builtInPort);
    const int mainPort = port;
    port = builtInPort;
    // Runs on each way out, since a failing check returns from the middle of the test. Declared
    // after builtIn, it runs before that object is destroyed and can still end the process
    // properly.
    const auto back = qScopeGuard([&] {
        port = mainPort;
        builtIn.terminate();
        builtIn.waitForFinished(10000);
    });

    const Session session = signInAs(QStringLiteral("demo"), demoPassword);
    const int before = creditLeft(session);
    const QJsonObject formula = recognise(session, QImage(QStringLiteral(LUMO_FIXTURE_DIR "/cm-energy.png")));
    // Spaces are removed before the comparison below because they carry no meaning in this
    // formula, so the engine is free to set them or not.
    QCOMPARE(formula.value(QStringLiteral("success")), QJsonValue(true));
    QCOMPARE(formula.value(QStringLiteral("latex_styled")).toString().remove(QLatin1Char(' ')),
             QStringLiteral("E=mc^{2}"));
    const QJsonValue confidence = formula.value(QStringLiteral("confidence"));
    QVERIFY(confidence.isDouble());
    QVERIFY2(confidence.toDouble() >= 0.5 && confidence.toDouble() <= 1,
             qPrintable(QString::number(confidence.toDouble())));

    const QJsonObject photo = recognise(session, QImage(QStringLiteral(LUMO_FIXTURE_DIR "/photo.png")));
    QCOMPARE(photo.value(QStringLiteral("success")), QJsonValue(false));
    QCOMPARE(photo.value(QStringLiteral("msg")).toString(),
             QStringLiteral("图片中没有公式：像是一段文字或一张照片，请只框选公式后再识图"));
    QVERIFY(!photo.contains(QStringLiteral("latex_styled")));
    QVERIFY(!photo.contains(QStringLiteral("confidence")));
    // Both requests came from this account, and the difference of exactly one shows that the
    // refused photo cost nothing.
    QCOMPARE(creditLeft(session), before - 1);
}

void TestService::boundsRequestSize()
{
    const Session session = signInAs(QStringLiteral("demo"), demoPassword);
    // 17 MiB of a valid Base64 character inside well-formed JSON, so that size is the only thing
    // wrong with the request.
    const QByteArray huge = "{\"img\":\"" + QByteArray(17 * 1024 * 1024, 'A') + "\"}";
    const Reply reply = post("/mathocr/api",
                             {{"action", "6"},
                              {"token", session.token.toStdString()},
                              {"userid", session.userId.toStdString()},
                              {"email", session.email.toStdString()}},
                             huge);
    QCOMPARE(reply.status, 413);
    // The refusal must not disturb the service or the session: the same token works in the next
    // call.
    QCOMPARE(call(2, session, {{QStringLiteral("method"), QStringLiteral("get")}}).status, 200);
}

void TestService::servesAvatarAndRegistration()
{
    const auto now = static_cast<qint32>(QDateTime::currentSecsSinceEpoch());
    const QJsonObject signedIn =
        call(1, Session(), signInBody(QStringLiteral("demo"), demoPassword, now, false)).json();
    const QUrl avatarUrl(signedIn.value(QStringLiteral("img_path")).toString());
    // Only the path is used, because get supplies host and port. signIn already checks that the
    // address points to this service.
    const Reply avatar = get(avatarUrl.path());
    QCOMPARE(avatar.status, 200);
    QVERIFY(!QImage::fromData(avatar.body).isNull());
    // A well-formed name that belongs to no avatar must give 404 and not a default picture.
    QCOMPARE(get(QStringLiteral("/mathocr/avatar/00000000000000000000000000000000.png")).status, 404);

    const Reply page = get(QStringLiteral("/register.html"));
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.startsWith("text/html"));
    QVERIFY(page.body.contains("action=\"register\""));
    QVERIFY(page.contentSecurityPolicy.contains("frame-ancestors 'none'"));

    const QByteArray token =
        "form_token=" + formToken(QStringLiteral("/register.html")).toPercentEncoding() + '&';
    // Guards the refusals below: with an empty token each form would be turned down for that
    // reason alone. The name, equals sign and ampersand take 12 characters, so more than 40 means
    // a token of at least 29.
    QVERIFY(token.size() > 40);
    // One token serves all the submissions here, so a token is not used up by the first form.
    const auto submit = [&](const QByteArray &form) {
        return postForm(QStringLiteral("/register"), token + form, ownOrigin()).status;
    };
    QCOMPARE(
        submit("account=alice&name=Alice&email=alice%40example.com&password=alice-pw-1&password2=alice-pw-1"),
        200);
    // The name differs from alice only in case and the address is new, so the refusal shows that
    // account names are compared without regard to case.
    QCOMPARE(submit("account=ALICE&email=other%40example.com&password=alice-pw-1&password2=alice-pw-1"), 400);
    // Each form for bob breaks one rule: an address already taken, a password too short, two
    // different passwords, an apostrophe in the name, then a NUL in the address and in the
    // password.
    QCOMPARE(submit("account=bob&email=alice%40example.com&password=bob-pw-1&password2=bob-pw-1"), 400);
    QCOMPARE(submit("account=bob&email=bob%40example.com&password=short&password2=short"), 400);
    QCOMPARE(submit("account=bob&email=bob%40example.com&password=bob-pw-1&password2=bob-pw-2"), 400);
    QCOMPARE(submit("account=b%27ob&email=bob%40example.com&password=bob-pw-1&password2=bob-pw-1"), 400);
    QCOMPARE(submit("account=bob&email=bob%00x%40example.com&password=bob-pw-1&password2=bob-pw-1"), 400);
    QCOMPARE(submit("account=bob&email=bob%40example.com&password=bob%00-pw-1&password2=bob%00-pw-1"), 400);

    const Session alice = signInAs(QStringLiteral("alice"), QStringLiteral("alice-pw-1"));
    QCOMPARE(alice.userId, QStringLiteral("alice"));
    QCOMPARE(alice.email, QStringLiteral("alice@example.com"));
    // None of the refused forms may have left an account behind. The password is the one that four
    // of them carried.
    QVERIFY(signInAs(QStringLiteral("bob"), QStringLiteral("bob-pw-1")).token.isEmpty());
}

void TestService::refusesForeignRegistrations_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("token"); // "page": the token of the registration page
    QTest::addColumn<QString>("query");    // fields in the address instead of the body
    QTest::addColumn<int>("status");

    // "page" and "own" are markers that the test replaces when the row runs, by a freshly fetched
    // token and the service's own origin.
    const QByteArray page("page");
    QTest::newRow("another site") << QByteArray("https://evil.example") << page << QString() << 403;
    QTest::newRow("opaque origin") << QByteArray("null") << page << QString() << 403;
    QTest::newRow("same host, other port") << QByteArray("https://127.0.0.1:1") << page << QString() << 403;
    QTest::newRow("no token") << QByteArray("own") << QByteArray() << QString() << 403;
    QTest::newRow("forged token") << QByteArray("own") << QByteArray("1.abc.0123456789abcdef") << QString()
                                  << 403;
    // Origin and token are right here, so the request gets past the 403 checks and fails with 400
    // because its body lacks the account fields.
    QTest::newRow("fields in the address")
        << QByteArray("own") << page
        << QStringLiteral("?account=eve&email=eve%40example.com&password=eve-pw-1&"
                          "password2=eve-pw-1")
        << 400;
}

// A form posted from another site, without the page's token, or with its fields in the address
// creates nothing.
void TestService::refusesForeignRegistrations()
{
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, token);
    QFETCH(QString, query);
    QFETCH(int, status);

    if (token == "page")
        token = formToken(QStringLiteral("/register.html"));
    QByteArray form = "form_token=" + token.toPercentEncoding();
    // When the address carries the fields, the body holds just the token. Otherwise the service
    // could read them from the body and the row would prove nothing.
    if (query.isEmpty())
        form += "&account=eve&email=eve%40example.com&password=eve-pw-1&password2=eve-pw-1";
    const Reply reply =
        postForm(QStringLiteral("/register") + query, form, origin == "own" ? ownOrigin() : origin);
    QCOMPARE(reply.status, status);
    // Refusals carry the same header as the registration page, so an error page cannot be shown in
    // a foreign frame either.
    QVERIFY(reply.contentSecurityPolicy.contains("frame-ancestors 'none'"));
    QVERIFY(signInAs(QStringLiteral("eve"), QStringLiteral("eve-pw-1")).token.isEmpty());
}

// Each client address gets a few registration attempts per window, whatever they hold.
void TestService::limitsRegistrationsPerAddress()
{
    const QString config = file(QStringLiteral("limited.ini"));
    // Needs a service of its own, because the shared one allows 100 attempts. The window of an
    // hour keeps the first attempts from expiring during the test.
    writeConfig(
        config, goodServiceGroup(),
        QStringLiteral("registrationLimit=3\nregistrationWindowSeconds=3600\ndatabase=limited.sqlite\n"));
    QProcess limited;
    int limitedPort = 0;
    startService(limited, config, &limitedPort);
    const QByteArray token =
        "form_token=" + formToken(QStringLiteral("/register.html"), limitedPort).toPercentEncoding();
    const QByteArray origin = ownOrigin(limitedPort);
    const auto submit = [&](const QByteArray &fields) {
        return postForm(QStringLiteral("/register"), token + '&' + fields, origin, limitedPort).status;
    };
    // Three bad forms use up the limit of 3: two with incomplete fields and one for an existing
    // account. Loading the page for its token beforehand does not count.
    QCOMPARE(submit("account=x&email=bad"), 400);
    QCOMPARE(submit("account=demo&email=demo%40example.com&password=demo-pw-1&password2=demo-pw-1"), 400);
    QCOMPARE(submit("account=y&email=bad"), 400);
    // This form would be accepted on its own, so 429 instead of 200 shows that the limit stopped
    // it.
    QCOMPARE(submit("account=frank&email=frank%40example.com&password=frank-pw-1&password2=frank-pw-1"), 429);
    limited.terminate();
    QVERIFY(limited.waitForFinished(10000));
}

// A new account gets the configured free recognitions; a successful recognition uses one, a failed one
// none; with none left recognitions are refused; a payment adds its recognitions once.
void TestService::chargesRecognitionsAndConfirmsPaymentsOnce()
{
    const QByteArray token = "form_token=" + formToken(QStringLiteral("/register.html")).toPercentEncoding();
    QCOMPARE(
        postForm(QStringLiteral("/register"),
                 token + "&account=carol&email=carol%40example.com&password=carol-pw-1&password2=carol-pw-1",
                 ownOrigin())
            .status,
        200);
    const Session carol = signInAs(QStringLiteral("carol"), QStringLiteral("carol-pw-1"));
    QVERIFY(!carol.token.isEmpty());
    const auto fee = [&] {
        return call(2, carol, {{QStringLiteral("method"), QStringLiteral("get")}})
            .json()
            .value(QStringLiteral("fee"))
            .toString();
    };
    // Hides the member function of the same name and always sends carol's session.
    const auto recognise = [&](const QImage &picture) {
        return call(6, carol,
                    {{QStringLiteral("email"), carol.email},
                     {QStringLiteral("img"), QString::fromLatin1(pngBytes(picture).toBase64())},
                     {QStringLiteral("user_id"), carol.userId}})
            .json();
    };
    QCOMPARE(fee(), QStringLiteral("剩余识别 2 次"));
    // A white picture is answered as nothing recognised and must leave both free recognitions in
    // place.
    QCOMPARE(
        recognise(flatPicture(QImage::Format_RGB32, qRgb(255, 255, 255))).value(QStringLiteral("success")),
        QJsonValue(false));
    QCOMPARE(fee(), QStringLiteral("剩余识别 2 次"));
    QCOMPARE(recognise(pictureWithInk()).value(QStringLiteral("success")), QJsonValue(true));
    QCOMPARE(recognise(pictureWithInk()).value(QStringLiteral("success")), QJsonValue(true));
    QCOMPARE(fee(), QStringLiteral("剩余识别 0 次"));
    // The picture is the same as the two just accepted; the only difference is that the credit has
    // reached zero.
    const QJsonObject refused = recognise(pictureWithInk());
    QCOMPARE(refused.value(QStringLiteral("success")), QJsonValue(false));
    QCOMPARE(refused.value(QStringLiteral("msg")).toString(), QStringLiteral("识别次数已用完，请充值后再试"));
    QVERIFY(!refused.contains(QStringLiteral("text")));
    QCOMPARE(fee(), QStringLiteral("剩余识别 0 次"));

    // The payment code is a link to the order's page, which shows the order; only the provider's
    // signed callback pays it.
    const QString path = orderPath(carol, 10);
    QVERIFY2(path.startsWith(QStringLiteral("/mathocr/order/")), qPrintable(path));
    // The last part of the path is the order's identifier, which the provider names in its
    // callback.
    const QString order = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The request has no session headers, so knowing the link is enough to see the order. The
    // missing confirm button shows that this service leaves demoConfirmation off.
    const Reply page = get(path);
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("carol"));
    QVERIFY(page.body.contains("待支付"));
    QVERIFY(!page.body.contains("确认支付"));
    // Built from checkoutUrl in the configuration, with {order} and {amount} filled in. The
    // ampersand of the address must appear escaped inside the HTML attribute.
    QVERIFY2(page.body.contains("<a href=\"https://pay.example/checkout?order=" + order.toLatin1() +
                                "&amp;amount=10\">前往支付</a>"),
             page.body.constData());
    QVERIFY(page.contentSecurityPolicy.contains("frame-ancestors 'none'"));
    const QByteArray pageToken =
        "form_token=" + formToken(QStringLiteral("/register.html")).toPercentEncoding();
    // Origin and token are both valid, so the 403 comes from the confirmation being turned off and
    // not from the checks on the form.
    QCOMPARE(postForm(path, pageToken, ownOrigin()).status, 403);

    const QString amount = QStringLiteral("10");
    // The wrong callbacks come before the right one, and the credit is read after them. A
    // signature of the proper length but wrong content and one made for another amount both give
    // 403.
    QCOMPARE(paymentCallback(order, amount, QByteArray(64, '0')).status, 403);
    QCOMPARE(paymentCallback(order, QStringLiteral("20"), providerSignature(order, amount)).status, 403);
    QCOMPARE(
        paymentCallback(order, QStringLiteral("1"), providerSignature(order, QStringLiteral("1"))).status,
        409); // signed, but less than the order costs
    const QString unknown = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The signature is correct, so the request gets as far as looking up the order and fails with
    // 404.
    QCOMPARE(paymentCallback(unknown, amount, providerSignature(unknown, amount)).status, 404);
    QCOMPARE(fee(), QStringLiteral("剩余识别 0 次"));

    // Paid once, however often the provider calls back.
    QCOMPARE(paymentCallback(order, amount, providerSignature(order, amount).toUpper()).status, 200);
    QCOMPARE(fee(), QStringLiteral("剩余识别 100 次"));
    // The repeated callback is also answered with 200, but the credit stays at 100.
    QCOMPARE(paymentCallback(order, amount, providerSignature(order, amount)).status, 200);
    QCOMPARE(fee(), QStringLiteral("剩余识别 100 次"));
    QVERIFY(get(path).body.contains("已支付"));
    QCOMPARE(recognise(pictureWithInk()).value(QStringLiteral("success")), QJsonValue(true));
    QCOMPARE(fee(), QStringLiteral("剩余识别 99 次"));
}

// Turned on, the order page's own button pays the order, once; that service offers no callback.
void TestService::demoPageConfirmsOnlyWhenTurnedOn()
{
    const QString config = file(QStringLiteral("demo.ini"));
    // This payment group has no callbackSecret, which is why the callback at the end of the test
    // finds nothing to answer it.
    writeConfig(config, goodServiceGroup() + QStringLiteral("[payment]\ndemoConfirmation=true\n"),
                QStringLiteral("database=demo.sqlite\n"));
    QProcess demo;
    int demoPort = 0;
    startService(demo, config, &demoPort);
    const int mainPort = port;
    port = demoPort;
    const auto back = qScopeGuard([&] {
        port = mainPort;
        demo.terminate();
        demo.waitForFinished(10000);
    });

    const Session session = signInAs(QStringLiteral("demo"), demoPassword);
    QVERIFY(!session.token.isEmpty());
    const QString path = orderPath(session, 10);
    QVERIFY(!path.isEmpty());
    QVERIFY(get(path).body.contains("确认支付"));
    const int before = creditLeft(session);
    // Taken from the order's own page, which has a form only because the confirmation is turned
    // on.
    const QByteArray confirm = "form_token=" + formToken(path).toPercentEncoding();
    // Each of the two refusals has one thing wrong, the token or the origin, so both checks are
    // shown to work alone. The credit afterwards proves that neither paid the order.
    QCOMPARE(postForm(path, "form_token=x", ownOrigin()).status, 403);
    QCOMPARE(postForm(path, confirm, "https://evil.example").status, 403);
    QCOMPARE(creditLeft(session), before);
    QCOMPARE(postForm(path, confirm, ownOrigin()).status, 200);
    QCOMPARE(creditLeft(session), before + 100);
    // The same token and form once more: the answer is still 200, with a text saying the order was
    // already paid, and the credit stays where it was.
    const Reply again = postForm(path, confirm, ownOrigin());
    QCOMPARE(again.status, 200);
    QVERIFY(again.body.contains("已经支付过"));
    QCOMPARE(creditLeft(session), before + 100);
    QVERIFY(get(path).body.contains("已支付"));
    const QString order = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QCOMPARE(
        paymentCallback(order, QStringLiteral("10"), providerSignature(order, QStringLiteral("10"))).status,
        404);
}

// One account sending slow pictures that find nothing in many streams gets its share of the
// recognition pool and no more: another account is still served.
void TestService::sharesRecognitionsFairlyAmongAccounts()
{
    QCOMPARE(registerAccount(QStringLiteral("dave")), 200);
    const Session dave = signInAs(QStringLiteral("dave"), QStringLiteral("dave-pw-1"));
    const Session demo = signInAs(QStringLiteral("demo"), demoPassword);
    QVERIFY(!dave.token.isEmpty() && !demo.token.isEmpty());

    std::vector<std::thread> streams;
    std::atomic<int> daveBusy{0};
    for (int i = 0; i < 10; ++i) {
        // The threads share dave read-only and count through an atomic. Each request has its own
        // connection, so the ten really run side by side.
        streams.emplace_back([&] {
            const QJsonObject reply = recognise(dave, pictureWithInk(777));
            if (reply.value(QStringLiteral("msg")).toString() == QStringLiteral("服务繁忙，请稍后再试"))
                ++daveBusy;
        });
    }
    // Long enough for the requests to arrive and shorter than the 1.5 seconds the script sleeps at
    // this width, so demo's picture comes while dave still holds his places.
    QTest::qWait(700); // all ten arrive while the first is read
    const QJsonObject other = recognise(demo, pictureWithInk());
    // Joined before any check, because a failing check returns at once, and destroying a thread
    // that has not been joined ends the whole program.
    for (std::thread &stream : streams)
        stream.join();
    QVERIFY2(other.value(QStringLiteral("success")).toBool(),
             qPrintable(other.value(QStringLiteral("msg")).toString()));
    QCOMPARE(daveBusy.load(), 8); // two places: one read, one waiting
    // The two accepted pictures found nothing and the eight others were turned away, so neither
    // group took any of dave's free recognitions.
    QCOMPARE(creditLeft(dave), 2);
}

// Wrong passwords are counted per account (and per client address) before any hashing: a flood of
// guesses is refused at once beyond the first few, and other users still sign in.
void TestService::throttlesSignInGuessesBeforeHashing()
{
    QCOMPARE(registerAccount(QStringLiteral("erin")), 200);
    const QString throttled = QStringLiteral("尝试次数过多");
    // The sender's address is a parameter so that the guesses, demo's sign-in and the final
    // attempt come from different addresses, and a limit on one address cannot explain the result
    // for another.
    const auto guess = [this](const QString &user, const QString &password, const char *from) {
        const auto now = static_cast<qint32>(QDateTime::currentSecsSinceEpoch());
        return call(1, Session(), signInBody(user, password, now, false), from).json();
    };

    std::vector<std::thread> guesses;
    std::atomic<int> wrong{0};
    std::atomic<int> refused{0};
    for (int i = 0; i < 40; ++i) {
        // The number is captured by value, since the loop changes it while the threads are
        // running. Each guess therefore tries a different password.
        guesses.emplace_back([&, i] {
            const QString msg = guess(QStringLiteral("erin"), QStringLiteral("guess-%1").arg(i), "127.0.0.2")
                                    .value(QStringLiteral("msg"))
                                    .toString();
            if (msg == QStringLiteral("账号或密码错误"))
                ++wrong;
            else if (msg.startsWith(throttled))
                ++refused;
        });
    }
    // Sent while the guesses are still on their way, so demo has to be served during the flood and
    // not after it.
    const QJsonObject other = guess(QStringLiteral("demo"), demoPassword, "127.0.0.3");
    for (std::thread &thread : guesses)
        thread.join();
    QCOMPARE(other.value(QStringLiteral("success")), QJsonValue(true));
    // Five pass at once; the next would have to wait 30 s.
    QCOMPARE(wrong.load(), 5);
    // Accounts for all 40 answers. A lost connection or any other message would be counted in
    // neither total.
    QCOMPARE(wrong + refused, 40);
    // The account itself now waits, whoever asks and with whichever password.
    QVERIFY(guess(QStringLiteral("erin"), QStringLiteral("erin-pw-1"), "127.0.0.4")
                .value(QStringLiteral("msg"))
                .toString()
                .startsWith(throttled));
}

void TestService::keepsNoSecretInTheClear()
{
    const Session session = signInAs(QStringLiteral("demo"), demoPassword);
    QVERIFY(!session.token.isEmpty());
    QFile database(file(QStringLiteral("accounts.sqlite")));
    QVERIFY(database.open(QIODevice::ReadOnly));
    const QByteArray content = database.readAll();
    // Shows that the file read is the one in use and that its text can be found as plain bytes.
    // Without it the two searches that must find nothing could pass on an empty or wrong file.
    QVERIFY(content.contains("demo@example.com"));
    QVERIFY(!content.contains(demoPassword.toUtf8()));
    QVERIFY(!content.contains(session.token.toUtf8()));
    // Neither the group nor other users may read the file; the expected value is the empty set of
    // permissions.
    QCOMPARE(database.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

void TestService::refusesBadConfiguration_data()
{
    QTest::addColumn<QString>("serviceGroup");
    QTest::addColumn<QString>("recognizerGroup");
    // The setting that the error output has to name, so that an operator learns which line to
    // change.
    QTest::addColumn<QString>("named");

    // Lacks the group header and the signing key, so the first two rows can put a missing or a
    // short key in front of otherwise good values.
    const QString good =
        QStringLiteral("signingSalt=%1\nsigningModulus1=23\nsigningModulus2=10\n").arg(signingSalt);
    const QString goodService = QStringLiteral("[service]\nsigningKey=%1\n").arg(signingKey) + good;
    const QString recognizer = QStringLiteral("[recognizer]\ncommand=./recognizer.sh\n");
    QTest::newRow("no signing key") << QStringLiteral("[service]\n") + good << recognizer
                                    << QStringLiteral("signingKey");
    QTest::newRow("short signing key") << QStringLiteral("[service]\nsigningKey=short\n") + good << recognizer
                                       << QStringLiteral("signingKey");
    QTest::newRow("modulus zero") << QStringLiteral(
                                         "[service]\nsigningKey=%1\nsigningSalt=%2\nsigningModulus1=0\n"
                                         "signingModulus2=10\n")
                                         .arg(signingKey, signingSalt)
                                  << recognizer << QStringLiteral("signingModulus1");
    QTest::newRow("recognizer program missing")
        << goodService << QStringLiteral("[recognizer]\ncommand=no-such-recognizer.sh, --fast\n")
        << QStringLiteral("recognizer/command");
    // The configuration written in initTestCase serves as a file that exists but has no execute
    // permission, which tells this case from the missing program above.
    QTest::newRow("recognizer program not executable")
        << goodService << QStringLiteral("[recognizer]\ncommand=service.ini\n")
        << QStringLiteral("recognizer/command");
    QTest::newRow("recognizer time-out zero")
        << goodService << recognizer + QStringLiteral("timeoutSeconds=0\n")
        << QStringLiteral("recognizer/timeoutSeconds");
    // 31 characters, while the 40 used by the shared service are accepted.
    QTest::newRow("payment secret too short")
        << goodService + QStringLiteral("[payment]\ncallbackSecret=0123456789012345678901234567890\n")
        << recognizer << QStringLiteral("payment/callbackSecret");
    QTest::newRow("demo confirmation not true or false")
        << goodService + QStringLiteral("[payment]\ndemoConfirmation=yes\n") << recognizer
        << QStringLiteral("payment/demoConfirmation");
    // The longest wait, 9 seconds, lies below the first one of 10, so no sequence of growing waits
    // could satisfy both.
    QTest::newRow("longest backoff below the first")
        << goodService + QStringLiteral("[server]\nsignInBackoffSeconds=10\nsignInMaxBackoffSeconds=9\n")
        << recognizer << QStringLiteral("server/signInMaxBackoffSeconds");
    QTest::newRow("no recognitions per account")
        << goodService + QStringLiteral("[server]\nrecognitionsPerAccount=0\n") << recognizer
        << QStringLiteral("server/recognitionsPerAccount");
    QTest::newRow("no recognizer model")
        << goodService << QStringLiteral("[recognizer]\nmodel=no-such-model\n")
        << QStringLiteral("recognizer");
}

void TestService::refusesBadConfiguration()
{
    QFETCH(QString, serviceGroup);
    QFETCH(QString, recognizerGroup);
    QFETCH(QString, named);

    const QString config = file(QStringLiteral("bad.ini"));
    writeConfig(config, serviceGroup, QString(), recognizerGroup);
    QProcess bad;
    // Started directly and not through startService, which expects a port and forwards the error
    // output that has to be read here.
    bad.start(QStringLiteral(LUMO_SERVICE_PROGRAM), {QStringLiteral("--config"), config});
    // The process must end by itself within 10 seconds; a service that started in spite of the bad
    // setting would keep running and fail here.
    QVERIFY(bad.waitForFinished(10000));
    // Exit code 2 is the answer to a bad configuration. Standard output must stay empty, and the
    // message goes to the error output.
    QCOMPARE(bad.exitCode(), 2);
    QVERIFY(bad.readAllStandardOutput().isEmpty());
    QVERIFY(QString::fromLocal8Bit(bad.readAllStandardError()).contains(named));
}

// Runs on a QCoreApplication, so no display is needed; QImage works without one. The moc include
// below is required because a class with Q_OBJECT is defined in this source file instead of a
// header.
QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"

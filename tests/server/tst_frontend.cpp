// The service's front end under abuse: the real executable on loopback with short limits, spoken to
// over raw TLS connections that send what no polite client would.
#include "protocol/signinsigner.h"
#include "tests/support/inkpicture.h"
#include "tests/support/serviceprocess.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// initTestCase() writes these into the service's settings and the signer member signs with them,
// so both sides agree by construction. The moduli 23 and 10 are written out in both places
// instead.
const QString signingKey = QStringLiteral("TestKey-abcdefghijklmnopqr");
const QString signingSalt = QStringLiteral("s4lt&Pep");
const QString demoPassword = QStringLiteral("demo-pass-42");
const QString demoEmail = QStringLiteral("demo@example.com");
// Compared letter for letter with the service's reply, so it has to follow any change of the
// wording there.
const QString msgBusy = QStringLiteral("服务繁忙，请稍后再试");

// These repeat numbers from limitSettings below: 1024 * 1024 is its 1048576. A limit changed in
// one place alone would move the edge the tests aim at.
constexpr int bodyLimit = 1024 * 1024;
constexpr int headerBytesLimit = 8192;
constexpr int headerCountLimit = 32;
constexpr int perAddressLimit = 10;
constexpr int requestTimeoutSeconds = 2;

// Short limits, so each refusal comes quickly; one recognition and one hashing thread, so that
// their pools fill up with a handful of calls.
const char *const limitSettings = "[limits]\nmaxConnections=200\nmaxConnectionsPerAddress=10\n"
                                  "maxHeaderBytes=8192\nmaxHeaderCount=32\nmaxBodyBytes=1048576\n"
                                  "maxBufferedBodyBytes=16777216\nrequestTimeoutSeconds=2\n"
                                  "idleTimeoutSeconds=60\n\n"
                                  "[workers]\nioThreads=2\ngeneralThreads=2\nrecognitionThreads=1\n"
                                  "recognitionQueue=1\nhashingThreads=1\nhashingQueue=8\n";

// An answer as read so far. The status stays 0 until parseReply() has a whole one, and the loops
// below use that 0 to tell which connections still wait.
struct RawReply
{
    int status = 0; // 0: no complete answer
    QByteArray body;
    // A body that is not a JSON object gives an empty one, so a look at its fields then fails the
    // comparison instead of crashing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Parses a complete answer out of DATA, if it holds one.
bool parseReply(const QByteArray &data, RawReply *reply)
{
    // The blank line ends the header; until it has arrived nothing can be said about the length of
    // the body.
    const int headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QByteArray head = data.left(headEnd);
    // The pattern starts with the line break so that it matches at the start of a header line, and
    // letter case is ignored as HTTP asks. Without the header the body counts as empty.
    const QRegularExpressionMatch length = QRegularExpression(QStringLiteral("\r\ncontent-length: *(\\d+)"),
                                                              QRegularExpression::CaseInsensitiveOption)
                                               .match(QString::fromLatin1(head));
    const int bodyLength = length.hasMatch() ? length.captured(1).toInt() : 0;
    // The 4 is for the blank line's two line breaks. The reply is left untouched until the whole
    // body is there, so its status stays 0.
    if (data.size() < headEnd + 4 + bodyLength)
        return false;
    // "HTTP/1.1 " takes nine characters, and the three digits of the status follow it.
    reply->status = head.mid(9, 3).toInt();
    reply->body = data.mid(headEnd + 4, bodyLength);
    return true;
}

// One TLS connection from a chosen loopback address, used in blocking fashion.
class RawConnection
{
public:
    // The service counts connections per client address, so a test picks its own loopback address
    // and does not eat into another's allowance.
    RawConnection(const QString &caFile, int port, const QString &from) : port(port)
    {
        // sslConfiguration() returns a copy, so the changed one has to be set again. The test's
        // own CA replaces the system's, as the service's certificate comes from it.
        QSslConfiguration tls = socket.sslConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(caFile));
        socket.setSslConfiguration(tls);
        // Must come before connecting: it fixes the source address the service will see.
        socket.bind(QHostAddress(from));
    }

    // True once the TLS handshake is done. A refused handshake gives false, which is how the
    // cipher test sees a suite turned down.
    bool open()
    {
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(port));
        return socket.waitForEncrypted(10000);
    }

    // Sends DATA completely (or until the peer stops taking it).
    void send(const QByteArray &data)
    {
        // write() merely fills the socket's buffer, and no event loop runs here to empty it.
        socket.write(data);
        // Until the encrypted bytes, too, have left for the kernel: nothing else flushes them here.
        while ((socket.bytesToWrite() > 0 || socket.encryptedBytesToWrite() > 0) &&
               socket.state() == QAbstractSocket::ConnectedState) {
            // A peer that has stopped reading would block this for good; after two seconds without
            // progress the rest is left unsent.
            if (!socket.waitForBytesWritten(2000))
                break;
        }
    }

    // Waits up to MS for an answer; does not wait for more once one is complete.
    RawReply read(int ms)
    {
        // Gives the answer as soon as it is whole; a status of 0 means that time ran out or the
        // connection ended first.
        RawReply reply;
        QElapsedTimer clock;
        clock.start();
        while (!poll(&reply) && clock.elapsed() < ms) {
            // Waits in steps of at most 100 ms, and of the time left near the end: with 30 ms
            // left, 30. At least 1 is passed, as time may run out between the two checks and a
            // negative wait means forever. A closed connection ends the loop only when no bytes
            // are left to read.
            if (!socket.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(100, ms - clock.elapsed())))) &&
                socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
                break;
        }
        return reply;
    }

    // Takes what has arrived; true once a whole answer is there.
    bool poll(RawReply *reply)
    {
        // What has arrived is kept and parsed from the start each time, so this finds the first
        // answer on a connection, however often it is asked. For a second answer the tests open a
        // new connection.
        received += socket.readAll();
        return parseReply(received, reply);
    }

    // Everything that has arrived on the connection.
    QByteArray receivedSoFar()
    {
        received += socket.readAll();
        return received;
    }

    // The state changes only while the socket is being waited on or an event loop runs, so a close
    // by the service is not seen by asking again and again without either.
    bool isOpen() const { return socket.state() == QAbstractSocket::ConnectedState; }
    // Public, so that a test can change the TLS settings before open() or wait on the socket
    // itself.
    QSslSocket socket;

private:
    int port;
    QByteArray received;
};

QByteArray post(const QByteArray &path, const QList<QPair<QByteArray, QByteArray>> &headers,
                const QByteArray &body)
{
    QByteArray request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &header : headers)
        request += header.first + ": " + header.second + "\r\n";
    // The length is taken from the body, so the framing is right by construction; tests of wrong
    // framing write their requests by hand.
    return request + "Content-Type: application/json;charset=UTF-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A large white picture with a dark bar: slow enough to decode that a few of them fill the pool.
QByteArray heavyPicture()
{
    // Nine million pixels, yet almost all of one colour, so the PNG is small and its base64 text
    // fits into a request. The bar is 2800 by 100 pixels.
    return pngBytes(pictureWithInk(QSize(3000, 3000), {QRect(QPoint(100, 1450), QPoint(2899, 1549))}));
}

// The peak resident memory of a process, in bytes.
qint64 peakMemory(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // VmHWM is the highest resident size the process has reached. It does not fall when memory is
    // freed, so the growth between two readings shows a peak in between, even a brief one. The
    // kernel gives it in kB.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("VmHWM:\\s*(\\d+) kB"))
                                              .match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : -1;
}

} // namespace

// All slots talk to one service process, started by initTestCase(), so connections and log lines
// of one are visible to the next. Most slots therefore use loopback addresses of their own, and
// the check of the log comes last, when it holds the requests of all the others.
class TestFrontEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusesBeyondLimits_data();
    void refusesBeyondLimits();
    void holdsEachLimitAtItsEdge_data();
    void holdsEachLimitAtItsEdge();
    void refusesAmbiguousFraming_data();
    void refusesAmbiguousFraming();
    void freesSlotWhenPeerCloses();
    void offersOnlyForwardSecretAeadSuites_data();
    void offersOnlyForwardSecretAeadSuites();
    void servesOthersDuringIdleFlood();
    void refusesTooManyFromOneAddress();
    void answersBusyWhenRecognitionQueueIsFull();
    void signInDoesNotWaitBehindSlowWork();
    void logsOneEscapedLinePerRequest();

private:
    QString file(const QString &name) const { return dir.filePath(name); }
    std::unique_ptr<RawConnection> connectFrom(const QString &address);
    // Without a session the token, user and address headers are sent empty, as the two kinds of
    // sign-in do.
    QByteArray apiCall(int action, const QJsonObject &body, bool withSession = true) const;
    QByteArray typedSignIn() const;

    // Declared before the process, so it is destroyed after it and the service does not lose its
    // files while it runs.
    QTemporaryDir dir;
    QProcess service;
    int port = 0;
    SignInSigner signer{signingKey, signingSalt, 23, 10};
    QString token; // of a sign-in made at start
};

void TestFrontEnd::initTestCase()
{
    QVERIFY(dir.isValid());
    // Has to come first: the service needs the certificates at its start, and connectFrom() reads
    // ca.pem from the same folder.
    QVERIFY(ServiceProcess::makeCertificates(dir.path()));
    QFile config(file(QStringLiteral("service.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The database line has no section header before it, so it belongs to the section that
    // serverSettings() leaves open; that text has to stay in front. The four values are put in by
    // a single arg() call, so a percent sign in one of them would not be taken for a placeholder.
    config.write((ServiceProcess::serverSettings() +
                  QStringLiteral("database=accounts.sqlite\n\n[service]\nsigningKey=%1\nsigningSalt=%2\n"
                                 "signingModulus1=23\nsigningModulus2=10\n\n[demo]\naccount=demo\n"
                                 "password=%3\nemail=%4\n\n")
                      .arg(signingKey, signingSalt, demoPassword, demoEmail))
                     .toUtf8() +
                 limitSettings);
    // Closing writes the buffered text to disk; the service reads the file as soon as it starts.
    config.close();

    // The log goes to a file: a pipe nobody drains would stall the service.
    service.setStandardErrorFile(file(QStringLiteral("service.log")));
    QString error;
    port = ServiceProcess::start(service, QStringLiteral(LUMO_SERVICE_PROGRAM),
                                 file(QStringLiteral("service.ini")), &error);
    QVERIFY2(port > 0, qPrintable(error));

    // Besides making the token that later slots use, this shows that the service answers before
    // any abuse begins.
    auto connection = connectFrom(QStringLiteral("127.0.0.1"));
    QVERIFY(connection->open());
    connection->send(typedSignIn());
    const RawReply reply = connection->read(20000);
    QCOMPARE(reply.status, 200);
    token = reply.json().value(QStringLiteral("token")).toString();
    QVERIFY(!token.isEmpty());
}

void TestFrontEnd::cleanupTestCase()
{
    // Nothing to stop when the service did not start.
    if (service.state() == QProcess::NotRunning)
        return;
    // On Unix this sends SIGTERM. The service must end by itself within ten seconds and report
    // success, after everything the slots have done to it.
    service.terminate();
    QVERIFY(service.waitForFinished(10000));
    QCOMPARE(service.exitCode(), 0);
}

std::unique_ptr<RawConnection> TestFrontEnd::connectFrom(const QString &address)
{
    return std::make_unique<RawConnection>(file(QStringLiteral("ca.pem")), port, address);
}

QByteArray TestFrontEnd::apiCall(int action, const QJsonObject &body, bool withSession) const
{
    // The call is named by the action header, and the session travels in headers as well, apart
    // from the JSON body.
    return post("/mathocr/api",
                {{"action", QByteArray::number(action)},
                 {"token", withSession ? token.toUtf8() : QByteArray()},
                 {"userid", withSession ? QByteArray("demo") : QByteArray()},
                 {"email", withSession ? demoEmail.toUtf8() : QByteArray()}},
                QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QByteArray TestFrontEnd::typedSignIn() const
{
    // Signed afresh for every call, since the service refuses a sign-in whose time is too far from
    // its own clock.
    const auto now = static_cast<qint32>(QDateTime::currentSecsSinceEpoch());
    return apiCall(1,
                   {{QStringLiteral("user_id"), QStringLiteral("demo")},
                    {QStringLiteral("user_pwd"), demoPassword},
                    {QStringLiteral("auto"), QStringLiteral("1")},
                    {QStringLiteral("time"), now},
                    {QStringLiteral("sign"), signer.sign(QStringLiteral("demo"), demoPassword, now)}},
                   false);
}

void TestFrontEnd::refusesBeyondLimits_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("repeat"); // sent again and again until the answer comes
    QTest::addColumn<int>("pauseMs");       // between repeats
    QTest::addColumn<int>("status");

    // Ends without the blank line that closes a header, so that a row can go on adding header
    // lines or close it as it needs.
    const QByteArray api = "POST /mathocr/api HTTP/1.1\r\nHost: 127.0.0.1\r\naction: 6\r\n";
    // A chunk is its length in hex, a line break, the data and another line break: here "10000"
    // and 65,536 bytes. The closing chunk of length 0 is never sent, so this body has no end.
    const QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'A') + "\r\n";
    QTest::newRow("chunked body over the limit") << api + "Transfer-Encoding: chunked\r\n\r\n"
                                                 << chunk << 0 << 413;
    // 100 MiB are announced, a hundred times the limit, so the length alone is reason enough to
    // refuse.
    QTest::newRow("declared length over the limit") << api + "Content-Length: 104857600\r\n\r\n"
                                                    << QByteArray(64 * 1024, 'A') << 0 << 413;
    // A repeated line is 1011 bytes long and the head 56. Eight lines make 8144 bytes and the
    // ninth passes 8192, with 11 fields by then, so it is the size that is refused and not the
    // number of fields.
    QTest::newRow("header flood") << api << "X-Flood: " + QByteArray(1000, 'f') + "\r\n" << 0 << 431;
    // 41 fields with Host, over the limit of 32 but well under a kilobyte, so here it is the
    // number that is refused.
    QByteArray manyFields = "GET /register.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 40; ++i)
        manyFields += "X-Field-" + QByteArray::number(i) + ": 1\r\n";
    QTest::newRow("too many header fields") << manyFields + "\r\n" << QByteArray() << 0 << 431;
    // Eleven bytes every quarter of a second come to about eight lines in two seconds, far from
    // the limits on size and number, so only the deadline can end it.
    QTest::newRow("slow drip of header lines") << api << QByteArray("X-Drip: 1\r\n") << 250 << 408;
    // At ten bytes every quarter of a second the body would take 25 s to arrive, so the deadline
    // of two seconds falls in the middle of it.
    QTest::newRow("slow drip of the body") << api + "Content-Length: 1000\r\n\r\n"
                                           << QByteArray(10, 'A') << 250 << 408;
    QTest::newRow("malformed request line")
        << QByteArray("POST /mathocr/api HTTP/1.1 extra\r\n\r\n") << QByteArray() << 0 << 400;
}

void TestFrontEnd::refusesBeyondLimits()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, repeat);
    QFETCH(int, pauseMs);
    QFETCH(int, status);

    // Read before the connection is made, so that the growth measured at the end includes all that
    // this request cost.
    const qint64 peakBefore = peakMemory(service.processId());
    auto connection = connectFrom(QStringLiteral("127.0.0.9"));
    QVERIFY(connection->open());
    QElapsedTimer clock;
    clock.start();
    connection->send(head);
    qint64 sent = head.size();
    RawReply reply;
    // Up to 64 MiB or 10 s of abuse; the answer must come long before either.
    while (!connection->poll(&reply) && connection->isOpen() && sent < 64 * bodyLimit &&
           clock.elapsed() < 10000) {
        // Rows with nothing to repeat have sent their whole request already and just wait for the
        // answer.
        if (!repeat.isEmpty()) {
            connection->send(repeat);
            sent += repeat.size();
        }
        // Besides setting the pace, this wait is what lets the socket take in the answer and
        // notice a close.
        connection->socket.waitForReadyRead(pauseMs > 0 ? pauseMs : 1);
    }
    // The loop also ends when the connection closes or a bound is reached, with part of the answer
    // perhaps still on its way.
    if (reply.status == 0)
        reply = connection->read(5000);
    // Taken once the answer is in, so it covers the time from just before the first byte to the
    // refusal.
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(reply.status, status);
    // Refused as soon as the limit was passed: little beyond it went out (socket buffers aside).
    QVERIFY2(sent < 16 * bodyLimit, qPrintable(QString::number(sent)));
    if (status == 408) {
        // The deadline runs from the first byte and does not restart with each line that trickles in.
        QVERIFY2(elapsed >= requestTimeoutSeconds * 1000 - 100, qPrintable(QString::number(elapsed)));
        // Three seconds are left for a busy machine. Were the deadline renewed by each line, which
        // comes every 250 ms, it would not pass while the lines kept coming.
        QVERIFY2(elapsed < requestTimeoutSeconds * 1000 + 3000, qPrintable(QString::number(elapsed)));
    }
    // Nothing was buffered past the limit.
    QVERIFY(peakMemory(service.processId()) - peakBefore < 8 * bodyLimit);
    // The connection is closed after a refusal.
    QTRY_VERIFY_WITH_TIMEOUT(!connection->isOpen(), 5000);
}

void TestFrontEnd::holdsEachLimitAtItsEdge_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    // A request for an unknown page whose header is BYTES long, blank line included.
    const auto headerOf = [](int bytes) {
        const QByteArray start = "GET /edge HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
        // The 4 is the closing blank line, so the whole comes to exactly the asked size whatever
        // the length of the start.
        return start + QByteArray(bytes - start.size() - 4, 'p') + "\r\n\r\n";
    };
    // The page does not exist, and that is the point: 404 shows that the header was accepted and
    // the request went on to be looked up.
    QTest::newRow("header of exactly the limit") << headerOf(headerBytesLimit) << 404;
    QTest::newRow("header one byte over the limit") << headerOf(headerBytesLimit + 1) << 431;

    // COUNT header fields, Host among them.
    const auto fields = [](int count) {
        QByteArray request = "GET /edge HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // Starts at 1 because Host is the first field: for 32 it adds X-Field-1 to X-Field-31.
        for (int i = 1; i < count; ++i)
            request += "X-Field-" + QByteArray::number(i) + ": 1\r\n";
        return request + "\r\n";
    };
    QTest::newRow("exactly the most header fields") << fields(headerCountLimit) << 404;
    QTest::newRow("one header field too many") << fields(headerCountLimit + 1) << 431;

    const QByteArray api = "POST /mathocr/api HTTP/1.1\r\nHost: 127.0.0.1\r\naction: 2\r\n";
    const auto sized = [&api](int bytes) {
        return api + "Content-Length: " + QByteArray::number(bytes) + "\r\n\r\n" + QByteArray(bytes, 'A');
    };
    // In chunks of 64 KiB and a last short one.
    const auto chunked = [&api](int bytes) {
        QByteArray request = api + "Transfer-Encoding: chunked\r\n\r\n";
        // The limit of 1,048,576 bytes is sixteen full chunks; one byte more adds a seventeenth
        // chunk of length 1.
        for (int left = bytes; left > 0; left -= 64 * 1024) {
            const int size = qMin(left, 64 * 1024);
            request += QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'A') + "\r\n";
        }
        return request + "0\r\n\r\n";
    };
    // The body is a run of letters and not JSON, so 200 says no more than that the front end let
    // it through.
    QTest::newRow("body of exactly the limit") << sized(bodyLimit) << 200;
    QTest::newRow("body one byte over the limit") << sized(bodyLimit + 1) << 413;
    // The chunk lengths and line breaks make this longer than the limit on the wire. It still
    // passes, so what counts is the body without its framing.
    QTest::newRow("chunked body of exactly the limit") << chunked(bodyLimit) << 200;
    QTest::newRow("chunked body one byte over the limit") << chunked(bodyLimit + 1) << 413;
}

void TestFrontEnd::holdsEachLimitAtItsEdge()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    auto connection = connectFrom(QStringLiteral("127.0.0.10"));
    QVERIFY(connection->open());
    connection->send(request);
    // On the accepted side of each pair the whole request must be read; on the other the refusal
    // may come before all of it is sent.
    QCOMPARE(connection->read(10000).status, status);
}

void TestFrontEnd::refusesAmbiguousFraming_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status");

    // The rows differ in how they state the length of the body. If two readers of one stream
    // understood that differently, they would disagree on where the next request starts.
    const QByteArray api = "POST /mathocr/api HTTP/1.1\r\nHost: 127.0.0.1\r\naction: 2\r\n";
    QTest::newRow("unknown coding alone") << api + "Transfer-Encoding: gzip\r\n\r\n" << 400;
    QTest::newRow("a name that only contains chunked") << api + "Transfer-Encoding: xchunked\r\n\r\n" << 400;
    QTest::newRow("chunked not last") << api + "Transfer-Encoding: chunked, identity\r\n\r\n" << 400;
    QTest::newRow("chunked twice") << api + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   << 400;
    // Here chunked is last, so the end of the body is clear and just the coding is not supported:
    // hence 501, where the rows with unclear framing get 400.
    QTest::newRow("a coding the service cannot undo") << api + "Transfer-Encoding: gzip, chunked\r\n\r\n"
                                                      << 501;
    // The length would allow the body to be cut out, but a coding next to it makes two statements
    // about the framing, and the request is refused.
    QTest::newRow("a coding and a length") << api + "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\n"
                                           << 400;
    // The line that starts with a space would continue the field before it. It is refused rather
    // than joined.
    QTest::newRow("a folded header line")
        << QByteArray("GET /edge HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Folded: a\r\n b\r\n\r\n") << 400;
    QTest::newRow("a folded line after the request line")
        << QByteArray("GET /edge HTTP/1.1\r\n\tHost: 127.0.0.1\r\n\r\n") << 400;
}

void TestFrontEnd::refusesAmbiguousFraming()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);

    // What follows the head would be a second request if the first one's body were taken as empty.
    const QByteArray smuggled = "5\r\nhello\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    auto connection = connectFrom(QStringLiteral("127.0.0.11"));
    QVERIFY(connection->open());
    // Sent in one go, so the second request is already on its way to the service when the first is
    // refused.
    connection->send(head + smuggled);
    QCOMPARE(connection->read(5000).status, status);
    // Waits for the close before counting, so that a second answer could not still arrive
    // afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(!connection->isOpen(), 5000);
    // The space after the version belongs to a status line, so this counts answers. A second one
    // would mean that the hidden request was served.
    QCOMPARE(connection->receivedSoFar().count("HTTP/1.1 "), 1);
}

void TestFrontEnd::freesSlotWhenPeerCloses()
{
    // Three times as many connections as one address may hold at once, one after another, each
    // closed by the client: after an answer, in the middle of a request, or before any request.
    const QString address = QStringLiteral("127.0.0.12");
    const QByteArray priceList = apiCall(2, {{QStringLiteral("method"), QStringLiteral("get")}});
    // Thirty connections, ten of each kind, and ten is the limit for an address. If just one kind
    // kept its slot after closing, those ten would fill the allowance and the last connection
    // would be refused.
    for (int i = 0; i < 3 * perAddressLimit; ++i) {
        auto connection = connectFrom(address);
        QVERIFY(connection->open());
        if (i % 3 == 0) {
            connection->send(priceList);
            QCOMPARE(connection->read(5000).status, 200);
        } else if (i % 3 == 1) {
            // A request line and one header without the closing blank line, so the service is
            // still waiting for the rest when the client leaves.
            connection->send("POST /mathocr/api HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
        connection->socket.disconnectFromHost();
        // The socket may be closed already at this point, and waitForDisconnected() returns false
        // for one that is.
        if (connection->socket.state() != QAbstractSocket::UnconnectedState)
            QVERIFY(connection->socket.waitForDisconnected(5000));
    }
    auto last = connectFrom(address);
    QVERIFY(last->open());
    last->send(priceList);
    QCOMPARE(last->read(5000).status, 200);
}

void TestFrontEnd::offersOnlyForwardSecretAeadSuites_data()
{
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<bool>("accepted");

    // The names are OpenSSL's. A suite passes only with both a key exchange by ECDHE and an
    // authenticated mode, GCM or ChaCha20-Poly1305; the refused rows lack one of the two or both.
    QTest::newRow("static RSA, CBC, SHA-1") << QStringLiteral("AES128-SHA") << false;
    QTest::newRow("static RSA, GCM") << QStringLiteral("AES256-GCM-SHA384") << false;
    QTest::newRow("ECDHE, CBC, SHA-1") << QStringLiteral("ECDHE-RSA-AES128-SHA") << false;
    QTest::newRow("ECDHE, CBC, SHA-256") << QStringLiteral("ECDHE-RSA-AES128-SHA256") << false;
    QTest::newRow("ECDHE, AES-128-GCM") << QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256") << true;
    QTest::newRow("ECDHE, AES-256-GCM") << QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384") << true;
    QTest::newRow("ECDHE, ChaCha20-Poly1305") << QStringLiteral("ECDHE-RSA-CHACHA20-POLY1305") << true;
}

void TestFrontEnd::offersOnlyForwardSecretAeadSuites()
{
    QFETCH(QString, cipher);
    QFETCH(bool, accepted);

    // A TLS 1.2 client that offers this one suite.
    const QSslCipher suite(cipher);
    // A suite unknown to the client's own TLS library gives a null cipher. The rows that expect a
    // refusal would then pass without the service having refused anything.
    QVERIFY2(!suite.isNull(), qPrintable(cipher));
    auto connection = connectFrom(QStringLiteral("127.0.0.13"));
    QSslConfiguration tls = connection->socket.sslConfiguration();
    // TLS 1.3 has suites of its own, so allowing it could let the handshake succeed without the
    // one suite offered here.
    tls.setProtocol(QSsl::TlsV1_2);
    tls.setCiphers({suite});
    connection->socket.setSslConfiguration(tls);
    QCOMPARE(connection->open(), accepted);
    if (accepted)
        QCOMPARE(connection->socket.sessionCipher().name(), cipher);
}

void TestFrontEnd::servesOthersDuringIdleFlood()
{
    // Far more silent or trickling connections than the service has threads.
    std::vector<std::unique_ptr<RawConnection>> flood;
    // Ten connections from each of four addresses make 40, each address exactly at its limit and
    // none over it, so the service has to keep them all. It has two I/O threads and two general
    // ones.
    for (int address = 2; address <= 5; ++address) {
        for (int i = 0; i < perAddressLimit; ++i) {
            flood.push_back(connectFrom(QStringLiteral("127.0.0.%1").arg(address)));
            QVERIFY(flood.back()->open());
            // Every second connection starts a request and leaves it unfinished; the others say
            // nothing after the handshake.
            if (i % 2)
                flood.back()->send("POST /mathocr/api HTTP/1.1\r\n");
        }
    }
    auto client = connectFrom(QStringLiteral("127.0.0.1"));
    QVERIFY(client->open());
    client->send(apiCall(2, {{QStringLiteral("method"), QStringLiteral("get")}}));
    // 1.5 s, less than the request timeout of 2 s, so a service that had to sit out a full timeout
    // of a stalled connection before it answered would fail here.
    const RawReply reply = client->read(requestTimeoutSeconds * 1000 - 500);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(QStringLiteral("success")), QJsonValue(true));
}

void TestFrontEnd::refusesTooManyFromOneAddress()
{
    const QString address = QStringLiteral("127.0.0.6");
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < perAddressLimit; ++i) {
        open.push_back(connectFrom(address));
        QVERIFY(open.back()->open());
    }
    auto extra = connectFrom(address);
    // The connection over the limit still gets its TLS handshake and then a proper 503, so the
    // client learns the reason.
    QVERIFY(extra->open());
    extra->send(apiCall(2, {{QStringLiteral("method"), QStringLiteral("get")}}));
    QCOMPARE(extra->read(5000).status, 503);

    // Another address is still served, and so is this one once a connection closes.
    auto other = connectFrom(QStringLiteral("127.0.0.7"));
    QVERIFY(other->open());
    other->send(apiCall(2, {{QStringLiteral("method"), QStringLiteral("get")}}));
    QCOMPARE(other->read(5000).status, 200);
    open.pop_back();
    // Gives the service time to notice the close; without the pause the new connection could
    // arrive before the slot is free.
    QTest::qWait(200);
    auto again = connectFrom(address);
    QVERIFY(again->open());
    again->send(apiCall(2, {{QStringLiteral("method"), QStringLiteral("get")}}));
    QCOMPARE(again->read(5000).status, 200);
}

void TestFrontEnd::answersBusyWhenRecognitionQueueIsFull()
{
    const QByteArray request =
        apiCall(6, {{QStringLiteral("email"), demoEmail},
                    {QStringLiteral("user_id"), QStringLiteral("demo")},
                    {QStringLiteral("img"), QString::fromLatin1(heavyPicture().toBase64())}});
    // A larger request would be refused for its size and would not reach the recognition queue at
    // all.
    QVERIFY(request.size() < bodyLimit);
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 8; ++i) {
        // Addresses of their own, so that the limit on connections plays no part in who is
        // refused.
        clients.push_back(connectFrom(QStringLiteral("127.0.0.%1").arg(20 + i)));
        // All handshakes are done before the first request goes out, so the eight requests arrive
        // close together.
        QVERIFY(clients.back()->open());
    }
    for (auto &client : clients)
        client->send(request);

    // One thread and one place in the queue: the rest are told at once that the service is busy,
    // before the first recognition is done.
    std::vector<RawReply> replies(clients.size());
    // The clients' numbers in the order in which their answers became complete.
    std::vector<int> order;
    QElapsedTimer clock;
    clock.start();
    while (order.size() < clients.size() && clock.elapsed() < 60000) {
        for (size_t i = 0; i < clients.size(); ++i) {
            // A client that has its answer is passed over, so it gets into the order once.
            if (replies[i].status == 0 && clients[i]->poll(&replies[i]))
                order.push_back(int(i));
            // Five milliseconds for each socket keep a round at about 40 ms, short against the
            // slow recognition, so the order seen is close to the order sent.
            clients[i]->socket.waitForReadyRead(5);
        }
    }
    QCOMPARE(order.size(), clients.size());
    // The order and the start of each answer, printed if the check of the order fails.
    QByteArray seen;
    for (const int i : order)
        seen += QByteArray::number(i) + ":" + replies[size_t(i)].body.left(40) + " ";
    int busy = 0;
    for (const int i : order) {
        const RawReply &reply = replies[size_t(i)];
        QCOMPARE(reply.status, 200);
        const QJsonObject json = reply.json();
        QCOMPARE(json.value(QStringLiteral("action")).toInt(), 6);
        // Of eight requests one runs, one waits and six are refused. A success seen before the
        // sixth refusal would mean that a refused client had been kept waiting behind a
        // recognition.
        if (json.value(QStringLiteral("success")).toBool()) {
            QVERIFY2(busy == 6, seen.constData()); // the busy answers came first
        } else {
            QCOMPARE(json.value(QStringLiteral("msg")).toString(), msgBusy);
            ++busy;
        }
    }
    QCOMPARE(busy, 6);
}

void TestFrontEnd::signInDoesNotWaitBehindSlowWork()
{
    const QByteArray recognition =
        apiCall(6, {{QStringLiteral("email"), demoEmail},
                    {QStringLiteral("user_id"), QStringLiteral("demo")},
                    {QStringLiteral("img"), QString::fromLatin1(heavyPicture().toBase64())}});
    // Two recognitions fill their one thread and one queue place; three typed sign-ins wait in
    // turn for the one hashing thread.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 5; ++i) {
        slow.push_back(connectFrom(QStringLiteral("127.0.0.%1").arg(30 + i)));
        QVERIFY(slow.back()->open());
    }
    // Opened before the slow calls are sent, so the time of its handshake does not count as
    // waiting.
    auto autoSignIn = connectFrom(QStringLiteral("127.0.0.1"));
    QVERIFY(autoSignIn->open());
    for (int i = 0; i < 5; ++i)
        slow[size_t(i)]->send(i < 2 ? recognition : typedSignIn());
    // Proves the session with the token from the start instead of a password, so it has no need of
    // the hashing thread the typed sign-ins are waiting for.
    autoSignIn->send(apiCall(5,
                             {{QStringLiteral("user_id"), QStringLiteral("demo")},
                              {QStringLiteral("token"), token},
                              {QStringLiteral("auto"), 1},
                              {QStringLiteral("email"), demoEmail}},
                             false));

    // The automatic sign-in is answered while the queued recognition and the last typed sign-in
    // are still waiting.
    const RawReply signedIn = autoSignIn->read(20000);
    // A failure to answer in time leaves the status at 0 and shows up here.
    QCOMPARE(signedIn.status, 200);
    QCOMPARE(signedIn.json().value(QStringLiteral("success")), QJsonValue(true));
    RawReply pending;
    // These two were the last sent to their pools. If either had its answer already, the quick
    // reply would prove nothing about waiting. What poll() takes in is kept, so the read below
    // still sees it.
    QVERIFY(!slow[1]->poll(&pending));
    QVERIFY(!slow[4]->poll(&pending));
    // The slow calls must succeed as well: they were delayed, not dropped.
    for (auto &connection : slow) {
        const RawReply reply = connection->read(30000);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value(QStringLiteral("success")), QJsonValue(true));
    }
}

void TestFrontEnd::logsOneEscapedLinePerRequest()
{
    auto connection = connectFrom(QStringLiteral("127.0.0.1"));
    QVERIFY(connection->open());
    // Holds what could spoil a log: bytes outside ASCII, an encoded line break followed by what
    // looks like a new entry, and secrets in both the query and a header.
    connection->send("GET /caf\xc3\xa9%0a2026-01-01T00:00:00Z%20forged?token=s3cret-value&x HTTP/1.1\r\n"
                     "Host: 127.0.0.1\r\ntoken: s3cret-header\r\n\r\n");
    QCOMPARE(connection->read(5000).status, 404);

    // The two raw bytes are logged as \xc3\xa9 and the encoded line break stays as it was sent, so
    // the entry remains one line. Of the query the names are kept and the value of token is left
    // out.
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z 127\\.0\\.0\\.1 GET "
                       "/caf\\\\xc3\\\\xa9%0a2026-01-01T00:00:00Z%20forged\\?token&x 404 \\d+ms$"));
    // The line is written once the answer has gone out, so it may trail the answer a little.
    QByteArray content;
    // Reads the whole file anew on each try and leaves the last reading in content, which the
    // checks below go on to use.
    const auto logged = [&] {
        QFile log(file(QStringLiteral("service.log")));
        content = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        for (const QByteArray &l : content.split('\n')) {
            if (line.match(QString::fromLatin1(l)).hasMatch())
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(logged(), 5000);
    // Every line has the same six fields; no secret of any request made it into the log.
    const QRegularExpression anyLine(QStringLiteral("^\\S+Z \\S+ (\\S+) (\\S+) \\d{3} \\d+ms$"));
    // Goes through the lines of the earlier slots too, refused and broken requests among them. The
    // empty piece that split() leaves after the last line break is skipped.
    for (const QByteArray &l : content.split('\n')) {
        if (!l.isEmpty())
            QVERIFY2(anyLine.match(QString::fromLatin1(l)).hasMatch(), l.constData());
    }
    // The part that the secret in the query and the one in the header have in common, so one
    // search covers both.
    QVERIFY(!content.contains("s3cret"));
    // The token went out in headers and, in the automatic sign-in, in a body; the password went
    // out in the bodies of the typed sign-ins.
    QVERIFY(!content.contains(token.toUtf8()));
    QVERIFY(!content.contains(demoPassword.toUtf8()));
}

// A QCoreApplication is enough here, as the pictures are drawn and encoded without a display.
QTEST_GUILESS_MAIN(TestFrontEnd)
#include "tst_frontend.moc"

/*
 * Runs the peer program as a child process and talks to it in lines over its standard input and
 * output. Scripts go out as JSON; readOutput turns what comes back into the port, a count of
 * acknowledgements and the list of received requests. The waiting methods run the event loop until
 * that state changes, so start has to succeed before baseUrl or script is of use. The certificate
 * helpers at the end run external commands and report success by exit code.
 */
#include "tests/peer/testpeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

TestPeer::TestPeer(QObject *parent) : QObject(parent)
{
    connect(&process, &QProcess::readyReadStandardOutput, this, &TestPeer::readOutput);
    // Standard output stays reserved for protocol lines, while the peer's error messages appear
    // among the test's own.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

TestPeer::~TestPeer()
{
    if (process.state() != QProcess::NotRunning) {
        // The peer quits when its input closes; killing it is the fallback after three seconds.
        process.closeWriteChannel();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

bool TestPeer::start(const QString &certificateFile, const QString &keyFile)
{
    process.start(QStringLiteral(LUMO_TEST_PEER_PATH),
                  {QStringLiteral("--cert"), certificateFile, QStringLiteral("--key"), keyFile,
                   QStringLiteral("--lifetime"), QStringLiteral("240")});
    // Also stops waiting when the process ends, so a peer that cannot read its certificate fails
    // at once instead of after ten seconds. The port then tells the two outcomes apart.
    return QTest::qWaitFor([this] { return port != 0 || process.state() == QProcess::NotRunning; }, 10000) &&
           port != 0;
}

QString TestPeer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/").arg(port);
}

bool TestPeer::script(const QString &path, int status, const QByteArray &body,
                      const QMap<QString, QString> &headers, int delayMs)
{
    QJsonObject extra;
    for (auto it = headers.begin(); it != headers.end(); ++it)
        extra.insert(it.key(), it.value());
    // The body travels as base64, so arbitrary bytes, line breaks included, fit in one JSON line.
    const QJsonObject command{{QStringLiteral("path"), path},
                              {QStringLiteral("status"), status},
                              {QStringLiteral("body64"), QString::fromLatin1(body.toBase64())},
                              {QStringLiteral("headers"), extra},
                              {QStringLiteral("delayMs"), delayMs}};
    // Taken before writing: with 2 acknowledgements so far, the wait ends at 3. Once it does, the
    // peer has stored the answer and the client may send its request.
    const int expected = acknowledged + 1;
    process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    return QTest::qWaitFor([&] { return acknowledged >= expected; }, 30000);
}

bool TestPeer::waitForRequests(int count, int timeoutMs)
{
    // The count is compared with everything in the list, so requests that arrived before this call
    // are included.
    return QTest::qWaitFor([&] { return received.size() >= count; }, timeoutMs);
}

void TestPeer::readOutput()
{
    // A read may end in the middle of a line; the unfinished rest stays in output until a later
    // call completes it.
    output += process.readAllStandardOutput();
    for (int newline = output.indexOf('\n'); newline >= 0; newline = output.indexOf('\n')) {
        const QByteArray line = output.left(newline);
        output.remove(0, newline + 1);
        if (line.startsWith("listening ")) {
            // Skips the ten characters of "listening ", so "listening 40123" gives 40123.
            port = line.mid(10).toInt();
        } else if (line == "scripted") {
            ++acknowledged;
        } else {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            Request request;
            request.method = record.value(QLatin1String("method")).toString();
            request.path = record.value(QLatin1String("path")).toString();
            // Headers come as an array of pairs, not an object, which keeps their order and
            // repeated names.
            for (const QJsonValue pair : record.value(QLatin1String("headers")).toArray())
                request.headers.append(
                    {pair.toArray().at(0).toString().toUtf8(), pair.toArray().at(1).toString().toUtf8()});
            request.body =
                QByteArray::fromBase64(record.value(QLatin1String("body64")).toString().toLatin1());
            received.append(request);
        }
    }
}

bool TestPeer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The first match wins. A missing header and one with an empty value both give an empty array;
// hasHeader distinguishes them.
QByteArray TestPeer::Request::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

QList<QByteArray> TestPeer::Request::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &header : headers)
        names.append(header.first.toLower());
    return names;
}

// A body that is not a JSON object gives an empty object.
QJsonObject TestPeer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

namespace {

// Runs a command to its end; its output is shown only when it fails.
bool run(const QString &program, const QStringList &arguments, const QString &dir = QString())
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The wait also fails when the program cannot be started. The exit code is meaningful only
    // after a normal exit, so that is checked first.
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (!ok)
        qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
    return ok;
}

} // namespace

bool TestCertificates::make(const QString &dir)
{
    return run(QStringLiteral(LUMO_SOURCE_DIR "/tools/make-certs"), {dir});
}

bool TestCertificates::makeWrongHostName(const QString &dir)
{
    const QString openssl = QStringLiteral("openssl");
    QFile ext(dir + QStringLiteral("/wrong.ext"));
    if (!ext.open(QIODevice::WriteOnly) ||
        ext.write(
            "subjectAltName=DNS:wrong.example\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") < 0)
        return false;
    // Flushes the buffered text to disk before openssl reads the file.
    ext.close();
    // The first command makes an unencrypted key, so no passphrase is asked for, and a signing
    // request; the second signs that request and adds the extensions. Both run in dir, which is
    // why the file names are bare.
    return run(openssl,
               {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=wrong.example"),
                QStringLiteral("-keyout"), QStringLiteral("wrong.key"), QStringLiteral("-out"),
                QStringLiteral("wrong.csr")},
               dir) &&
           run(openssl,
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("wrong.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-extfile"),
                QStringLiteral("wrong.ext"), QStringLiteral("-out"), QStringLiteral("wrong.pem")},
               dir);
}

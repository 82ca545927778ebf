// A scriptable HTTPS server on 127.0.0.1 for the client's tests.
//
//   lumo_test_peer --cert FILE --key FILE [--lifetime SECONDS]
//
// Prints "listening PORT" once it accepts connections. Each request it receives is printed as one
// JSON line {"method", "path", "headers": [[name, value], ...], "body64"}. Answers are scripted on
// standard input, one JSON line each: {"path", "status", "body" or "body64", "headers": {...},
// "delayMs"}, the answer given as the request arrives and sent delayMs later (at once by default);
// every script line is acknowledged with "scripted". A script line replaces the answer for its path;
// a path without a script gets 404, and a path scripted with status 0 gets no answer at all (the
// connection stays open, as with a stalled server). The peer ends when its input closes or its lifetime
// (default 120 s) runs out.

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

struct Answer
{
    int status = 404;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;
};

void emitLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

class Peer : public QTcpServer
{
public:
    Peer(const QSslCertificate &certificate, const QSslKey &key) : certificate(certificate), key(key) {}

    void script(const QByteArray &line)
    {
        const QJsonObject command = QJsonDocument::fromJson(line).object();
        Answer answer;
        answer.status = command.value(QLatin1String("status")).toInt(200);
        answer.body =
            command.contains(QLatin1String("body64"))
                ? QByteArray::fromBase64(command.value(QLatin1String("body64")).toString().toLatin1())
                : command.value(QLatin1String("body")).toString().toUtf8();
        const QJsonObject headers = command.value(QLatin1String("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            answer.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
        answer.delayMs = command.value(QLatin1String("delayMs")).toInt();
        answers[command.value(QLatin1String("path")).toString().toUtf8()] = answer;
        emitLine("scripted");
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        socket->setProtocol(QSsl::TlsV1_2OrLater);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QObject::destroyed, this, [this, socket] { pending.remove(socket); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    void readFrom(QSslSocket *socket)
    {
        QByteArray &buffer = pending[socket];
        buffer += socket->readAll();
        for (;;) {
            const int headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            QJsonArray headers;
            qint64 length = 0;
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
                const int colon = line.indexOf(':');
                const QByteArray name = line.left(colon);
                const QByteArray value = line.mid(colon + 1).trimmed();
                headers.append(QJsonArray{QString::fromUtf8(name), QString::fromUtf8(value)});
                if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                    length = value.toLongLong();
            }
            if (buffer.size() < headEnd + 4 + length)
                return;
            const QByteArray body = buffer.mid(headEnd + 4, int(length));
            buffer.remove(0, headEnd + 4 + int(length));
            const QByteArray path = requestLine.value(1);
            const QJsonObject record{{QStringLiteral("method"), QString::fromUtf8(requestLine.value(0))},
                                     {QStringLiteral("path"), QString::fromUtf8(path)},
                                     {QStringLiteral("headers"), headers},
                                     {QStringLiteral("body64"), QString::fromLatin1(body.toBase64())}};
            emitLine(QJsonDocument(record).toJson(QJsonDocument::Compact));
            answer(socket, path);
        }
    }

    void answer(QSslSocket *socket, const QByteArray &path)
    {
        const Answer answer = answers.value(path);
        if (answer.status == 0)
            return; // stalled: the request is read, never answered
        QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                              reasonPhrase(answer.status) +
                              "\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        for (const auto &header : qAsConst(answer.headers))
            response += header.first + ": " + header.second + "\r\n";
        response += "\r\n" + answer.body;
        if (answer.delayMs > 0)
            QTimer::singleShot(answer.delayMs, socket, [socket, response] { socket->write(response); });
        else
            socket->write(response);
    }

    QSslCertificate certificate;
    QSslKey key;
    QHash<QByteArray, Answer> answers;
    QHash<QSslSocket *, QByteArray> pending;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const char *name, const QString &fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const QSslCertificate certificate(readFile(option("--cert", QString())), QSsl::Pem);
    const QSslKey key(readFile(option("--key", QString())), QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) {
        std::fprintf(stderr, "lumo_test_peer: cannot read --cert or --key\n");
        return 2;
    }
    Peer peer(certificate, key);
    if (!peer.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "lumo_test_peer: cannot listen\n");
        return 2;
    }
    QTimer::singleShot(option("--lifetime", QStringLiteral("120")).toInt() * 1000, &app,
                       &QCoreApplication::quit);

    QByteArray input;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &app, [&] {
        static char chunk[1 << 16];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            app.quit();
            return;
        }
        // Only the new bytes are searched, so a long script line costs no more than its length.
        const int from = input.size();
        input.append(chunk, int(n));
        int start = 0;
        for (int newline = input.indexOf('\n', from); newline >= 0; newline = input.indexOf('\n', start)) {
            peer.script(input.mid(start, newline - start));
            start = newline + 1;
        }
        input.remove(0, start);
    });
    emitLine("listening " + QByteArray::number(peer.serverPort()));
    return app.exec();
}

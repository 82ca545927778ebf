// Automatic sign-ins against the local service on loopback: their rate and latency alone, then while
// recognitions run and idle connections are open, then while clients abuse the front end; and the
// service's peak memory through it all. Usage: bench_service [SECONDS_PER_PHASE]
#include "protocol/signinsigner.h"
#include "tests/support/inkpicture.h"
#include "tests/support/serviceprocess.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The key and salt go both into the service's settings and into the signer of typed sign-ins; the
// two sides must use the same values for a signature to match.
const QString signingKey = QStringLiteral("BenchKey-abcdefghijklmnopq");
const QString signingSalt = QStringLiteral("b3nch&Sa");
const QString demoPassword = QStringLiteral("bench-pass-42");
const QString demoEmail = QStringLiteral("demo@example.com");
const QString accountPassword = QStringLiteral("bench-reader-pass");
// The service's answer when a pool or an account's share of it has no room.
const QString busyMessage = QStringLiteral("服务繁忙，请稍后再试");
// Credit of each registered account: enough that no phase, however long, runs out of it.
constexpr int benchCredit = 1000000;

struct Reply
{
    int status = 0; // 0: the connection failed or closed first
    QByteArray body;
};

// A blocking TLS connection from a chosen loopback address, with time-outs on every read and write.
class TlsConnection
{
public:
    // A failed bind, connect or handshake is not reported here: open stays false, after which send
    // returns false and read gives status 0. Callers can therefore use the object without checking
    // it first.
    TlsConnection(SSL_CTX *context, int port, const char *from, int timeoutMs = 20000)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 µs.
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        const int on = 1;
        // Sends small requests at once instead of holding them back to be merged, which would
        // distort the measured latencies.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        // Binding with port 0 lets the system pick the port while fixing the source address, so
        // clients of one process reach the service from different loopback addresses.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof(server)) != 0)
            return;
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        // Must be set before the handshake, which then also requires the certificate to be issued
        // for this IP address.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
        open = SSL_connect(ssl) == 1;
    }
    ~TlsConnection()
    {
        // SSL_set_fd leaves the socket in the caller's hands, so it is closed separately, after
        // the SSL object that uses it.
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }
    TlsConnection(const TlsConnection &) = delete;
    TlsConnection &operator=(const TlsConnection &) = delete;

    bool isOpen() const { return open; }

    // Returns true only when all the data was handed over. The first failure closes the connection
    // for good as far as this object is concerned; callers then make a new one.
    bool send(const QByteArray &data)
    {
        size_t written = 0;
        while (open && written < size_t(data.size())) {
            size_t count = 0;
            if (SSL_write_ex(ssl, data.constData() + written, size_t(data.size()) - written, &count) != 1)
                open = false;
            written += count;
        }
        return open;
    }

    // Returns one whole response, reading until the head and the announced body have arrived. A
    // time-out, a closed connection or a TLS error ends in status 0 and marks the connection as
    // not open. A response without Content-Length is taken to have an empty body.
    Reply read()
    {
        Reply reply;
        char chunk[16384];
        for (;;) {
            const int headEnd = received.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                // Header names are case-insensitive, so the search runs on a lowered copy; the
                // body is cut from the untouched bytes.
                const QByteArray head = received.left(headEnd).toLower();
                const int at = head.indexOf("content-length:");
                const int length =
                    at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
                if (received.size() >= headEnd + 4 + length) {
                    // In "HTTP/1.1 200 OK" the status code is the three characters from index 9.
                    reply.status = received.mid(9, 3).toInt();
                    reply.body = received.mid(headEnd + 4, length);
                    // Bytes beyond this response stay buffered, as they belong to the next one on
                    // the same connection.
                    received.remove(0, headEnd + 4 + length);
                    return reply;
                }
            }
            size_t count = 0;
            // The test of open comes first because ssl is null when the connection was never made.
            if (!open || SSL_read_ex(ssl, chunk, sizeof(chunk), &count) != 1) {
                open = false;
                return reply;
            }
            received.append(chunk, int(count));
        }
    }

private:
    int fd = -1;
    SSL *ssl = nullptr;
    bool open = false;
    QByteArray received;
};

// Builds a complete request as one block. No Connection header is sent, so under HTTP/1.1 the
// connection stays open for the next call. The length is that of the encoded bytes, not of
// characters.
QByteArray post(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body)
{
    QByteArray request = "POST /mathocr/api HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &header : headers)
        request += header.first + ": " + header.second + "\r\n";
    return request + "Content-Type: application/json;charset=UTF-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// What an API call came to: done, turned away as busy, or refused for any other reason (a failed
// connection included).
enum class Outcome
{
    Done,
    Busy,
    Refused
};

// A 200 alone is not success: the service also reports failures with that status, so the body
// decides. Status 0 from a failed connection ends as Refused.
Outcome outcomeOf(const Reply &reply)
{
    if (reply.status != 200)
        return Outcome::Refused;
    // Searches for the compact spelling, without a space after the colon, which spares parsing
    // JSON for the successful answers that make up the measured load.
    if (reply.body.contains("\"success\":true"))
        return Outcome::Done;
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    return answer.value(QStringLiteral("msg")).toString() == busyMessage ? Outcome::Busy : Outcome::Refused;
}

// An account signed in: what each of its calls names in its headers.
struct Session
{
    QString login;
    QString email;
    QString token;
};

// Counts of the answers to a group of clients' calls.
struct Outcomes
{
    std::atomic<int> done{0};
    std::atomic<int> busy{0};
    std::atomic<int> refused{0};

    void add(Outcome outcome)
    {
        // The conditional yields a reference to one of the atomics, so exactly one counter goes up
        // and several threads may call this at once.
        ++(outcome == Outcome::Done ? done : outcome == Outcome::Busy ? busy : refused);
    }
};

// The largest picture the service decodes, in 16 bits per channel: small as a PNG, large once decoded.
QByteArray hugePng()
{
    // At four channels of 16 bits the decoded picture takes 4000 × 4000 × 8 = 128,000,000 bytes.
    // QRect includes both corner points, so the ink is 3800 by 200 pixels.
    return pngBytes(pictureWithInk(QSize(4000, 4000), {QRect(QPoint(100, 1900), QPoint(3899, 2099))},
                                   QImage::Format_RGBA64));
}

// A screen capture of a few lines of formula: white with dark strokes.
QByteArray capturePng()
{
    QList<QRect> strokes; // four lines of dashes 40 pixels long with 40-pixel gaps after every second one
    for (int line = 0; line < 4; ++line) {
        for (int x = 80; x < 1520; x += 40) {
            // At x = 80 the quotient is 2 and nothing is drawn; 120 and 160 give 3 and 4 and are
            // drawn; 200 gives 5 and is a gap again. The two neighbouring squares join into one
            // stroke.
            if ((x / 40) % 3 != 2)
                strokes.append(QRect(x, 60 + line * 140, 40, 40));
        }
    }
    return pngBytes(pictureWithInk(QSize(1600, 600), strokes));
}

// Reads one field of the process's status from the kernel and converts it to bytes: "VmRSS: 2048
// kB" gives 2097152. Returns -1 when the process is gone or the field is absent, which loses
// against any real size where callers take a maximum.
qint64 memoryField(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("%1:\\s*(\\d+) kB").arg(QLatin1String(field)))
            .match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : -1;
}

// Only successful sign-ins enter ms, so rate and percentiles say nothing about busy or failed
// calls; those are counted beside them.
struct Latencies
{
    std::vector<double> ms;
    double seconds = 0;
    int busy = 0;
    int failures = 0;

    // Takes the nearest sample without interpolation: for 200 samples p = 0.99 picks index 198.
    // The cap keeps p = 1 inside the vector. It sorts a copy, so the samples keep their order.
    double percentile(double p) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    }
    double rate() const { return seconds > 0 ? double(ms.size()) / seconds : 0; }
};

// Drives the whole benchmark: start() launches the service and signs in the accounts, run()
// measures the phases one after another, stop() ends the service. They must be called in that
// order, and run() only after start() returned true. The client threads share the sessions and the
// picture without a lock, which holds because nothing changes them once start() has returned.
class Bench
{
public:
    bool start();
    void stop();
    Latencies signIns(double seconds, int clients);
    void run(double seconds);

private:
    Session signIn(const QString &login, const QString &email, const QString &password,
                   const char *from) const;
    Session registerAccount(const QString &login, const char *from) const;
    QByteArray autoSignIn() const;
    QByteArray recognition(const Session &session, const QByteArray &png) const;
    SSL_CTX *context = nullptr;
    QTemporaryDir dir;
    QProcess service;
    int port = 0;
    Session demo;
    // Every client that recognises has an account of its own, registered as a user would, so that no
    // account's share of the recognition pool turns its calls away.
    std::vector<Session> readers;        // one per recognising client
    std::vector<Session> pictureSenders; // one per abuser that sends pictures
    QByteArray picture;
};

QByteArray recognisingAddress(int client)
{
    return "127.0.0." + QByteArray::number(20 + client);
}

QByteArray abusingAddress(int client)
{
    return "127.0.0." + QByteArray::number(40 + client);
}

// These counts also set how many accounts start() registers, and the threads of run() index those
// accounts by client number.
constexpr int recognisingClients = 8;
constexpr int abusingClients = 32;
// Every fourth abuser (its kind of abuse is its number modulo 4) sends the largest picture the service
// decodes.
bool sendsPictures(int abuser)
{
    return abuser % 4 == 3;
}

// Returns false when the certificates, the service, a registration or a sign-in fails. The
// certificates come first, because both the client context and the service need them.
bool Bench::start()
{
    context = SSL_CTX_new(TLS_client_method());
    if (!ServiceProcess::makeCertificates(dir.path()))
        return false;
    SSL_CTX_load_verify_locations(
        context, QFile::encodeName(dir.filePath(QStringLiteral("ca.pem"))).constData(), nullptr);
    // With peer verification on, a handshake fails unless the certificate chains to the authority
    // loaded above.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);

    // Every limit at its default, as the service runs them; only the credit is raised.
    QFile config(dir.filePath(QStringLiteral("service.ini")));
    config.open(QIODevice::WriteOnly);
    // The first arg call fills %1 to %4 together and the second fills the remaining %5. Both act
    // on the literal alone, before it is appended to the common server settings. The moduli 23 and
    // 10 must equal those given to the signer in signIn.
    config.write((ServiceProcess::serverSettings() +
                  QStringLiteral("database=accounts.sqlite\nfreeRecognitions=%5\n\n[service]\nsigningKey=%1\n"
                                 "signingSalt=%2\nsigningModulus1=23\nsigningModulus2=10\n\n[demo]\n"
                                 "account=demo\npassword=%3\nemail=%4\ncredit=100000000\n")
                      .arg(signingKey, signingSalt, demoPassword, demoEmail)
                      .arg(benchCredit))
                     .toUtf8());
    config.close();
    service.setStandardErrorFile(dir.filePath(QStringLiteral("service.log")));
    QString error;
    port = ServiceProcess::start(service, QStringLiteral(LUMO_SERVICE_PROGRAM),
                                 dir.filePath(QStringLiteral("service.ini")), &error);
    if (port == 0)
        return false;

    // The demo account's token is what each automatic sign-in of the measured phases presents, so
    // it has to exist before signIns runs.
    demo = signIn(QStringLiteral("demo"), demoEmail, demoPassword, "127.0.0.1");
    bool signedIn = !demo.token.isEmpty();
    for (int i = 0; i < recognisingClients; ++i) {
        // The address is a temporary that lives until the call returns; registerAccount uses the
        // pointer only during the call.
        readers.push_back(
            registerAccount(QStringLiteral("bench-reader-%1").arg(i), recognisingAddress(i).constData()));
        signedIn = signedIn && !readers.back().token.isEmpty();
    }
    // Sized for all the abusers so that an abuser's number is its index. Only numbers 3, 7, 11 and
    // so on up to 31 get an account; the other entries stay empty and are not used.
    pictureSenders.resize(abusingClients);
    for (int i = 0; i < abusingClients; ++i) {
        if (sendsPictures(i)) {
            pictureSenders[i] =
                registerAccount(QStringLiteral("bench-abuser-%1").arg(i), abusingAddress(i).constData());
            signedIn = signedIn && !pictureSenders[i].token.isEmpty();
        }
    }
    picture = capturePng();
    return signedIn;
}

// A typed sign-in from the address FROM; the session's token is empty when it failed.
Session Bench::signIn(const QString &login, const QString &email, const QString &password,
                      const char *from) const
{
    const SignInSigner signer(signingKey, signingSalt, 23, 10);
    // The same time goes into the body and into the signature; reading the clock twice could give
    // two values that do not match.
    const auto now = static_cast<qint32>(QDateTime::currentSecsSinceEpoch());
    TlsConnection connection(context, port, from);
    connection.send(post({{"action", "1"}, {"token", ""}},
                         compact({{QStringLiteral("user_id"), login},
                                  {QStringLiteral("user_pwd"), password},
                                  {QStringLiteral("auto"), QStringLiteral("1")},
                                  {QStringLiteral("time"), now},
                                  {QStringLiteral("sign"), signer.sign(login, password, now)}})));
    // A failed call has an empty body, which parses to an empty object and so leaves the token
    // empty.
    const QJsonObject answer = QJsonDocument::fromJson(connection.read().body).object();
    return {login, email, answer.value(QStringLiteral("token")).toString()};
}

// Registers LOGIN from the address FROM as a browser would, through the registration page and its
// form, then signs in with it; the session's token is empty when either failed.
Session Bench::registerAccount(const QString &login, const char *from) const
{
    const QString email = login + QStringLiteral("@example.com");
    TlsConnection connection(context, port, from);
    connection.send("GET /register.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The page carries a token that the form must send back, so it is fetched first and the form
    // is posted over the same connection.
    const QRegularExpressionMatch formToken =
        QRegularExpression(QStringLiteral("name=\"form_token\" value=\"([^\"]+)\""))
            .match(QString::fromUtf8(connection.read().body));
    QByteArray body;
    // The first entry spells out the pair type and the others follow it. Values are
    // percent-encoded because a raw "&", "=" or "+" would change the form's meaning; "@" in the
    // e-mail becomes "%40".
    for (const auto &[name, value] : {std::pair{"form_token", formToken.captured(1)},
                                      {"account", login},
                                      {"name", QString()},
                                      {"email", email},
                                      {"password", accountPassword},
                                      {"password2", accountPassword}})
        body += (body.isEmpty() ? "" : "&") + QByteArray(name) + '=' + value.toUtf8().toPercentEncoding();
    connection.send("POST /register HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://127.0.0.1:" +
                    QByteArray::number(port) +
                    "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Without a form token the answer is not waited for. Status 200 only lets the sign-in be
    // tried; the token it returns is the proof that the account exists.
    if (!formToken.hasMatch() || connection.read().status != 200)
        return {login, email, QString()};
    return signIn(login, email, accountPassword, from);
}

// Asks the service to end and gives it up to 10 seconds. The context is freed last; by then run()
// has joined its threads and closed its connections.
void Bench::stop()
{
    service.terminate();
    service.waitForFinished(10000);
    SSL_CTX_free(context);
}

// A real automatic sign-in: the stored token, account and e-mail in the body.
QByteArray Bench::autoSignIn() const
{
    // The identifying headers are sent empty, as the credentials travel in the body. The same
    // bytes serve every call, so the request is built once per phase.
    return post({{"action", "5"}, {"token", ""}, {"userid", ""}, {"email", ""}},
                compact({{QStringLiteral("user_id"), demo.login},
                         {QStringLiteral("token"), demo.token},
                         {QStringLiteral("auto"), 1},
                         {QStringLiteral("email"), demo.email}}));
}

// Names the account in the headers and again in the body, and carries the picture as base64, which
// makes it a third larger than the PNG.
QByteArray Bench::recognition(const Session &session, const QByteArray &png) const
{
    return post({{"action", "6"},
                 {"token", session.token.toUtf8()},
                 {"userid", session.login.toUtf8()},
                 {"email", session.email.toUtf8()}},
                compact({{QStringLiteral("email"), session.email},
                         {QStringLiteral("user_id"), session.login},
                         {QStringLiteral("img"), QString::fromLatin1(png.toBase64())}}));
}

// CLIENTS kept-alive connections each signing in again and again for SECONDS.
Latencies Bench::signIns(double seconds, int clients)
{
    // The threads work on references to these locals, which is sound because all are joined before
    // the function returns.
    Latencies all;
    std::mutex mutex;
    const QByteArray request = autoSignIn();
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    const auto started = Clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            // Each thread collects its own samples and merges them once at its end, so the lock
            // never delays a measured call.
            std::vector<double> mine;
            int busy = 0;
            int failures = 0;
            std::unique_ptr<TlsConnection> connection;
            while (Clock::now() < end) {
                // Reconnecting happens before the clock is read, so a TLS handshake is not part of
                // any latency. The call during which a connection broke has already been counted
                // as a failure.
                if (!connection || !connection->isOpen())
                    connection = std::make_unique<TlsConnection>(context, port, "127.0.0.2");
                const auto sent = Clock::now();
                connection->send(request);
                const Reply reply = connection->read();
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                switch (outcomeOf(reply)) {
                case Outcome::Done:
                    mine.push_back(ms);
                    break;
                case Outcome::Busy:
                    ++busy;
                    break;
                case Outcome::Refused:
                    ++failures;
                    break;
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            all.ms.insert(all.ms.end(), mine.begin(), mine.end());
            all.busy += busy;
            all.failures += failures;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Measured after the joins: calls still under way at the deadline are completed and counted,
    // so the rate divides by the real time and not by the requested one.
    all.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return all;
}

void printPhase(const char *name, const Latencies &l)
{
    std::printf("%-44s %8.0f/s  p50 %7.2f ms  p99 %7.2f ms  (%zu sign-ins, %d busy, %d failed)\n", name,
                l.rate(), l.percentile(0.50), l.percentile(0.99), l.ms.size(), l.busy, l.failures);
}

// Runs three phases with the same 8 sign-in clients: alone, beside recognitions and idle
// connections, and beside abusers. Each phase joins its background threads before the next begins,
// so that their loads do not mix. A missed bar is only printed; it does not change the program's
// exit code.
void Bench::run(double seconds)
{
    constexpr int signInClients = 8;
    const qint64 pid = service.processId();
    std::atomic<bool> stopping{false};
    std::atomic<qint64> peakRss{0};
    // Samples resident memory every 10 ms through all phases, beside the clients.
    std::thread sampler([&] {
        while (!stopping) {
            qint64 rss = memoryField(pid, "VmRSS");
            qint64 peak = peakRss;
            // A failed exchange reloads peak with the current value, so the loop ends once the
            // stored maximum is at least rss.
            while (rss > peak && !peakRss.compare_exchange_weak(peak, rss)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    // The result is dropped; the first calls would otherwise charge start-up costs to the phase
    // the others are compared with.
    signIns(1, signInClients); // warm-up
    const Latencies alone = signIns(seconds, signInClients);
    printPhase("automatic sign-in, alone", alone);

    // 200 idle connections and 8 clients that recognise without pause.
    std::vector<std::unique_ptr<TlsConnection>> idle;
    for (int i = 0; i < 200; ++i) {
        const QByteArray from = "127.0.0." + QByteArray::number(10 + i / 50);
        idle.push_back(std::make_unique<TlsConnection>(context, port, from.constData()));
    }
    // Counted right after opening, so it tells how many handshakes succeeded. An idle connection
    // would notice a later close only on a send or read.
    const auto idleOpen = std::count_if(idle.begin(), idle.end(), [](const auto &c) { return c->isOpen(); });
    std::atomic<bool> recognising{true};
    Outcomes recognitions;
    std::vector<std::thread> recognisers;
    for (int i = 0; i < recognisingClients; ++i) {
        recognisers.emplace_back([&, i] {
            const QByteArray from = recognisingAddress(i);
            const QByteArray recognise = recognition(readers[i], picture);
            std::unique_ptr<TlsConnection> connection;
            while (recognising) {
                if (!connection || !connection->isOpen())
                    connection = std::make_unique<TlsConnection>(context, port, from.constData(), 60000);
                connection->send(recognise);
                recognitions.add(outcomeOf(connection->read()));
            }
        });
    }
    // Gives the recognisers time to have their first calls under way before sign-ins are measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int recognisedBefore = recognitions.done;
    const Latencies loaded = signIns(seconds, signInClients);
    // Taken before the recognisers are told to stop, so that the calls they finish afterwards do
    // not raise the rate. With 12 done before and 52 after the phase, 40 belong to it.
    const int recognisedDuring = recognitions.done - recognisedBefore;
    recognising = false;
    // Each thread still waits for the answer to its last call, so the totals printed below are
    // final.
    for (std::thread &thread : recognisers)
        thread.join();
    printPhase("automatic sign-in, 8 recognising, 200 idle", loaded);
    std::printf("  recognitions during the phase: %d (%.1f/s); while recognising: %d done, %d busy, "
                "%d refused; idle connections open %ld\n",
                recognisedDuring, recognisedDuring / loaded.seconds, int(recognitions.done),
                int(recognitions.busy), int(recognitions.refused), long(idleOpen));
    // Closes the idle connections before the memory reading that the abuse is compared with.
    idle.clear();

    // Abuse: endless chunked bodies, endless headers, bodies just under the limit, the largest
    // pictures, all reconnecting.
    const qint64 rssBeforeAbuse = memoryField(pid, "VmRSS");
    std::atomic<bool> abusing{true};
    std::atomic<qint64> abuseBytes{0};
    std::atomic<int> refusals{0};
    std::vector<std::thread> abusers;
    // A chunk starts with its size in hexadecimal, here 40000 for 262144 bytes. No chunk of size
    // zero is ever sent, so the body has no end.
    const QByteArray chunk =
        QByteArray::number(256 * 1024, 16) + "\r\n" + QByteArray(256 * 1024, 'A') + "\r\n";
    const QByteArray headerLine = "X-Flood: " + QByteArray(4000, 'h') + "\r\n";
    // 16 MiB less 4096 bytes, that is 16773120.
    const QByteArray nearLimit = QByteArray(16 * 1024 * 1024 - 4096, 'B');
    // Ends after a header line without the blank line that closes the head, so each kind of abuse
    // can add headers of its own.
    const QByteArray api = "POST /mathocr/api HTTP/1.1\r\nHost: 127.0.0.1\r\naction: 6\r\n";
    Outcomes pictures;
    const QByteArray hugePicture = hugePng();
    for (int i = 0; i < abusingClients; ++i) {
        abusers.emplace_back([&, i] {
            const QByteArray from = abusingAddress(i);
            // Built once per thread, since encoding the picture for every call would slow the
            // abuser down. Only picture senders have a session to build it from.
            const QByteArray huge =
                sendsPictures(i) ? recognition(pictureSenders[i], hugePicture) : QByteArray();
            while (abusing) {
                // A new connection per pass: when the service cuts one off, the abuser comes back
                // at once. The 5-second limit keeps a stalled send from holding up the end of the
                // phase for long.
                TlsConnection connection(context, port, from.constData(), 5000);
                switch (i % 4) {
                case 0: // a chunked body that never ends
                    connection.send(api + "Transfer-Encoding: chunked\r\n\r\n");
                    // The flag is tested before each chunk, so the flood ends with the phase even
                    // if the service keeps accepting. Only chunks handed over in full are added to
                    // the total.
                    while (abusing && connection.send(chunk))
                        abuseBytes += chunk.size();
                    break;
                case 1: // header lines that never end
                    connection.send(api);
                    while (abusing && connection.send(headerLine))
                        abuseBytes += headerLine.size();
                    break;
                case 2: // a body just under the limit, again and again
                    // The next request follows without reading the answer to the one before, so
                    // requests pile up on one connection.
                    while (abusing &&
                           connection.send(api + "Content-Length: " + QByteArray::number(nearLimit.size()) +
                                           "\r\n\r\n" + nearLimit))
                        abuseBytes += nearLimit.size();
                    break;
                case 3: // the largest picture the service decodes, at 16 bits per channel
                    // Unlike the other kinds this one waits for each answer, as the picture has to
                    // be decoded to cost the service memory. Any status but 200 leads to a new
                    // connection.
                    while (abusing && connection.send(huge)) {
                        abuseBytes += huge.size();
                        const Reply reply = connection.read();
                        pictures.add(outcomeOf(reply));
                        if (reply.status != 200)
                            break;
                    }
                    break;
                }
                if (connection.read().status >= 400)
                    ++refusals;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Latencies abused = signIns(seconds, signInClients);
    // Cleared only after the measurement, so the abuse lasts through the whole phase; the joins
    // then make the counters final.
    abusing = false;
    for (std::thread &thread : abusers)
        thread.join();
    printPhase("automatic sign-in, under abuse", abused);
    std::printf(
        "  abuse sent %.0f MiB, refusals read %d; largest pictures: %d answered, %d busy, %d refused\n",
        double(abuseBytes) / 1048576.0, int(refusals), int(pictures.done), int(pictures.busy),
        int(pictures.refused));

    // The sampler reads this flag on its next pass and ends; peakRss is final after the join.
    stopping = true;
    sampler.join();
    // The kernel's own high-water mark catches peaks shorter than the 10 ms between samples. It
    // must be read while the service is still running, hence before stop().
    const qint64 peak = std::max<qint64>(peakRss, memoryField(pid, "VmHWM"));
    // Compares the slowest hundredth of the calls: 2 ms alone and 8 ms under load give 4.00x,
    // which meets the bar of 5.
    const double ratio = alone.percentile(0.99) > 0 ? loaded.percentile(0.99) / alone.percentile(0.99) : 0;
    std::printf("\nsign-in p99 under load / alone: %.2fx (bar: at most 5x) %s\n", ratio,
                ratio <= 5 ? "met" : "MISSED");
    // Each recognising client has one call out at a time, within its account's share and the queue's
    // room, so none is turned away; a busy or refused answer means the phase did not load the pool.
    const bool recognitionLoad = recognitions.done > 0 && recognitions.busy == 0 && recognitions.refused == 0;
    std::printf("recognitions under load: %d done, %d busy, %d refused (bar: some done, none busy or "
                "refused) %s\n",
                int(recognitions.done), int(recognitions.busy), int(recognitions.refused),
                recognitionLoad ? "met" : "MISSED");
    std::printf("sign-in p99 under abuse / alone: %.2fx\n",
                alone.percentile(0.99) > 0 ? abused.percentile(0.99) / alone.percentile(0.99) : 0);
    std::printf("service memory: %.0f MiB before the abuse, peak %.0f MiB (bar: under 500 MiB) %s\n",
                double(rssBeforeAbuse) / 1048576.0, double(peak) / 1048576.0,
                peak < 500LL * 1024 * 1024 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0 and is raised to the minimum of 1 second. With the
    // default of 5, the warm-up, the three phases and the two half-second pauses take about 17
    // seconds, besides set-up and joins.
    const double seconds = argc > 1 ? std::max(1.0, QByteArray(argv[1]).toDouble()) : 5.0;
    // Writing to a connection the service has closed raises SIGPIPE, which by default would kill
    // the benchmark. Ignored, it becomes a failed write that send() reports.
    std::signal(SIGPIPE, SIG_IGN);
    Bench bench;
    if (!bench.start()) {
        std::fprintf(stderr,
                     "bench_service: the service did not start, or a registration or sign-in failed\n");
        return 1;
    }
    bench.run(seconds);
    bench.stop();
    return 0;
}

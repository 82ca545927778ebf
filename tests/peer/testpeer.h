#ifndef LUMOMATH_TESTPEER_H
#define LUMOMATH_TESTPEER_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QProcess>
#include <QString>

// Drives a lumo_test_peer process: an HTTPS server on 127.0.0.1 that records every request and
// answers as scripted. The process ends with this object, or by itself after its lifetime.
class TestPeer : public QObject
{
public:
    struct Request
    {
        QString method;
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers; // in the order they arrived
        QByteArray body;

        bool hasHeader(const QByteArray &name) const;
        QByteArray header(const QByteArray &name) const;
        QList<QByteArray> headerNames() const;
        QJsonObject json() const;
    };

    explicit TestPeer(QObject *parent = nullptr);
    ~TestPeer() override;

    // Starts the peer with the given certificate and key; false if it did not come up.
    bool start(const QString &certificateFile, const QString &keyFile);
    QString baseUrl() const; // "https://127.0.0.1:PORT/"

    // Sets the answer for a path; waits until the peer has taken it (false if it did not).
    // Status 0: requests to the path are never answered. delayMs holds each answer back that long.
    bool script(const QString &path, int status, const QByteArray &body,
                const QMap<QString, QString> &headers = QMap<QString, QString>(), int delayMs = 0);

    QList<Request> requests() const { return received; }
    // Waits until at least count requests have arrived; false after timeoutMs.
    bool waitForRequests(int count, int timeoutMs = 10000);
    void clearRequests() { received.clear(); }

private:
    void readOutput();

    QProcess process;
    QByteArray output;
    int port = 0;
    int acknowledged = 0;
    QList<Request> received;
};

// A private CA with server certificates for 127.0.0.1, made in a folder at test time.
class TestCertificates
{
public:
    // Runs tools/make-certs: ca.pem, server.pem/key, and the untrusted other-ca.pem, other.pem/key.
    static bool make(const QString &dir);
    // wrong.pem/wrong.key: signed by the trusted CA, but for another host name only.
    static bool makeWrongHostName(const QString &dir);
};

#endif

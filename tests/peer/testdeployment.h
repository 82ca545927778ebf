#ifndef LUMOMATH_TESTDEPLOYMENT_H
#define LUMOMATH_TESTDEPLOYMENT_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class TestPeer;

// deployment.ini for a client under test, pointing at a test peer, with fixed signing values.
class TestDeployment
{
public:
    static const char *const signingKey;  // 26 characters
    static const char *const signingSalt; // 8 characters
    static const int modulus1 = 7;
    static const int modulus2 = 5;

    // Writes dir/deployment.ini; caFile (relative to dir or absolute) may be empty.
    static bool write(const QString &dir, const QString &serviceBaseUrl, const QString &caFile);
    // Makes a CA in dir/certs, starts peer with its certificate and writes dir/deployment.ini that
    // points the client at the peer and trusts that CA.
    static bool servePeerTo(const QString &dir, TestPeer &peer);
    // True when a sign-in body passes the service's check of its "sign" with this deployment's values.
    static bool signInVerifies(const QJsonObject &body);
    // HMAC-SHA512 of message under key as lower-case hex, computed by the openssl command.
    static QByteArray opensslHmac(const QByteArray &key, const QByteArray &message);
};

#endif

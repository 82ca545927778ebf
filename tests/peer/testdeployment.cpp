/*
 * Sets up what a client under test needs to reach a test peer: certificates, a running peer and a
 * deployment.ini naming its address. The signing values written to that file are the ones
 * signInVerifies uses, so a sign-in body is checked against what the client was configured with. A
 * separate helper gets an HMAC from the openssl command, independently of the program's own code.
 */
#include "tests/peer/testdeployment.h"
#include "tests/peer/testpeer.h"

#include "protocol/serviceprotocol.h"
#include "protocol/signinsigner.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

const char *const TestDeployment::signingKey = "Kx7%q2Lm9#Zr4Tb8Wv1Yc6Np3D";
const char *const TestDeployment::signingSalt = "s4lT%9qZ";

bool TestDeployment::servePeerTo(const QString &dir, TestPeer &peer)
{
    const QString certDir = dir + QStringLiteral("/certs");
    // The order matters: the peer loads the certificate files as it starts, and baseUrl holds a
    // usable port only after start has succeeded. A failing step skips the rest.
    return TestCertificates::make(certDir) &&
           peer.start(certDir + QStringLiteral("/server.pem"), certDir + QStringLiteral("/server.key")) &&
           write(dir, peer.baseUrl(), QStringLiteral("certs/ca.pem"));
}

bool TestDeployment::write(const QString &dir, const QString &serviceBaseUrl, const QString &caFile)
{
    QFile file(dir + QStringLiteral("/deployment.ini"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "[service]\n";
    text += "serviceBaseUrl=" + serviceBaseUrl.toUtf8() + "\n";
    text += "webSiteBaseUrl=https://www.example.test/\n";
    text += "editorPageUrl=qrc:/LumoMathWeb/editor.html\n";
    text += "signingKey=\"" + QByteArray(signingKey) + "\"\n";
    text += "signingSalt=\"" + QByteArray(signingSalt) + "\"\n";
    text += "signingModulus1=" + QByteArray::number(modulus1) + "\n";
    text += "signingModulus2=" + QByteArray::number(modulus2) + "\n";
    if (!caFile.isEmpty())
        text += "caCertificates=" + caFile.toUtf8() + "\n";
    return file.write(text) == text.size();
}

bool TestDeployment::signInVerifies(const QJsonObject &body)
{
    const SignInSigner signer(QByteArray(signingKey), QString::fromLatin1(signingSalt), modulus1, modulus2);
    // A missing time, or one sent as a string, is rejected here, before any signature is computed.
    const QJsonValue time = body.value(ServiceKey::time);
    return time.isDouble() && signer.verify(body.value(ServiceKey::userId).toString(),
                                            body.value(ServiceKey::password).toString(), time.toInt(),
                                            body.value(ServiceKey::sign).toString());
}

QByteArray TestDeployment::opensslHmac(const QByteArray &key, const QByteArray &message)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha512"),
                                              QStringLiteral("-hmac"), QString::fromLatin1(key)});
    openssl.write(message);
    // End of input makes openssl print the digest; with the channel left open it would wait for
    // more until the timeout.
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(10000))
        return {};
    // "SHA2-512(stdin)= <hex>" or "(stdin)= <hex>", depending on the version.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("= ([0-9a-f]{128})"))
                                              .match(QString::fromLatin1(openssl.readAllStandardOutput()));
    // SHA-512 gives 64 bytes, hence exactly 128 hex digits; output without them, such as an error,
    // yields an empty array.
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

/*
 * Issues and checks form tokens without storing them: the time and a nonce travel in the token,
 * and an HMAC-SHA256 over them and the purpose shows whether this key made it.
 */
#include "server/formtoken.h"

#include <QList>
#include <QMessageAuthenticationCode>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace {

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        qFatal("no random bytes for the form key");
    return bytes;
}

} // namespace

FormToken::FormToken(const QByteArray &key) : key(key.isEmpty() ? randomBytes(32) : key) {}

QByteArray FormToken::mac(const QString &purpose, const QByteArray &stamp) const
{
    return QMessageAuthenticationCode::hash(purpose.toUtf8() + '\n' + stamp, key, QCryptographicHash::Sha256)
        .toHex();
}

QString FormToken::issue(const QString &purpose, qint64 now) const
{
    const QByteArray stamp = QByteArray::number(now) + '.' + randomBytes(12).toHex();
    return QString::fromLatin1(stamp + '.' + mac(purpose, stamp));
}

bool FormToken::check(const QString &token, const QString &purpose, qint64 now, qint64 maxAgeSeconds) const
{
    const QByteArray bytes = token.toLatin1();
    // The stamp holds a dot itself, so the last one is where the MAC begins.
    const int macAt = bytes.lastIndexOf('.');
    if (token.size() > 200 || macAt < 0)
        return false;
    const QByteArray stamp = bytes.left(macAt);
    const QByteArray given = bytes.mid(macAt + 1);
    bool ok = false;
    const qint64 made = stamp.left(stamp.indexOf('.')).toLongLong(&ok);
    // A stamp up to 60 seconds ahead passes, which leaves room for processes whose clocks differ
    // slightly.
    if (!ok || made > now + 60 || now - made > maxAgeSeconds)
        return false;
    const QByteArray expected = mac(purpose, stamp);
    // CRYPTO_memcmp needs equal lengths, and its time does not tell how many leading bytes
    // matched.
    return given.size() == expected.size() &&
           CRYPTO_memcmp(given.constData(), expected.constData(), static_cast<size_t>(expected.size())) == 0;
}

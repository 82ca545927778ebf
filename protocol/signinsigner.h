#ifndef LUMOMATH_SIGNINSIGNER_H
#define LUMOMATH_SIGNINSIGNER_H

#include <QByteArray>
#include <QString>

// The sign-in signature: HMAC-SHA-512 over the user id, the password, the time and a prefix of the
// salted password, arranged by a selector derived from the time and two moduli. Client and service
// share the key, the salt and the moduli.
class SignInSigner
{
public:
    // Moduli below 1 count as 1.
    SignInSigner(const QByteArray &key, const QString &salt, int modulus1, int modulus2);
    SignInSigner(const QString &key, const QString &salt, int modulus1, int modulus2)
        : SignInSigner(key.toUtf8(), salt, modulus1, modulus2)
    {}

    // ((time mod modulus1)^2) mod modulus2, with remainders of truncating division.
    int selector(qint32 time) const;
    // 128 lower-case hexadecimal digits.
    QString sign(const QString &userId, const QString &password, qint32 time) const;
    // Compares in constant time; anything but the exact signature fails.
    bool verify(const QString &userId, const QString &password, qint32 time, const QString &signature) const;

private:
    QByteArray key;
    QString salt;
    int modulus1;
    int modulus2;
};

#endif

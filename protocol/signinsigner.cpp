/*
 * Computes and checks the keyed signature of a sign-in. selector() turns the time into a small
 * number that decides both the order of user id and password and the length of the salted prefix;
 * verify() recomputes sign() and compares.
 */
#include "protocol/signinsigner.h"

#include <QMessageAuthenticationCode>

SignInSigner::SignInSigner(const QByteArray &key, const QString &salt, int modulus1, int modulus2)
    : key(key), salt(salt), modulus1(qMax(1, modulus1)), modulus2(qMax(1, modulus2))
{}

int SignInSigner::selector(qint32 time) const
{
    // Squaring in 64 bits cannot overflow, and it makes the negative remainder of a negative time
    // positive, so the result lies in 0..modulus2-1.
    const qint64 remainder = time % modulus1;
    return static_cast<int>((remainder * remainder) % modulus2);
}

QString SignInSigner::sign(const QString &userId, const QString &password, qint32 time) const
{
    // With moduli 100 and 7, time 1234 gives 34² mod 7 = 1. For user "ann", password "pw" and salt
    // "xyz" the message is then "annpw1234#pw".
    const int k = selector(time);
    const QString pair = (k % 2 != 0) ? userId + password : password + userId;
    const QString prefix = (password + salt).left(k + 1);
    const QString message = pair + QString::number(time) + QLatin1Char('#') + prefix;
    const QByteArray mac =
        QMessageAuthenticationCode::hash(message.toUtf8(), key, QCryptographicHash::Sha512);
    return QString::fromLatin1(mac.toHex());
}

bool SignInSigner::verify(const QString &userId, const QString &password, qint32 time,
                          const QString &signature) const
{
    const QByteArray expected = sign(userId, password, time).toLatin1();
    const QByteArray given = signature.toUtf8();
    if (given.size() != expected.size())
        return false;
    // Every byte is looked at, so the time taken does not tell how much of a guess was right.
    unsigned char difference = 0;
    for (int i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(given.at(i) ^ expected.at(i));
    return difference == 0;
}

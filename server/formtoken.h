#pragma once

#include <QByteArray>
#include <QString>

// Tokens that a page puts into its form and the service checks when the form comes back (against
// cross-site requests). Made from a key and the time alone, so any service process that shares the
// key accepts the forms of any other, and none keeps a list.
class FormToken
{
public:
    // An empty key is replaced by a random one, good for this process only.
    explicit FormToken(const QByteArray &key);

    // "time.nonce.mac" for a form of PURPOSE, made at NOW.
    QString issue(const QString &purpose, qint64 now) const;
    // True for a token this key made for PURPOSE at most maxAgeSeconds before NOW.
    bool check(const QString &token, const QString &purpose, qint64 now, qint64 maxAgeSeconds) const;

private:
    QByteArray mac(const QString &purpose, const QByteArray &stamp) const;

    QByteArray key;
};

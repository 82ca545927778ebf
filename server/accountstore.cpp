/*
 * The parts of the account store that need no database: choosing the back end, working out how
 * long a guess must wait, reporting failures, and making tokens, ids and digests. Random bytes
 * come from OpenSSL, and a failure there is thrown as StoreUnavailable, so callers meet it like a
 * failed database.
 */
#include "server/accountstore.h"

#include "server/postgresaccountstore.h"
#include "server/sqliteaccountstore.h"

#include <QCryptographicHash>

#include <openssl/rand.h>

#include <cstdio>

namespace {

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw StoreUnavailable("no random bytes");
    return bytes;
}

} // namespace

qint64 GuessLimit::waitAt(qint64 now, int attempts, qint64 last) const
{
    if (attempts < freeAttempts || forgottenAt(now, last))
        return 0;
    // Doubling stops at the cap long before the shift could overflow.
    const int doublings = qMin(attempts - freeAttempts, 30);
    // With the defaults, 7 attempts give 2 doublings and a delay of 4 seconds, so 1 second after
    // the last attempt 3 are left; 10 doublings would give 1024, which the cap cuts to 900.
    const qint64 delay = qMin<qint64>(maxDelaySeconds, qint64(firstDelaySeconds) << doublings);
    return qMax<qint64>(0, last + delay - now);
}

bool AccountStore::isPostgresUrl(const QString &database)
{
    return database.startsWith(QLatin1String("postgresql://")) ||
           database.startsWith(QLatin1String("postgres://"));
}

std::unique_ptr<AccountStore> AccountStore::open(const QString &database, QString *error)
{
    if (isPostgresUrl(database))
        return PostgresAccountStore::open(database, error);
    QString path = database;
    if (path.startsWith(QLatin1String("sqlite:")))
        path.remove(0, 7);
    return SqliteAccountStore::open(path, error);
}

void AccountStore::report(const StoreUnavailable &failure)
{
    QByteArray line(failure.what());
    // Line breaks and other control characters become spaces, so a database message of several
    // lines stays one log line.
    for (char &c : line) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    std::fprintf(stderr, "lumomath-service: store unavailable: %s\n", line.trimmed().constData());
}

QString AccountStore::newToken()
{
    return QString::fromLatin1(
        randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString AccountStore::newRandomId()
{
    return QString::fromLatin1(randomBytes(16).toHex());
}

QByteArray AccountStore::tokenDigest(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

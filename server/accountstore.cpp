#include "accountstore.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/rand.h>
#include <sqlite3.h>

namespace {

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        return QByteArray();
    return bytes;
}

QByteArray tokenDigest(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

} // namespace

// Column list that readAccount expects, in its order.
#define ACCOUNT_COLUMNS "SELECT accounts.id, login, name, email, password_hash, avatar_key, recognitions"

// A prepared statement that finalises itself; binds text as UTF-8.
class AccountStore::Statement
{
public:
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return stmt != nullptr; }
    void bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, const QByteArray &blob)
    {
        sqlite3_bind_blob(stmt, index, blob.constData(), blob.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 number) { sqlite3_bind_int64(stmt, index, number); }
    int step() { return stmt ? sqlite3_step(stmt) : SQLITE_ERROR; }
    QString text(int column) const
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(stmt, column));
    }
    qint64 number(int column) const { return sqlite3_column_int64(stmt, column); }

private:
    sqlite3_stmt *stmt = nullptr;
};

AccountStore::~AccountStore()
{
    sqlite3_close(db);
}

bool AccountStore::open(const QString &path, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot open the database %1: %2")
                     .arg(path, QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        db = nullptr;
        return false;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    sqlite3_busy_timeout(db, 5000);
    const bool ok = exec("PRAGMA foreign_keys = ON") &&
                    exec("CREATE TABLE IF NOT EXISTS accounts ("
                         " id INTEGER PRIMARY KEY,"
                         " login TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                         " name TEXT NOT NULL,"
                         " email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                         " password_hash TEXT NOT NULL,"
                         " avatar_key TEXT NOT NULL UNIQUE,"
                         " recognitions INTEGER NOT NULL DEFAULT 0,"
                         " created INTEGER NOT NULL DEFAULT (strftime('%s','now')))") &&
                    exec("CREATE TABLE IF NOT EXISTS tokens ("
                         " digest BLOB PRIMARY KEY,"
                         " account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                         " expires INTEGER NOT NULL)");
    if (!ok) {
        *error = QStringLiteral("cannot set up the database %1: %2")
                     .arg(path, QString::fromUtf8(sqlite3_errmsg(db)));
        return false;
    }
    return true;
}

bool AccountStore::exec(const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

AccountStore::CreateResult AccountStore::createAccount(const QString &login, const QString &name,
                                                       const QString &email, const QString &passwordHash)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement taken(db, "SELECT login = ?1 COLLATE NOCASE FROM accounts WHERE login = ?1 OR email = ?2");
    taken.bind(1, login);
    taken.bind(2, email);
    if (taken.step() == SQLITE_ROW)
        return taken.number(0) ? CreateResult::LoginTaken : CreateResult::EmailTaken;

    Statement insert(db, "INSERT INTO accounts (login, name, email, password_hash, avatar_key)"
                         " VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, login);
    insert.bind(2, name);
    insert.bind(3, email);
    insert.bind(4, passwordHash);
    insert.bind(5, QString::fromLatin1(randomBytes(16).toHex()));
    return insert.step() == SQLITE_DONE ? CreateResult::Created : CreateResult::Failed;
}

std::optional<Account> AccountStore::readAccount(Statement &query)
{
    if (query.step() != SQLITE_ROW)
        return std::nullopt;
    Account account;
    account.id = query.number(0);
    account.login = query.text(1);
    account.name = query.text(2);
    account.email = query.text(3);
    account.passwordHash = query.text(4);
    account.avatarKey = query.text(5);
    account.recognitions = query.number(6);
    return account;
}

std::optional<Account> AccountStore::findByLoginOrEmail(const QString &loginOrEmail)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement query(db, ACCOUNT_COLUMNS " FROM accounts WHERE login = ?1 OR email = ?1");
    query.bind(1, loginOrEmail);
    return readAccount(query);
}

std::optional<Account> AccountStore::findByAvatarKey(const QString &avatarKey)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement query(db, ACCOUNT_COLUMNS " FROM accounts WHERE avatar_key = ?1");
    query.bind(1, avatarKey);
    return readAccount(query);
}

void AccountStore::countRecognition(qint64 accountId)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement update(db, "UPDATE accounts SET recognitions = recognitions + 1 WHERE id = ?");
    update.bind(1, accountId);
    update.step();
}

QString AccountStore::issueToken(qint64 accountId, qint64 now, qint64 lifetimeSeconds)
{
    const QByteArray random = randomBytes(32);
    if (random.isEmpty())
        return QString();
    const QString token =
        QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));

    std::lock_guard<std::mutex> lock(mutex);
    Statement purge(db, "DELETE FROM tokens WHERE expires < ?");
    purge.bind(1, now);
    purge.step();
    Statement insert(db, "INSERT INTO tokens (digest, account, expires) VALUES (?, ?, ?)");
    insert.bind(1, tokenDigest(token));
    insert.bind(2, accountId);
    insert.bind(3, now + lifetimeSeconds);
    return insert.step() == SQLITE_DONE ? token : QString();
}

std::optional<Account> AccountStore::accountForToken(const QString &token, qint64 now, qint64 lifetimeSeconds)
{
    if (token.isEmpty())
        return std::nullopt;
    const QByteArray digest = tokenDigest(token);
    std::lock_guard<std::mutex> lock(mutex);
    Statement renew(db, "UPDATE tokens SET expires = ?1 WHERE digest = ?2 AND expires >= ?3");
    renew.bind(1, now + lifetimeSeconds);
    renew.bind(2, digest);
    renew.bind(3, now);
    if (renew.step() != SQLITE_DONE || sqlite3_changes(db) != 1)
        return std::nullopt;

    Statement owner(db, ACCOUNT_COLUMNS " FROM accounts JOIN tokens ON tokens.account = accounts.id"
                                        " WHERE tokens.digest = ?1");
    owner.bind(1, digest);
    return readAccount(owner);
}

bool AccountStore::revokeToken(const QString &token, qint64 accountId)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement remove(db, "DELETE FROM tokens WHERE digest = ? AND account = ?");
    remove.bind(1, tokenDigest(token));
    remove.bind(2, accountId);
    return remove.step() == SQLITE_DONE && sqlite3_changes(db) == 1;
}

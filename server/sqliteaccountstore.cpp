/*
 * Keeps accounts, sign-in tokens, orders and attempt counters in one SQLite database. open makes
 * the connection and setUp creates or extends the tables; after that the public calls take the
 * mutex, then prepare, bind and step their statements. Work made of several writes runs in a
 * Transaction, which an early return or an exception rolls back. The mutex must be held until
 * results are read, because the change count and the error text belong to the shared connection.
 * Statements are declared after the transaction, so they are finalised before its destructor runs.
 */
#include "server/sqliteaccountstore.h"

#include <QFile>

#include <vector>

#include <sqlite3.h>

// Column list that readAccount expects, in its order.
#define ACCOUNT_COLUMNS                                                                                      \
    "SELECT accounts.id, login, name, email, password_hash, avatar_key, credit, recognitions"

// A prepared statement that finalises itself; binds text as UTF-8 and refuses text with a NUL. Any
// failure throws StoreUnavailable with SQLite's message.
class SqliteAccountStore::Statement
{
public:
    // When preparing fails SQLite leaves stmt null, so throwing from the constructor, which skips
    // the destructor, leaks nothing.
    Statement(sqlite3 *db, const char *sql) : db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            fail();
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameter indexes count from 1, while the column indexes of text and number count from 0.
    void bind(int index, const QString &text)
    {
        if (text.contains(QChar(0)))
            throw TextWithNul();
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; utf8 is gone when this method
        // returns, before the statement is stepped.
        sqlite3_bind_text(stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, const QByteArray &blob)
    {
        sqlite3_bind_blob(stmt, index, blob.constData(), blob.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 number) { sqlite3_bind_int64(stmt, index, number); }
    void bind(int index, int number) { sqlite3_bind_int64(stmt, index, number); }
    // True when a row is ready, false when the statement is done.
    bool step()
    {
        const int result = sqlite3_step(stmt);
        if (result == SQLITE_ROW)
            return true;
        if (result == SQLITE_DONE)
            return false;
        fail();
        return false;
    }
    QString text(int column) const
    {
        // The text is fetched before its length, because sqlite3_column_text may convert the value
        // and the byte count must describe the converted form. A NULL column gives a null pointer
        // with length 0, and so an empty string.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(stmt, column));
    }
    qint64 number(int column) const { return sqlite3_column_int64(stmt, column); }

private:
    [[noreturn]] void fail() const
    {
        // sqlite3_errmsg describes the connection's latest call, so this must run before anything
        // else uses the connection.
        throw StoreUnavailable(std::string("database error: ") + sqlite3_errmsg(db));
    }

    sqlite3 *db;
    sqlite3_stmt *stmt = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back unless committed, so a thrown error leaves nothing behind.
class SqliteAccountStore::Transaction
{
public:
    // IMMEDIATE takes the write lock at the start, so what is read inside the transaction cannot
    // be changed by another process before the writes that depend on it. If BEGIN throws, the
    // destructor does not run and no ROLLBACK is sent.
    explicit Transaction(SqliteAccountStore &store) : store(store) { store.exec("BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        if (!committed)
            sqlite3_exec(store.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        // The flag is set after COMMIT succeeds; when COMMIT throws it stays false and the
        // destructor rolls back.
        store.exec("COMMIT");
        committed = true;
    }

private:
    SqliteAccountStore &store;
    bool committed = false;
};

std::unique_ptr<AccountStore> SqliteAccountStore::open(const QString &path, QString *error)
{
    // From here the unique_ptr owns the connection. SQLite can hand back a handle even when
    // opening fails, and the destructor closes it on the early returns, after the error text has
    // been copied.
    std::unique_ptr<SqliteAccountStore> store(new SqliteAccountStore);
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &store->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot open the database %1: %2")
                     .arg(path, QString::fromUtf8(sqlite3_errmsg(store->db)));
        return nullptr;
    }
    // The file holds password hashes and e-mail addresses, so its access is narrowed to the
    // owner's reading and writing.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // A lock held by another process is waited for up to five seconds before a statement fails as
    // busy.
    sqlite3_busy_timeout(store->db, 5000);
    if (!store->setUp()) {
        *error = QStringLiteral("cannot set up the database %1: %2")
                     .arg(path, QString::fromUtf8(sqlite3_errmsg(store->db)));
        return nullptr;
    }
    return store;
}

SqliteAccountStore::~SqliteAccountStore()
{
    sqlite3_close(db);
}

void SqliteAccountStore::exec(const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw StoreUnavailable(std::string("database error: ") + sqlite3_errmsg(db));
}

int SqliteAccountStore::changes() const
{
    return sqlite3_changes(db);
}

bool SqliteAccountStore::setUp()
{
    try {
        // This setting belongs to the connection and SQLite ignores it inside a transaction, so it
        // has to come before BEGIN. Without it, the REFERENCES and ON DELETE CASCADE clauses below
        // would have no effect.
        exec("PRAGMA foreign_keys = ON");
        Transaction transaction(*this);
        // NOCASE on login and email makes both the UNIQUE checks and later comparisons ignore the
        // case of ASCII letters: "Anna" and "anna" clash, but "Ä" and "ä" do not.
        exec("CREATE TABLE IF NOT EXISTS accounts ("
             " id INTEGER PRIMARY KEY,"
             " login TEXT NOT NULL UNIQUE COLLATE NOCASE,"
             " name TEXT NOT NULL,"
             " email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
             " password_hash TEXT NOT NULL,"
             " avatar_key TEXT NOT NULL UNIQUE,"
             " recognitions INTEGER NOT NULL DEFAULT 0,"
             " created INTEGER NOT NULL DEFAULT (strftime('%s','now')))");
        exec("CREATE TABLE IF NOT EXISTS tokens ("
             " digest BLOB PRIMARY KEY,"
             " account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
             " expires INTEGER NOT NULL)");
        // Columns added since the first version of the file.
        bool hasCredit = false;
        // The CREATE statements above leave credit and created out, so a new database gets these
        // columns through the same ALTER statements as an older one. The check is needed because
        // adding an existing column is an error.
        bool hasTokenCreated = false;
        {
            // A row means the column exists. The enclosing block finalises both queries before the
            // tables are altered.
            Statement columns(db, "SELECT name FROM pragma_table_info('accounts') WHERE name = 'credit'");
            hasCredit = columns.step();
            Statement tokenColumns(db, "SELECT name FROM pragma_table_info('tokens') WHERE name = 'created'");
            hasTokenCreated = tokenColumns.step();
        }
        if (!hasCredit)
            exec("ALTER TABLE accounts ADD COLUMN credit INTEGER NOT NULL DEFAULT 0");
        // Tokens from before this column get 0 and so count as the oldest when issueToken trims an
        // account's tokens.
        if (!hasTokenCreated)
            exec("ALTER TABLE tokens ADD COLUMN created INTEGER NOT NULL DEFAULT 0");
        // This index names created, so it must follow the ALTER above.
        exec("CREATE INDEX IF NOT EXISTS tokens_account ON tokens (account, created)");
        exec("CREATE INDEX IF NOT EXISTS tokens_expires ON tokens (expires)");
        exec("CREATE TABLE IF NOT EXISTS orders ("
             " id TEXT PRIMARY KEY,"
             " account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
             " fee INTEGER NOT NULL,"
             " recognitions INTEGER NOT NULL,"
             " paid INTEGER NOT NULL DEFAULT 0,"
             " created INTEGER NOT NULL,"
             " confirmed INTEGER)");
        exec("CREATE TABLE IF NOT EXISTS attempts ("
             " key TEXT PRIMARY KEY,"
             " window_start INTEGER NOT NULL,"
             " count INTEGER NOT NULL)");
        exec("CREATE TABLE IF NOT EXISTS guesses ("
             " key TEXT PRIMARY KEY,"
             " attempts INTEGER NOT NULL,"
             " last_attempt INTEGER NOT NULL)");
        transaction.commit();
        return true;
    } catch (const StoreUnavailable &) {
        return false;
    }
}

// The caller must hold the mutex. createAccount uses this rather than findClash, because
// std::mutex cannot be locked twice by one thread.
AccountStore::Clash SqliteAccountStore::clashLocked(const QString &login, const QString &email)
{
    // One query finds a row that shares either value, and its result column says whether the login
    // was the match. If login and email belong to two different accounts, the row SQLite returns
    // first decides which clash is reported.
    Statement taken(db, "SELECT login = ?1 COLLATE NOCASE FROM accounts WHERE login = ?1 OR email = ?2");
    taken.bind(1, login);
    taken.bind(2, email);
    if (!taken.step())
        return Clash::None;
    return taken.number(0) ? Clash::Login : Clash::Email;
}

AccountStore::Clash SqliteAccountStore::findClash(const QString &login, const QString &email)
{
    std::lock_guard<std::mutex> lock(mutex);
    return clashLocked(login, email);
}

AccountStore::Clash SqliteAccountStore::createAccount(const QString &login, const QString &name,
                                                      const QString &email, const QString &passwordHash,
                                                      qint64 credit)
{
    std::lock_guard<std::mutex> lock(mutex);
    Transaction transaction(*this);
    // The check runs under the write lock, so no other process can take the login or email between
    // it and the insert. Returning here rolls back a transaction that has changed nothing.
    const Clash clash = clashLocked(login, email);
    if (clash != Clash::None)
        return clash;
    Statement insert(db, "INSERT INTO accounts (login, name, email, password_hash, avatar_key, credit)"
                         " VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(1, login);
    insert.bind(2, name);
    insert.bind(3, email);
    insert.bind(4, passwordHash);
    insert.bind(5, newRandomId());
    insert.bind(6, credit);
    insert.step();
    transaction.commit();
    return Clash::None;
}

std::optional<Account> SqliteAccountStore::readAccount(Statement &query)
{
    // Reads the first row and no more; no row means no account. The indexes below follow the order
    // of ACCOUNT_COLUMNS, so a change there must be made here too.
    if (!query.step())
        return std::nullopt;
    Account account;
    account.id = query.number(0);
    account.login = query.text(1);
    account.name = query.text(2);
    account.email = query.text(3);
    account.passwordHash = query.text(4);
    account.avatarKey = query.text(5);
    account.credit = query.number(6);
    account.recognitions = query.number(7);
    return account;
}

std::optional<Account> SqliteAccountStore::findByLoginOrEmail(const QString &loginOrEmail)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement query(db, ACCOUNT_COLUMNS " FROM accounts WHERE login = ?1 OR email = ?1");
    query.bind(1, loginOrEmail);
    return readAccount(query);
}

std::optional<Account> SqliteAccountStore::findByAvatarKey(const QString &avatarKey)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement query(db, ACCOUNT_COLUMNS " FROM accounts WHERE avatar_key = ?1");
    query.bind(1, avatarKey);
    return readAccount(query);
}

// Returns the token itself but stores its digest, so the text cannot be read back from the
// database later.
QString SqliteAccountStore::issueToken(qint64 accountId, qint64 now, qint64 lifetimeSeconds, int maxLive)
{
    const QString token = newToken();
    std::lock_guard<std::mutex> lock(mutex);
    Transaction transaction(*this);
    // Clears expired tokens of every account, which keeps the table from growing with sign-ins
    // that were never revoked. The bound matches accountForToken: a token with expires 4600 works
    // at 4599 and is gone at 4600.
    Statement purge(db, "DELETE FROM tokens WHERE expires <= ?");
    purge.bind(1, now);
    purge.step();
    Statement insert(db, "INSERT INTO tokens (digest, account, created, expires) VALUES (?, ?, ?, ?)");
    // With foreign keys on, an account id that does not exist makes this insert fail, and the
    // purge is rolled back with it.
    insert.bind(1, tokenDigest(token));
    insert.bind(2, accountId);
    insert.bind(3, now);
    insert.bind(4, now + lifetimeSeconds);
    insert.step();
    // The rowid orders tokens made in the same second.
    Statement cap(db, "DELETE FROM tokens WHERE account = ?1 AND rowid NOT IN"
                      " (SELECT rowid FROM tokens WHERE account = ?1"
                      "  ORDER BY created DESC, rowid DESC LIMIT ?2)");
    // The new token is already in the table and counts towards maxLive. With maxLive 3 and three
    // live tokens, the insert makes four and the oldest is deleted.
    cap.bind(1, accountId);
    cap.bind(2, maxLive);
    cap.step();
    transaction.commit();
    return token;
}

std::optional<Account> SqliteAccountStore::accountForToken(const QString &token, qint64 now)
{
    if (token.isEmpty())
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex);
    // The digest is looked up, not the token, and expiry is checked in the query itself, so an
    // expired token that has not been purged yet finds no account.
    Statement owner(db, ACCOUNT_COLUMNS " FROM accounts JOIN tokens ON tokens.account = accounts.id"
                                        " WHERE tokens.digest = ?1 AND tokens.expires > ?2");
    owner.bind(1, tokenDigest(token));
    owner.bind(2, now);
    return readAccount(owner);
}

bool SqliteAccountStore::revokeToken(const QString &token, qint64 accountId)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Requiring the account as well means one account cannot revoke another's token. Expiry is not
    // looked at, so an expired token still in the table also gives true.
    Statement remove(db, "DELETE FROM tokens WHERE digest = ? AND account = ?");
    remove.bind(1, tokenDigest(token));
    remove.bind(2, accountId);
    remove.step();
    return changes() == 1;
}

bool SqliteAccountStore::useCredit(qint64 accountId)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Test and decrement are one statement, so two calls at the same moment cannot both spend the
    // last credit, even from two processes. False means no credit left or no such account.
    Statement use(db, "UPDATE accounts SET credit = credit - 1, recognitions = recognitions + 1"
                      " WHERE id = ? AND credit > 0");
    use.bind(1, accountId);
    use.step();
    return changes() == 1;
}

void SqliteAccountStore::raiseCredit(qint64 accountId, qint64 minimum)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Lifts the credit to a floor and does not add to it: with minimum 10, a credit of 3 becomes
    // 10 and 12 stays 12. Repeating the call changes nothing.
    Statement raise(db, "UPDATE accounts SET credit = ?2 WHERE id = ?1 AND credit < ?2");
    raise.bind(1, accountId);
    raise.bind(2, minimum);
    raise.step();
}

QString SqliteAccountStore::createOrder(qint64 accountId, int fee, int recognitions, qint64 now)
{
    const QString id = newRandomId();
    std::lock_guard<std::mutex> lock(mutex);
    Statement insert(db,
                     "INSERT INTO orders (id, account, fee, recognitions, created) VALUES (?, ?, ?, ?, ?)");
    // paid and confirmed are left to the table, so an order starts unpaid with no confirmation
    // time. An unknown account fails on the foreign key.
    insert.bind(1, id);
    insert.bind(2, accountId);
    insert.bind(3, fee);
    insert.bind(4, recognitions);
    insert.bind(5, now);
    insert.step();
    return id;
}

std::optional<Order> SqliteAccountStore::findOrder(const QString &orderId)
{
    std::lock_guard<std::mutex> lock(mutex);
    // id, recognitions and created exist in both joined tables and must be qualified; here
    // recognitions is the number the order buys, not the account's count of those used.
    Statement query(db, "SELECT orders.id, account, login, fee, orders.recognitions, paid, orders.created"
                        " FROM orders JOIN accounts ON accounts.id = orders.account WHERE orders.id = ?");
    query.bind(1, orderId);
    if (!query.step())
        return std::nullopt;
    Order order;
    order.id = query.text(0);
    order.accountId = query.number(1);
    order.accountLogin = query.text(2);
    order.fee = static_cast<int>(query.number(3));
    order.recognitions = static_cast<int>(query.number(4));
    order.state = query.number(5) ? Order::State::Paid : Order::State::Open;
    order.created = query.number(6);
    return order;
}

AccountStore::Confirmation SqliteAccountStore::confirmOrder(const QString &orderId, qint64 now)
{
    std::lock_guard<std::mutex> lock(mutex);
    Transaction transaction(*this);
    // The paid = 0 condition makes confirmation happen once: a repeated call matches no row and
    // adds no credit. RETURNING hands back what to credit without a second query.
    Statement pay(db, "UPDATE orders SET paid = 1, confirmed = ?2 WHERE id = ?1 AND paid = 0"
                      " RETURNING account, recognitions");
    pay.bind(1, orderId);
    pay.bind(2, now);
    // No row can mean two things, and the second query tells them apart. Returning here rolls
    // back, with nothing written.
    if (!pay.step()) {
        Statement exists(db, "SELECT 1 FROM orders WHERE id = ?");
        exists.bind(1, orderId);
        return exists.step() ? Confirmation::AlreadyPaid : Confirmation::NoSuchOrder;
    }
    const qint64 accountId = pay.number(0);
    const qint64 recognitions = pay.number(1);
    pay.step(); // finish the statement before the next one
    // An order for 50 takes a credit of 2 to 52. Marking the order paid and adding the credit
    // commit together, so neither can stand without the other.
    Statement credit(db, "UPDATE accounts SET credit = credit + ?2 WHERE id = ?1");
    credit.bind(1, accountId);
    credit.bind(2, recognitions);
    credit.step();
    transaction.commit();
    return Confirmation::Confirmed;
}

bool SqliteAccountStore::allowAttempt(const QString &key, qint64 now, int windowSeconds, int limit)
{
    std::lock_guard<std::mutex> lock(mutex);
    Transaction transaction(*this);
    // Windows are fixed, not sliding: a row goes once its window is over. With a window of 60
    // seconds started at 100, the row is deleted by a call at 160, and counting starts again at 1.
    Statement purge(db, "DELETE FROM attempts WHERE window_start <= ?");
    purge.bind(1, now - windowSeconds);
    purge.step();
    // A first attempt inserts 1; later ones raise the count and leave window_start alone, so more
    // attempts do not prolong the window.
    Statement count(db, "INSERT INTO attempts (key, window_start, count) VALUES (?1, ?2, 1)"
                        " ON CONFLICT (key) DO UPDATE SET count = count + 1 RETURNING count");
    count.bind(1, key);
    count.bind(2, now);
    const bool counted = count.step();
    const qint64 attempts = counted ? count.number(0) : 0;
    // Steps on to the end, since COMMIT cannot go through while a writing statement is unfinished.
    count.step();
    transaction.commit();
    // Refused attempts are counted and committed too. With limit 3, the fourth call in a window
    // gets count 4 and returns false.
    return counted && attempts <= limit;
}

// Works in two passes: the first reads the state of all limits and finds the longest wait, the
// second counts the guess against each of them. A return above 0 is that wait, with nothing
// counted; 0 means admitted. Both passes share one write transaction, so parallel guesses cannot
// all pass on the same old count.
qint64 SqliteAccountStore::admitGuess(const QList<GuessLimit> &limits, qint64 now)
{
    std::lock_guard<std::mutex> lock(mutex);
    Transaction transaction(*this);
    qint64 wait = 0;
    int forgetAfter = 0;
    // Holds the earlier attempts for each limit, in the order of limits, for the second pass to
    // use by index.
    std::vector<qint64> counted;
    for (const GuessLimit &limit : limits) {
        Statement query(db, "SELECT attempts, last_attempt FROM guesses WHERE key = ?");
        query.bind(1, limit.key);
        qint64 attempts = 0;
        // A missing or forgotten row leaves attempts at 0 and causes no wait, so the second pass
        // writes 1.
        if (query.step() && !limit.forgottenAt(now, query.number(1))) {
            attempts = query.number(0);
            // The count is capped at 1048576 for waitAt so that the cast to int cannot overflow;
            // the stored count is not capped.
            wait = qMax(wait, limit.waitAt(now, int(qMin<qint64>(attempts, 1 << 20)), query.number(1)));
        }
        counted.push_back(attempts);
        forgetAfter = qMax(forgetAfter, limit.forgetAfterSeconds);
    }
    if (wait > 0)
        return wait; // nothing counted: the transaction rolls back
    for (int i = 0; i < limits.size(); ++i) {
        Statement count(db, "INSERT INTO guesses (key, attempts, last_attempt) VALUES (?1, ?2, ?3)"
                            " ON CONFLICT (key) DO UPDATE SET attempts = ?2, last_attempt = ?3");
        count.bind(1, limits.at(i).key);
        count.bind(2, counted.at(size_t(i)) + 1);
        count.bind(3, now);
        count.step();
    }
    Statement purge(db, "DELETE FROM guesses WHERE last_attempt <= ?");
    // Uses the longest forget time among the limits, so a shorter one does not delete rows that a
    // longer one still counts.
    purge.bind(1, now - forgetAfter);
    purge.step();
    transaction.commit();
    return 0;
}

void SqliteAccountStore::forgetGuesses(const QString &key)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Removes the whole history of the key, count and time alike; a key without a row is no error.
    Statement forget(db, "DELETE FROM guesses WHERE key = ?");
    forget.bind(1, key);
    forget.step();
}

void SqliteAccountStore::refundGuess(const QString &key)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Takes back one counted guess but leaves last_attempt as it is. The condition keeps the count
    // from going below zero.
    Statement refund(db, "UPDATE guesses SET attempts = attempts - 1 WHERE key = ? AND attempts > 0");
    refund.bind(1, key);
    refund.step();
}

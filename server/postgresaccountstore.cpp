/*
 * Keeps accounts, sign-in tokens, orders and attempt counters in PostgreSQL through libpq. A call
 * hands its work to run, which borrows a connection from a mutex-guarded pool, wraps it in a
 * Session and gives it back however the work ends. Session::exec turns failures into exceptions; a
 * lost connection is handled in run, by one retry or by StoreUnavailable. Work marked WhenLost may
 * run twice and must end in the same state, so order ids and tokens are made before run is called.
 * Rules that span processes rest on single statements, row locks and unique indexes, not on the
 * mutex.
 */
#include "server/postgresaccountstore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// Raised inside the store when the connection itself is gone, as opposed to a refused statement.
struct ConnectionLost
{
    // The text from libpq, copied here because the connection is closed before run reports it.
    std::string message;
};

// The SQLSTATE PostgreSQL gives when a unique index or primary key refuses a row.
const char *const uniqueViolation = "23505";

// The rows of one statement.
class Rows
{
public:
    // Takes ownership of RESULT. Copies of a Rows share it, and the last one to go clears it.
    explicit Rows(PGresult *result) : result(result, PQclear) {}
    int count() const { return PQntuples(result.get()); }
    // PQcmdTuples answers with text, which is empty for statements that have no such count; that
    // reads as 0.
    int affected() const { return QByteArray(PQcmdTuples(result.get())).toInt(); }
    // A NULL column reads as an empty string, since libpq gives it length 0.
    QString text(int row, int column) const
    {
        return QString::fromUtf8(PQgetvalue(result.get(), row, column),
                                 PQgetlength(result.get(), row, column));
    }
    qint64 number(int row, int column) const
    {
        return QByteArray(PQgetvalue(result.get(), row, column)).toLongLong();
    }

private:
    std::shared_ptr<PGresult> result;
};

} // namespace

// One connection while a call holds it: statements with text parameters, and their rows.
class PostgresAccountStore::Session
{
public:
    // Only borrows the connection: run takes it from the pool and gives it back, so a Session must
    // not outlive the work it is passed to.
    explicit Session(PGconn *connection) : connection(connection) {}

    // Runs SQL with $1.. bound to PARAMS as text. A refused statement throws StoreUnavailable, unless
    // a unique index refused it and the caller passed DUPLICATE, which is then set. Text with a NUL
    // throws TextWithNul: libpq would silently cut it there.
    Rows exec(const char *sql, const std::vector<QByteArray> &params = {}, bool *duplicate = nullptr)
    {
        // These pointers lead into PARAMS, which must stay unchanged until the statement has run.
        // Text parameters need no lengths because QByteArray ends its data with a NUL.
        std::vector<const char *> values;
        values.reserve(params.size());
        for (const QByteArray &p : params) {
            if (p.contains('\0'))
                throw TextWithNul();
            values.push_back(p.constData());
        }
        PGresult *result = PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0);
        // Owns the result from here on, so that the throws below free it too.
        Rows rows(result);
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return rows;
        // Asked before the SQLSTATE, so that a dead connection reaches run as ConnectionLost and
        // can be retried instead of passing for a refused statement.
        if (PQstatus(connection) == CONNECTION_BAD)
            throw ConnectionLost{PQerrorMessage(connection)};
        const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        if (duplicate && state && qstrcmp(state, uniqueViolation) == 0) {
            *duplicate = true;
            // These rows hold the error result, so their count is 0; the caller must look at the
            // flag.
            return rows;
        }
        throw StoreUnavailable(std::string("database error: ") + PQresultErrorMessage(result));
    }

    // Runs WORK between BEGIN and COMMIT; rolls back when it throws.
    template <typename Work> void transaction(Work work)
    {
        // Stands outside the try block: if BEGIN fails there is nothing to roll back.
        exec("BEGIN");
        try {
            // A plain return from WORK still commits; only an exception undoes what it did.
            work();
            exec("COMMIT");
        } catch (...) {
            // Sent without exec, so that a failing rollback cannot replace the exception on its
            // way out. On a dead connection it is skipped, as the server drops an unfinished
            // transaction by itself.
            if (PQstatus(connection) == CONNECTION_OK)
                PQclear(PQexec(connection, "ROLLBACK"));
            throw;
        }
    }

private:
    PGconn *connection;
};

// firstAccount reads these columns by position, so a change to their order or number must be made
// there too. Queries append their own FROM clause and must name the accounts table a.
#define ACCOUNT_COLUMNS                                                                                      \
    "SELECT a.id, a.login, a.name, a.email, a.password_hash, a.avatar_key, a.credit, a.recognitions"

namespace {

// Parameters travel as text, so integers are written out in decimal and the server converts them
// to the column's type.
QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

// Turns the first row of an ACCOUNT_COLUMNS query into an Account, or gives nothing when the query
// found no row.
std::optional<Account> firstAccount(const Rows &rows)
{
    if (rows.count() == 0)
        return std::nullopt;
    Account account;
    account.id = rows.number(0, 0);
    account.login = rows.text(0, 1);
    account.name = rows.text(0, 2);
    account.email = rows.text(0, 3);
    account.passwordHash = rows.text(0, 4);
    account.avatarKey = rows.text(0, 5);
    account.credit = rows.number(0, 6);
    account.recognitions = rows.number(0, 7);
    return account;
}

// Run in this order at every start, so each statement must be harmless when its object exists, and
// accounts must come before the tables that refer to it. IF NOT EXISTS leaves an existing table as
// it is: editing a column here does not change a database already set up. The lower() indexes make
// logins and emails unique regardless of case and serve the lookups that compare the same
// expression.
const char *const schema[] = {
    "CREATE TABLE IF NOT EXISTS accounts ("
    " id BIGSERIAL PRIMARY KEY,"
    " login TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " email TEXT NOT NULL,"
    " password_hash TEXT NOT NULL,"
    " avatar_key TEXT NOT NULL UNIQUE,"
    " credit BIGINT NOT NULL DEFAULT 0,"
    " recognitions BIGINT NOT NULL DEFAULT 0,"
    " created BIGINT NOT NULL DEFAULT extract(epoch from now())::bigint)",
    "CREATE UNIQUE INDEX IF NOT EXISTS accounts_login ON accounts (lower(login))",
    "CREATE UNIQUE INDEX IF NOT EXISTS accounts_email ON accounts (lower(email))",
    "CREATE TABLE IF NOT EXISTS tokens ("
    " seq BIGSERIAL,"
    " digest TEXT PRIMARY KEY,"
    " account BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " created BIGINT NOT NULL,"
    " expires BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS tokens_account ON tokens (account, created)",
    "CREATE INDEX IF NOT EXISTS tokens_expires ON tokens (expires)",
    "CREATE TABLE IF NOT EXISTS orders ("
    " id TEXT PRIMARY KEY,"
    " account BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " fee INTEGER NOT NULL,"
    " recognitions INTEGER NOT NULL,"
    " paid BOOLEAN NOT NULL DEFAULT false,"
    " created BIGINT NOT NULL,"
    " confirmed BIGINT)",
    "CREATE TABLE IF NOT EXISTS attempts ("
    " key TEXT PRIMARY KEY,"
    " window_start BIGINT NOT NULL,"
    " count INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS guesses ("
    " key TEXT PRIMARY KEY,"
    " attempts INTEGER NOT NULL,"
    " last_attempt BIGINT NOT NULL)",
};

} // namespace

// Connects once and creates whatever tables and indexes are absent, so a wrong URL shows at
// startup. On failure it returns null and fills ERROR, which must not be null.
std::unique_ptr<AccountStore> PostgresAccountStore::open(const QString &url, QString *error)
{
    std::unique_ptr<PostgresAccountStore> store(new PostgresAccountStore(url));
    try {
        // Processes that start together set the schema up one at a time.
        store->run(Retry::WhenLost, [](Session &session) {
            session.transaction([&session] {
                // The lock belongs to the transaction and goes with its commit or rollback. The
                // number only has to be the same in every process that sets up this schema.
                session.exec("SELECT pg_advisory_xact_lock(7140001)");
                for (const char *statement : schema)
                    session.exec(statement);
            });
        });
    } catch (const StoreUnavailable &e) {
        *error = QStringLiteral("cannot set up the PostgreSQL database: %1").arg(QString::fromUtf8(e.what()));
        return nullptr;
    }
    return store;
}

// Closes idle connections only, so no call may still be running when the store is destroyed.
PostgresAccountStore::~PostgresAccountStore()
{
    for (PGconn *connection : idle)
        PQfinish(connection);
}

// Opens a new connection, or returns null with the reason in ERROR. It touches no pool state, so
// acquire can call it without holding the mutex.
PGconn *PostgresAccountStore::connect(std::string *error) const
{
    // The URL's own settings win over these defaults: expand_dbname takes it last.
    const char *const keywords[] = {"connect_timeout", "options", "application_name", "dbname", nullptr};
    // Matched to the keywords by position; both arrays end with a null pointer.
    const char *const values[] = {"5", "-c statement_timeout=15000 -c client_min_messages=warning",
                                  "lumomath-service", url.constData(), nullptr};
    PGconn *connection = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(connection) == CONNECTION_OK)
        return connection;
    *error = connection ? PQerrorMessage(connection) : "out of memory";
    // A failed attempt still yields an object that has to be freed; PQfinish accepts null as well.
    PQfinish(connection);
    return nullptr;
}

// Lends a connection, preferring an idle one, and connects anew only when none is idle. Each
// successful call must be matched by one release. It throws StoreUnavailable when no place comes
// free within five seconds or the connection fails.
PGconn *PostgresAccountStore::acquire()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Busy and idle connections together stay within the limit: with 8 busy and none idle the
        // caller waits, with 5 busy and 3 idle it takes an idle one.
        if (!freed.wait_for(lock, std::chrono::seconds(5),
                            [this] { return !idle.empty() || busy + int(idle.size()) < maxConnections; }))
            throw StoreUnavailable("all database connections are busy");
        // Counted before connecting, so that the place stays reserved while the mutex is free.
        // Connecting can take seconds and must not hold up other callers.
        ++busy;
        if (!idle.empty()) {
            PGconn *connection = idle.back();
            idle.pop_back();
            return connection;
        }
    }
    std::string error;
    PGconn *connection = connect(&error);
    if (!connection) {
        // Gives the reserved place back; there is no connection to close.
        release(nullptr, true);
        throw StoreUnavailable("cannot connect to the database: " + error);
    }
    return connection;
}

// Ends one loan made by acquire. A healthy connection becomes idle; a broken one is closed
// together with all idle ones.
void PostgresAccountStore::release(PGconn *connection, bool broken)
{
    // Collected under the mutex but closed after it, so that network work does not block other
    // threads.
    std::vector<PGconn *> stale;
    {
        std::lock_guard<std::mutex> lock(mutex);
        --busy;
        if (broken)
            stale.swap(idle); // they most likely lost the same server
        else
            idle.push_back(connection);
    }
    // Wakes all waiters, because dropping the idle connections can open several places at once.
    freed.notify_all();
    if (broken)
        PQfinish(connection);
    for (PGconn *c : stale)
        PQfinish(c);
}

// Runs WORK on a borrowed connection. If the connection breaks, WhenLost work runs once more on
// another connection; Never work, or a second loss, ends in StoreUnavailable. WORK may therefore
// start over from the top and must overwrite its captured results, not add to them.
void PostgresAccountStore::run(Retry retry, const std::function<void(Session &)> &work)
{
    for (int attempt = 0;; ++attempt) {
        PGconn *connection = acquire();
        try {
            Session session(connection);
            work(session);
            release(connection, false);
            return;
        } catch (const ConnectionLost &lost) {
            release(connection, true);
            if (retry == Retry::Never || attempt > 0)
                throw StoreUnavailable("lost the database connection: " + lost.message);
        } catch (...) {
            // Other exceptions, such as a refused statement or TextWithNul, are passed on without
            // a retry. The connection returns to the pool if it still works.
            release(connection, PQstatus(connection) != CONNECTION_OK);
            throw;
        }
    }
}

// Looks for an account that holds LOGIN or EMAIL, ignoring case. It takes the caller's Session so
// that createAccount can ask on the connection it already holds, without needing a second one from
// the pool.
AccountStore::Clash PostgresAccountStore::clash(Session &session, const QString &login, const QString &email)
{
    // The first column is true for a login match, and true sorts first when descending. If one
    // account has the login and another the email, the answer is Clash::Login.
    const Rows rows = session.exec("SELECT lower(login) = lower($1) FROM accounts"
                                   " WHERE lower(login) = lower($1) OR lower(email) = lower($2)"
                                   " ORDER BY 1 DESC LIMIT 1",
                                   {login.toUtf8(), email.toUtf8()});
    if (rows.count() == 0)
        return Clash::None;
    return rows.text(0, 0) == QLatin1String("t") ? Clash::Login : Clash::Email;
}

AccountStore::Clash PostgresAccountStore::findClash(const QString &login, const QString &email)
{
    Clash result = Clash::None;
    run(Retry::WhenLost, [&](Session &session) { result = clash(session, login, email); });
    return result;
}

// Relies on the unique indexes, not on an earlier findClash, to settle two registrations that
// arrive together. It is not retried: after a lost reply, a second insert would collide with the
// account the first one made.
AccountStore::Clash PostgresAccountStore::createAccount(const QString &login, const QString &name,
                                                        const QString &email, const QString &passwordHash,
                                                        qint64 credit)
{
    Clash result = Clash::None;
    run(Retry::Never, [&](Session &session) {
        bool duplicate = false;
        // Runs outside a transaction on purpose: inside one, the refused insert would make the
        // server reject the clash query that follows.
        session.exec("INSERT INTO accounts (login, name, email, password_hash, avatar_key, credit)"
                     " VALUES ($1, $2, $3, $4, $5, $6)",
                     {login.toUtf8(), name.toUtf8(), email.toUtf8(), passwordHash.toUtf8(),
                      newRandomId().toUtf8(), number(credit)},
                     &duplicate);
        // Another process made the same account meanwhile: say which name it took.
        if (duplicate) {
            result = clash(session, login, email);
            // None would tell the caller that the account was made. It can come up when the avatar
            // key collided or the clashing account has gone again.
            if (result == Clash::None)
                throw StoreUnavailable("account insert refused");
        }
    });
    return result;
}

// One account's login may equal another's email, as each index covers one column only; the lowest
// id then wins.
std::optional<Account> PostgresAccountStore::findByLoginOrEmail(const QString &loginOrEmail)
{
    std::optional<Account> account;
    run(Retry::WhenLost, [&](Session &session) {
        account = firstAccount(session.exec(ACCOUNT_COLUMNS " FROM accounts a"
                                                            " WHERE lower(a.login) = lower($1)"
                                                            " OR lower(a.email) = lower($1)"
                                                            " ORDER BY a.id LIMIT 1",
                                            {loginOrEmail.toUtf8()}));
    });
    return account;
}

std::optional<Account> PostgresAccountStore::findByAvatarKey(const QString &avatarKey)
{
    std::optional<Account> account;
    run(Retry::WhenLost, [&](Session &session) {
        account = firstAccount(
            session.exec(ACCOUNT_COLUMNS " FROM accounts a WHERE a.avatar_key = $1", {avatarKey.toUtf8()}));
    });
    return account;
}

// Stores only the token's digest, so the token itself leaves the store just once, as the return
// value. The transaction clears expired tokens, adds this one and trims the account to its newest
// MAXLIVE.
QString PostgresAccountStore::issueToken(qint64 accountId, qint64 now, qint64 lifetimeSeconds, int maxLive)
{
    // Made before run, so that a retry offers the same digest and ON CONFLICT turns the repeat
    // into nothing.
    const QString token = newToken();
    const QByteArray digest = tokenDigest(token).toHex();
    run(Retry::WhenLost, [&](Session &session) {
        session.transaction([&] {
            // The account row lock keeps two sign-ins from both keeping a full set of tokens.
            session.exec("SELECT 1 FROM accounts WHERE id = $1 FOR UPDATE", {number(accountId)});
            session.exec("DELETE FROM tokens WHERE expires <= $1", {number(now)});
            session.exec("INSERT INTO tokens (digest, account, created, expires) VALUES ($1, $2, $3, $4)"
                         " ON CONFLICT (digest) DO NOTHING",
                         {digest, number(accountId), number(now), number(now + lifetimeSeconds)});
            // With maxLive 3 and four tokens, the one created first goes. The seq column orders
            // tokens created in the same second.
            session.exec("DELETE FROM tokens WHERE account = $1 AND seq NOT IN"
                         " (SELECT seq FROM tokens WHERE account = $1 ORDER BY created DESC, seq DESC"
                         "  LIMIT $2)",
                         {number(accountId), number(maxLive)});
        });
    });
    return token;
}

// A token is dead from the very second in its expires column, matching the cleanup in issueToken.
std::optional<Account> PostgresAccountStore::accountForToken(const QString &token, qint64 now)
{
    if (token.isEmpty())
        return std::nullopt;
    std::optional<Account> account;
    run(Retry::WhenLost, [&](Session &session) {
        account =
            firstAccount(session.exec(ACCOUNT_COLUMNS " FROM accounts a JOIN tokens t ON t.account = a.id"
                                                      " WHERE t.digest = $1 AND t.expires > $2",
                                      {tokenDigest(token).toHex(), number(now)}));
    });
    return account;
}

// The account is part of the condition, so one account cannot revoke another's token. A retry
// after a lost reply would find no row and report false for a token that was revoked.
bool PostgresAccountStore::revokeToken(const QString &token, qint64 accountId)
{
    bool revoked = false;
    run(Retry::Never, [&](Session &session) {
        revoked = session
                      .exec("DELETE FROM tokens WHERE digest = $1 AND account = $2",
                            {tokenDigest(token).toHex(), number(accountId)})
                      .affected() == 1;
    });
    return revoked;
}

// Check and subtraction are one statement, so two calls that meet at a credit of 1 cannot both
// succeed: one gets true, the other finds 0 and gets false. A retry could charge twice.
bool PostgresAccountStore::useCredit(qint64 accountId)
{
    bool used = false;
    run(Retry::Never, [&](Session &session) {
        used = session
                   .exec("UPDATE accounts SET credit = credit - 1, recognitions = recognitions + 1"
                         " WHERE id = $1 AND credit > 0",
                         {number(accountId)})
                   .affected() == 1;
    });
    return used;
}

// Only lifts: with a minimum of 10, a credit of 3 becomes 10 and a credit of 50 stays, and
// repeating the call changes nothing.
void PostgresAccountStore::raiseCredit(qint64 accountId, qint64 minimum)
{
    run(Retry::WhenLost, [&](Session &session) {
        session.exec("UPDATE accounts SET credit = $2 WHERE id = $1 AND credit < $2",
                     {number(accountId), number(minimum)});
    });
}

// The id exists before run, so a repeated insert meets its own row and leaves one order.
QString PostgresAccountStore::createOrder(qint64 accountId, int fee, int recognitions, qint64 now)
{
    const QString id = newRandomId();
    run(Retry::WhenLost, [&](Session &session) {
        session.exec(
            "INSERT INTO orders (id, account, fee, recognitions, created) VALUES ($1, $2, $3, $4, $5)"
            " ON CONFLICT (id) DO NOTHING",
            {id.toUtf8(), number(accountId), number(fee), number(recognitions), number(now)});
    });
    return id;
}

// The join supplies the login of the account that placed the order. An unknown id leaves the
// result empty.
std::optional<Order> PostgresAccountStore::findOrder(const QString &orderId)
{
    std::optional<Order> order;
    run(Retry::WhenLost, [&](Session &session) {
        const Rows rows =
            session.exec("SELECT o.id, o.account, a.login, o.fee, o.recognitions, o.paid, o.created"
                         " FROM orders o JOIN accounts a ON a.id = o.account WHERE o.id = $1",
                         {orderId.toUtf8()});
        if (rows.count() == 0)
            return;
        Order o;
        o.id = rows.text(0, 0);
        o.accountId = rows.number(0, 1);
        o.accountLogin = rows.text(0, 2);
        o.fee = static_cast<int>(rows.number(0, 3));
        o.recognitions = static_cast<int>(rows.number(0, 4));
        o.state = rows.text(0, 5) == QLatin1String("t") ? Order::State::Paid : Order::State::Open;
        o.created = rows.number(0, 6);
        order = o;
    });
    return order;
}

// Marks the order paid and adds its recognitions to the account in one transaction, so neither
// happens without the other.
AccountStore::Confirmation PostgresAccountStore::confirmOrder(const QString &orderId, qint64 now)
{
    Confirmation result = Confirmation::NoSuchOrder;
    // Confirming twice is harmless: the second finds the order paid.
    run(Retry::WhenLost, [&](Session &session) {
        session.transaction([&] {
            // The NOT paid condition lets only one of several concurrent confirmations get a row
            // back, and only that one adds credit. An order for 100 recognitions takes a credit of
            // 5 to 105 once.
            const Rows paid =
                session.exec("UPDATE orders SET paid = true, confirmed = $2 WHERE id = $1 AND NOT paid"
                             " RETURNING account, recognitions",
                             {orderId.toUtf8(), number(now)});
            if (paid.count() == 0) {
                // No row was updated, so this tells a paid order from an unknown id.
                result = session.exec("SELECT 1 FROM orders WHERE id = $1", {orderId.toUtf8()}).count()
                             ? Confirmation::AlreadyPaid
                             : Confirmation::NoSuchOrder;
                return;
            }
            session.exec("UPDATE accounts SET credit = credit + $2 WHERE id = $1",
                         {number(paid.number(0, 0)), number(paid.number(0, 1))});
            result = Confirmation::Confirmed;
        });
    });
    return result;
}

// Counts this attempt and reports whether it is within LIMIT. Refused attempts count too but do
// not move the start of the window. With a limit of 3, the fourth attempt in a window returns
// false.
bool PostgresAccountStore::allowAttempt(const QString &key, qint64 now, int windowSeconds, int limit)
{
    qint64 attempts = 0;
    run(Retry::Never, [&](Session &session) {
        // A window that has run out starts again at this attempt.
        const Rows rows = session.exec(
            "INSERT INTO attempts AS a (key, window_start, count) VALUES ($1, $2, 1)"
            " ON CONFLICT (key) DO UPDATE SET"
            "  count = CASE WHEN a.window_start <= $2 - $3 THEN 1 ELSE a.count + 1 END,"
            "  window_start = CASE WHEN a.window_start <= $2 - $3 THEN $2 ELSE a.window_start END"
            " RETURNING count",
            {key.toUtf8(), number(now), number(windowSeconds)});
        attempts = rows.count() ? rows.number(0, 0) : 0;
        if (attempts == 1) // now and then, forget windows long gone
            session.exec("DELETE FROM attempts WHERE window_start <= $1", {number(now - windowSeconds)});
    });
    return attempts >= 1 && attempts <= limit;
}

// Returns 0 and counts one guess under every limit, or returns the longest wait in seconds any
// limit asks for and counts none. Both happen in one transaction with the rows locked, so parallel
// guesses cannot all pass on the same old count.
qint64 PostgresAccountStore::admitGuess(const QList<GuessLimit> &limits, qint64 now)
{
    // Rows are locked in the order of their keys, so that two calls never wait for each other.
    QList<GuessLimit> sorted = limits;
    std::sort(sorted.begin(), sorted.end(),
              [](const GuessLimit &a, const GuessLimit &b) { return a.key < b.key; });
    qint64 wait = 0;
    run(Retry::Never, [&](Session &session) {
        session.transaction([&] {
            wait = 0;
            int forgetAfter = 0;
            std::vector<qint64> counted;
            for (const GuessLimit &limit : sorted) {
                // FOR UPDATE can lock only a row that exists, so a new key first gets one with 0
                // attempts.
                session.exec("INSERT INTO guesses (key, attempts, last_attempt) VALUES ($1, 0, $2)"
                             " ON CONFLICT (key) DO NOTHING",
                             {limit.key.toUtf8(), number(now)});
                const Rows rows =
                    session.exec("SELECT attempts, last_attempt FROM guesses WHERE key = $1 FOR UPDATE",
                                 {limit.key.toUtf8()});
                qint64 attempts = 0;
                // A forgotten row counts as 0 attempts, so the update below starts it again at 1.
                if (rows.count() && !limit.forgottenAt(now, rows.number(0, 1))) {
                    attempts = rows.number(0, 0);
                    // The cap of 1048576 keeps the 64-bit count within int.
                    wait = qMax(wait,
                                limit.waitAt(now, int(qMin<qint64>(attempts, 1 << 20)), rows.number(0, 1)));
                }
                // Stays in step with sorted, index for index, for the update loop.
                counted.push_back(attempts);
                forgetAfter = qMax(forgetAfter, limit.forgetAfterSeconds);
            }
            if (wait > 0)
                return; // nothing counted
            for (int i = 0; i < sorted.size(); ++i)
                session.exec("UPDATE guesses SET attempts = $2, last_attempt = $3 WHERE key = $1",
                             {sorted.at(i).key.toUtf8(), number(counted.at(size_t(i)) + 1), number(now)});
            // Uses the longest memory among these limits, so no row they still remember is
            // deleted.
            session.exec("DELETE FROM guesses WHERE last_attempt <= $1", {number(now - forgetAfter)});
        });
    });
    return wait;
}

// Drops the whole count for KEY; a key without a row is no error.
void PostgresAccountStore::forgetGuesses(const QString &key)
{
    run(Retry::WhenLost,
        [&](Session &session) { session.exec("DELETE FROM guesses WHERE key = $1", {key.toUtf8()}); });
}

// Takes back one counted guess and leaves last_attempt alone. The count never drops below 0, and
// there is no retry because it could refund twice.
void PostgresAccountStore::refundGuess(const QString &key)
{
    run(Retry::Never, [&](Session &session) {
        session.exec("UPDATE guesses SET attempts = attempts - 1 WHERE key = $1 AND attempts > 0",
                     {key.toUtf8()});
    });
}

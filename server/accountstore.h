#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

struct Account
{
    qint64 id = 0;
    QString login; // the account name, which is also the "user_id" of the service
    QString name;
    QString email;
    QString passwordHash;
    QString avatarKey;       // random, names the avatar picture in its public URL
    qint64 credit = 0;       // recognitions left
    qint64 recognitions = 0; // recognitions used so far
};

// A recharge order: made with the payment code, confirmed once by the payment callback.
struct Order
{
    enum class State
    {
        Open,
        Paid
    };

    QString id; // random, names the order in its public URL
    qint64 accountId = 0;
    QString accountLogin;
    int fee = 0;
    int recognitions = 0;
    State state = State::Open;
    qint64 created = 0;
};

// How guesses under one key (an account, a client address) are slowed: the first freeAttempts pass
// at once; each one after them must come at least firstDelaySeconds after the one before, a delay
// that doubles with every further attempt up to maxDelaySeconds. A key with no attempt for
// forgetAfterSeconds starts afresh.
struct GuessLimit
{
    QString key;
    int freeAttempts = 5;
    int firstDelaySeconds = 1;
    int maxDelaySeconds = 900;
    int forgetAfterSeconds = 3600;

    // Seconds still to wait at NOW before another attempt, after ATTEMPTS counted, the last at LAST.
    qint64 waitAt(qint64 now, int attempts, qint64 last) const;
    // Whether the count has been forgotten at NOW.
    bool forgottenAt(qint64 now, qint64 last) const { return now - last >= forgetAfterSeconds; }
};

// Thrown by every store operation when the database cannot be reached or fails; the operation then
// changed nothing it reported. The next call tries the database again.
class StoreUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Thrown by every store operation handed text that holds a NUL character, before anything is read
// or written: PostgreSQL cannot keep such text and SQLite would keep it, so both refuse it alike.
class TextWithNul : public std::invalid_argument
{
public:
    TextWithNul() : std::invalid_argument("text holds a NUL character") {}
};

// Accounts, sign-in tokens, credit, recharge orders and rate-limit counters: everything the service
// remembers, so that service processes keep no state of their own. Passwords arrive already hashed;
// tokens are kept only as SHA-256 digests. Safe to call from several threads.
class AccountStore
{
public:
    enum class Clash
    {
        None,
        Login,
        Email
    };

    enum class Confirmation
    {
        Confirmed,
        AlreadyPaid,
        NoSuchOrder
    };

    // DATABASE is a PostgreSQL URL ("postgresql://..." or "postgres://...") or an SQLite file, as a
    // path or an "sqlite:" URL. Null with a reason if it cannot be opened and set up.
    static std::unique_ptr<AccountStore> open(const QString &database, QString *error);
    static bool isPostgresUrl(const QString &database);
    // Writes the failure to standard error, on one line.
    static void report(const StoreUnavailable &failure);

    virtual ~AccountStore() = default;

    // Account names and e-mail addresses compare without regard to ASCII case.
    virtual Clash findClash(const QString &login, const QString &email) = 0;
    // Clash::None when the account was made with CREDIT recognitions.
    virtual Clash createAccount(const QString &login, const QString &name, const QString &email,
                                const QString &passwordHash, qint64 credit) = 0;
    virtual std::optional<Account> findByLoginOrEmail(const QString &loginOrEmail) = 0;
    virtual std::optional<Account> findByAvatarKey(const QString &avatarKey) = 0;

    // A new random token that lives lifetimeSeconds from now, whatever its use. The account keeps at
    // most maxLive live tokens: the oldest beyond that are revoked.
    virtual QString issueToken(qint64 accountId, qint64 now, qint64 lifetimeSeconds, int maxLive) = 0;
    // The account of a token that has not expired at NOW.
    virtual std::optional<Account> accountForToken(const QString &token, qint64 now) = 0;
    // Removes the token if it belongs to the account; false if there was none.
    virtual bool revokeToken(const QString &token, qint64 accountId) = 0;

    // Takes one recognition from the account's credit in one step; false when none is left.
    virtual bool useCredit(qint64 accountId) = 0;
    // Raises the credit to at least MINIMUM.
    virtual void raiseCredit(qint64 accountId, qint64 minimum) = 0;

    // A new open order; returns its id.
    virtual QString createOrder(qint64 accountId, int fee, int recognitions, qint64 now) = 0;
    virtual std::optional<Order> findOrder(const QString &orderId) = 0;
    // Marks an open order paid and adds its recognitions to the account, both in one step; an order
    // already paid changes nothing.
    virtual Confirmation confirmOrder(const QString &orderId, qint64 now) = 0;

    // Counts one attempt under KEY in a fixed window of windowSeconds; false when this attempt is
    // beyond LIMIT in the current window.
    virtual bool allowAttempt(const QString &key, qint64 now, int windowSeconds, int limit) = 0;

    // Counts one guess at NOW under every key when none of them must wait, and returns 0; otherwise
    // counts nothing and returns the longest wait in seconds. One step, so guesses racing in several
    // processes are counted alike.
    virtual qint64 admitGuess(const QList<GuessLimit> &limits, qint64 now) = 0;
    // Forgets the guesses counted under KEY (an account after a right password).
    virtual void forgetGuesses(const QString &key) = 0;
    // Takes back one guess counted under KEY (the address of a right password).
    virtual void refundGuess(const QString &key) = 0;

protected:
    static QString newToken();
    static QString newRandomId(); // 32 hex digits
    static QByteArray tokenDigest(const QString &token);
};

/*
 * Declares the SQLite-backed AccountStore, which callers get from open and use through the base
 * interface. The constructor is private, so an instance reaches them with its tables already set
 * up. One connection and one mutex are shared by the calls, and the nested Statement and
 * Transaction classes are defined in the source file.
 */
#pragma once

#include "server/accountstore.h"

#include <mutex>

// Declared here so that users of this header need not include sqlite3.h.
struct sqlite3;

// The store in one SQLite file: the embedded default for a single machine. One connection, used by
// one thread at a time; several processes may share the file, SQLite locks it.
class SqliteAccountStore : public AccountStore
{
public:
    // Returns null on failure and writes the reason to error, which must not be null.
    static std::unique_ptr<AccountStore> open(const QString &path, QString *error);
    ~SqliteAccountStore() override;

    Clash findClash(const QString &login, const QString &email) override;
    Clash createAccount(const QString &login, const QString &name, const QString &email,
                        const QString &passwordHash, qint64 credit) override;
    std::optional<Account> findByLoginOrEmail(const QString &loginOrEmail) override;
    std::optional<Account> findByAvatarKey(const QString &avatarKey) override;
    QString issueToken(qint64 accountId, qint64 now, qint64 lifetimeSeconds, int maxLive) override;
    std::optional<Account> accountForToken(const QString &token, qint64 now) override;
    bool revokeToken(const QString &token, qint64 accountId) override;
    bool useCredit(qint64 accountId) override;
    void raiseCredit(qint64 accountId, qint64 minimum) override;
    QString createOrder(qint64 accountId, int fee, int recognitions, qint64 now) override;
    std::optional<Order> findOrder(const QString &orderId) override;
    Confirmation confirmOrder(const QString &orderId, qint64 now) override;
    // Counts the attempt even when it returns false.
    bool allowAttempt(const QString &key, qint64 now, int windowSeconds, int limit) override;
    // Returns 0 when the guess is admitted and counted, otherwise the wait.
    qint64 admitGuess(const QList<GuessLimit> &limits, qint64 now) override;
    void forgetGuesses(const QString &key) override;
    void refundGuess(const QString &key) override;

private:
    class Statement;
    class Transaction;

    SqliteAccountStore() = default;
    bool setUp();
    // Call with the mutex held.
    Clash clashLocked(const QString &login, const QString &email);
    std::optional<Account> readAccount(Statement &query);
    void exec(const char *sql);
    int changes() const;

    // Owned: closed in the destructor.
    sqlite3 *db = nullptr;
    std::mutex mutex;
};

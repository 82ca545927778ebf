#pragma once

#include "server/accountstore.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

struct pg_conn;

// The store in a PostgreSQL database, shared by any number of service processes. Keeps a small pool
// of connections; a connection that breaks is dropped with every idle one (the server has likely
// restarted), and the next call connects anew, so the service recovers when the database returns.
class PostgresAccountStore : public AccountStore
{
public:
    static std::unique_ptr<AccountStore> open(const QString &url, QString *error);
    ~PostgresAccountStore() override;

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
    bool allowAttempt(const QString &key, qint64 now, int windowSeconds, int limit) override;
    qint64 admitGuess(const QList<GuessLimit> &limits, qint64 now) override;
    void forgetGuesses(const QString &key) override;
    void refundGuess(const QString &key) override;

    static constexpr int maxConnections = 8;

private:
    class Session;

    enum class Retry
    {
        Never,    // the call may have taken effect before the connection broke
        WhenLost, // running it twice does no harm
    };

    explicit PostgresAccountStore(const QString &url) : url(url.toUtf8()) {}
    pg_conn *connect(std::string *error) const;
    pg_conn *acquire();
    void release(pg_conn *connection, bool broken);
    void run(Retry retry, const std::function<void(Session &)> &work);
    Clash clash(Session &session, const QString &login, const QString &email);

    const QByteArray url;
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<pg_conn *> idle;
    int busy = 0;
};

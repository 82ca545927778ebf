#pragma once

#include <QString>

#include <mutex>
#include <optional>

struct sqlite3;

struct Account
{
    qint64 id = 0;
    QString login; // the account name, which is also the "user_id" of the service
    QString name;
    QString email;
    QString passwordHash;
    QString avatarKey; // random, names the avatar picture in its public URL
    qint64 recognitions = 0;
};

// Accounts and sign-in tokens in one SQLite file. Passwords arrive already hashed; tokens are kept
// only as SHA-256 digests, so the file gives away neither. Safe to call from several threads.
class AccountStore
{
public:
    enum class CreateResult
    {
        Created,
        LoginTaken,
        EmailTaken,
        Failed
    };

    AccountStore() = default;
    ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    bool open(const QString &path, QString *error);

    CreateResult createAccount(const QString &login, const QString &name, const QString &email,
                               const QString &passwordHash);
    // Account names and e-mail addresses compare without regard to ASCII case.
    std::optional<Account> findByLoginOrEmail(const QString &loginOrEmail);
    std::optional<Account> findByAvatarKey(const QString &avatarKey);
    void countRecognition(qint64 accountId);

    // Returns a new random token valid for lifetimeSeconds from now; empty on failure.
    QString issueToken(qint64 accountId, qint64 now, qint64 lifetimeSeconds);
    // The account of a live token; each use pushes its expiry lifetimeSeconds past now.
    std::optional<Account> accountForToken(const QString &token, qint64 now, qint64 lifetimeSeconds);
    // Removes the token if it belongs to the account; false if there was none.
    bool revokeToken(const QString &token, qint64 accountId);

private:
    class Statement;

    std::optional<Account> readAccount(Statement &query);
    bool exec(const char *sql);

    sqlite3 *db = nullptr;
    std::mutex mutex;
};

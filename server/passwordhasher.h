#pragma once

#include <QString>

// Salted, deliberately slow password hashes (Argon2id, libsodium's self-describing string form).
// Hashing uses tens of megabytes, so calls run one at a time.
class PasswordHasher
{
public:
    // Empty on failure (out of memory).
    static QString hash(const QString &password);
    // False for a wrong password and for a malformed stored hash.
    static bool verify(const QString &password, const QString &storedHash);
    // Spends the time of one verification; used when there is no account, so that the answer time
    // does not tell whether an account exists.
    static void verifyNothing(const QString &password);
};

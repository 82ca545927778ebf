/*
 * Turns passwords into salted libsodium hash strings and checks passwords against them; failure
 * comes back as an empty string or false.
 */
#include "server/passwordhasher.h"

#include <mutex>

#include <sodium.h>

namespace {

// Held through each computation, so concurrent callers queue and only one hash's working memory is
// in use.
std::mutex &hashingMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool sodiumReady()
{
    // sodium_init() returns 1 when already initialised, so only a negative result is failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

QString PasswordHasher::hash(const QString &password)
{
    if (!sodiumReady())
        return QString();
    const QByteArray bytes = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    std::lock_guard<std::mutex> lock(hashingMutex());
    if (crypto_pwhash_str(out, bytes.constData(), static_cast<unsigned long long>(bytes.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return QString();
    return QString::fromLatin1(out);
}

bool PasswordHasher::verify(const QString &password, const QString &storedHash)
{
    const QByteArray stored = storedHash.toLatin1();
    // The constant counts the terminating zero, so a string of exactly that length is refused too.
    if (!sodiumReady() || stored.isEmpty() || stored.size() >= int(crypto_pwhash_STRBYTES))
        return false;
    const QByteArray bytes = password.toUtf8();
    std::lock_guard<std::mutex> lock(hashingMutex());
    return crypto_pwhash_str_verify(stored.constData(), bytes.constData(),
                                    static_cast<unsigned long long>(bytes.size())) == 0;
}

void PasswordHasher::verifyNothing(const QString &password)
{
    // Computed once; hash() releases the non-recursive mutex before verify() locks it.
    static const QString decoy = hash(QStringLiteral("decoy password"));
    verify(password, decoy);
}

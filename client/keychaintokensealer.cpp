/*
 * Encrypts tokens with a key kept in the desktop's secret store. seal() and open() both go through
 * loadKey(), which asks the store only while no key is held in memory; just seal() may create one.
 * The store's asynchronous jobs are turned into blocking calls by runBounded(), and a time-out
 * there sets storeUnusable, which makes later loads fail at once.
 */
#include "client/keychaintokensealer.h"

#include <QEventLoop>
#include <QTimer>
#include <qt5keychain/keychain.h>

#include <sodium.h>

namespace {

const char *const kKeyName = "token-sealing-key";

// Runs one secret-store job with a time bound. Returns false when the bound ran out; the job then
// deletes itself whenever it finishes. onFinished sees the job before it is deleted.
template <typename OnFinished> bool runBounded(QKeychain::Job *job, int timeoutMs, OnFinished onFinished)
{
    // The job must outlive its finished signal, because this function still decides below who
    // deletes it.
    job->setAutoDelete(false);
    // Without a secret store the job has to fail, not fall back to keeping the key in plain text.
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    // The loop is the receiver, so its destruction cuts the connection: a job that ends after the
    // time-out cannot reach these local variables.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *done) {
        finished = true;
        onFinished(done);
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // If the job had already finished inside start(), its quit() would be lost and exec() would
    // wait out the whole bound. User input is held back meanwhile, so a click cannot re-enter the
    // caller.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (finished)
        job->deleteLater();
    else
        job->setAutoDelete(true);
    return finished;
}

} // namespace

KeychainTokenSealer::KeychainTokenSealer(int timeoutMs, const QString &service)
    : timeoutMs(timeoutMs), service(service)
{}

KeychainTokenSealer::~KeychainTokenSealer()
{
    forgetKey();
}

void KeychainTokenSealer::forgetKey()
{
    if (!key.isEmpty())
        sodium_memzero(key.data(), size_t(key.size()));
    key.clear();
}

// A stored key of the wrong size counts as Failed, not NotFound, so that loadKey() does not
// overwrite it.
KeychainTokenSealer::StoreResult KeychainTokenSealer::readKey()
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(QLatin1String(kKeyName));
    StoreResult result = StoreResult::Failed;
    const bool finished = runBounded(job, timeoutMs, [&](QKeychain::Job *) {
        if (job->error() == QKeychain::EntryNotFound) {
            result = StoreResult::NotFound;
        } else if (job->error() == QKeychain::NoError &&
                   job->binaryData().size() == crypto_secretbox_KEYBYTES) {
            key = job->binaryData();
            result = StoreResult::Found;
        }
    });
    if (!finished)
        storeUnusable = true;
    return result;
}

bool KeychainTokenSealer::writeKey(const QByteArray &newKey)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(QLatin1String(kKeyName));
    job->setBinaryData(newKey);
    bool written = false;
    const bool finished =
        runBounded(job, timeoutMs, [&](QKeychain::Job *) { written = job->error() == QKeychain::NoError; });
    if (!finished)
        storeUnusable = true;
    return written;
}

bool KeychainTokenSealer::loadKey(bool createIfMissing)
{
    if (!key.isEmpty())
        return true;
    // sodium_init() returns 1 when it has run before, so only a negative result is a failure.
    if (storeUnusable || sodium_init() < 0)
        return false;
    const StoreResult found = readKey();
    if (found == StoreResult::Found)
        return true;
    if (found == StoreResult::Failed || !createIfMissing || storeUnusable)
        return false;
    QByteArray newKey(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    randombytes_buf(newKey.data(), size_t(newKey.size()));
    // The key is used only once it is stored; otherwise a token sealed now could not be opened in
    // the next run.
    if (writeKey(newKey))
        key = newKey;
    // data() first detaches newKey from the buffer it shares with key, so key keeps its bytes.
    sodium_memzero(newKey.data(), size_t(newKey.size()));
    return !key.isEmpty();
}

std::optional<QByteArray> KeychainTokenSealer::seal(const QByteArray &plain)
{
    if (!loadKey(true))
        return std::nullopt;
    // Layout: nonce (24 bytes), then authentication tag (16), then the encrypted text, so 32 plain
    // bytes give 72.
    QByteArray sealed(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(),
                      Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
    // A nonce must not repeat under the same key, so each sealing draws a new one.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(plain.constData()), size_t(plain.size()),
                          nonce, reinterpret_cast<const unsigned char *>(key.constData()));
    return sealed;
}

std::optional<QByteArray> KeychainTokenSealer::open(const QByteArray &sealed)
{
    const int overhead = int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    // The length is tested before the store is asked. No key is created here, since a new one
    // could not open existing data.
    if (sealed.size() < overhead || !loadKey(false))
        return std::nullopt;
    QByteArray plain(sealed.size() - overhead, Qt::Uninitialized);
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
    // Fails when the data was altered or sealed under another key.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   size_t(sealed.size()) - crypto_secretbox_NONCEBYTES, nonce,
                                   reinterpret_cast<const unsigned char *>(key.constData())) != 0)
        return std::nullopt;
    return plain;
}

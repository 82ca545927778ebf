#ifndef LUMOMATH_KEYCHAINTOKENSEALER_H
#define LUMOMATH_KEYCHAINTOKENSEALER_H

#include "client/tokensealer.h"

#include <QString>

// Linux: an authenticated cipher (libsodium's secretbox) under a random per-user key that lives in
// the desktop's secret store (Secret Service through QtKeychain). The key is made on first sealing.
// Every call to the store waits at most timeoutMs, so a locked or hung store cannot freeze the
// window; after a time-out the store is not asked again in this process.
class KeychainTokenSealer final : public TokenSealer
{
public:
    static constexpr int kDefaultTimeoutMs = 8000;

    explicit KeychainTokenSealer(int timeoutMs = kDefaultTimeoutMs,
                                 const QString &service = QStringLiteral("LumoMath"));
    ~KeychainTokenSealer() override;

    std::optional<QByteArray> seal(const QByteArray &plain) override;
    std::optional<QByteArray> open(const QByteArray &sealed) override;

private:
    enum class StoreResult
    {
        Found,
        NotFound,
        Failed
    };

    bool loadKey(bool createIfMissing);
    StoreResult readKey();
    bool writeKey(const QByteArray &key);
    void forgetKey();

    int timeoutMs;
    QString service;
    QByteArray key;
    bool storeUnusable = false;
};

#endif

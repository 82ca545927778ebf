#ifndef LUMOMATH_LOGINCONFIG_H
#define LUMOMATH_LOGINCONFIG_H

#include "client/deploymentsettings.h"
#include "client/tokensealer.h"

#include <QJsonObject>
#include <QString>

// The sign-in signature and the stored sign-in in config.ini (see AppDirectory for where it lives).
// Made, used and dropped around each use; it keeps nothing between uses.
class LoginConfig
{
public:
    explicit LoginConfig(const SigningSettings &signing = SigningSettings(),
                         TokenSealer &sealer = TokenSealer::platform());

    // HMAC-SHA512 over the signature message, as 128 lower-case hex digits.
    QString createSign(const QString &userId, const QString &password, int time) const;

    // The automatic sign-in request read from config.ini: "user_id", "token", "auto" (0 or 1), "email".
    QJsonObject readAutoLogin() const;
    // Writes "u", "t" (sealed, or empty where sealing is impossible), "e" and "a" in that order,
    // replacing the whole file at once. False when the file could not be written; it then keeps
    // its old content.
    bool saveLoginConfig(const QString &userId, const QString &token, const QString &email,
                         int autoFlag) const;

    static QString filePath();

private:
    SigningSettings signing;
    TokenSealer &sealer;
};

#endif

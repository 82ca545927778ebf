#ifndef LUMOMATH_PROTECTEDTOKEN_H
#define LUMOMATH_PROTECTEDTOKEN_H

#include <QString>

class TokenSealer;

// The stored form of the account token: a fixed marker, then the sealed token in Base64.
class ProtectedToken
{
public:
    static const QLatin1String marker;

    // The stored form, or an empty text when the token is empty or cannot be sealed here.
    static QString protect(const QString &token, TokenSealer &sealer);
    // The token: a marked value is opened (empty if that fails); an unmarked value is a plain token.
    static QString reveal(const QString &stored, TokenSealer &sealer);
};

#endif

/*
 * Converts a token to its stored text and back, leaving the encryption to the sealer passed in;
 * reveal() undoes protect() only with a sealer that can open what the first one sealed.
 */
#include "client/protectedtoken.h"
#include "client/tokensealer.h"

const QLatin1String ProtectedToken::marker("sealed1:");

namespace {

// Shared by both directions, since the decoder must expect the same alphabet as the encoder wrote.
constexpr QByteArray::Base64Options kEncoding =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

} // namespace

QString ProtectedToken::protect(const QString &token, TokenSealer &sealer)
{
    if (token.isEmpty())
        return {};
    const std::optional<QByteArray> sealed = sealer.seal(token.toUtf8());
    // An empty result, not the token itself, so that plain text is not stored when sealing fails.
    if (!sealed)
        return {};
    return marker + QString::fromLatin1(sealed->toBase64(kEncoding));
}

QString ProtectedToken::reveal(const QString &stored, TokenSealer &sealer)
{
    if (!stored.startsWith(marker))
        return stored;
    const QByteArray encoded = stored.mid(marker.size()).toLatin1();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, kEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // A stray character fails the decoding instead of being skipped, and a bare marker with
    // nothing after it stops here before reaching the sealer.
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    const std::optional<QByteArray> plain = sealer.open(decoded.decoded);
    return plain ? QString::fromUtf8(*plain) : QString();
}

// Fuzz target over the handling of a service answer: bytes in, as the network would deliver them.
// The first byte picks the transport outcome and the HTTP status; the rest is the body. Each input
// also goes through the sign-in fields, the reading of a stored token, and the sign-in signature over
// whatever texts the answer holds.

#include "client/protectedtoken.h"
#include "client/servicereply.h"
#include "client/signinreply.h"
#include "client/tokensealer.h"
#include "protocol/serviceprotocol.h"
#include "protocol/signinsigner.h"

#include <cstdint>
#include <cstdlib>

namespace {

std::optional<int> statusFor(uint8_t selector)
{
    static const int statuses[] = {200, 200, 200, 204, 302, 404, 500};
    if (selector >= sizeof statuses / sizeof *statuses)
        return std::nullopt;
    return statuses[selector];
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool transportError = (data[0] & 0x80) != 0;
    const std::optional<int> status = statusFor(data[0] & 0x07);
    const QByteArray body(reinterpret_cast<const char *>(data + 1), int(size - 1));

    const ServiceReply reply = ServiceReply::evaluate(transportError, status, body);
    if (reply.outcome != ServiceReply::Outcome::Ok) {
        check(reply.object.isEmpty() && reply.action == 0 && !reply.success);
        return 0;
    }
    check(!transportError && status == 200);
    const QJsonValue action = reply.object.value(ServiceKey::action);
    check(reply.action == 0 || action.isDouble());
    check(!reply.success || reply.object.value(ServiceKey::success) == QJsonValue(true));

    const SignInReply signIn = SignInReply::fromObject(reply.object);
    check(!signIn.keepSignedIn || reply.object.value(ServiceKey::autoSignIn) == QJsonValue(true));

    // Any user id and password sign to 128 hex digits that verify, and only unchanged.
    const auto time = static_cast<qint32>((qint64(reply.action) * 7919 + qint64(size)) % 2147483647);
    const SignInSigner signer(signIn.token.toUtf8(), signIn.email, reply.action % 97 + 1, int(size % 61) + 1);
    const QString signature = signer.sign(signIn.userId, signIn.message, time);
    check(signature.size() == 128 && signer.verify(signIn.userId, signIn.message, time, signature));
    check(!signer.verify(signIn.userId, signIn.message, time + 1, signature));

    NoTokenSealer sealer;
    const QString token = ProtectedToken::reveal(signIn.token, sealer);
    check(signIn.token.startsWith(ProtectedToken::marker) ? token.isEmpty() : token == signIn.token);
    return 0;
}

/*
 * Copies a sign-in answer's JSON fields one at a time, so that a field of the wrong type is
 * blanked without spoiling the others.
 */
#include "client/signinreply.h"

#include "protocol/serviceprotocol.h"
namespace {

QString text(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace

SignInReply SignInReply::fromObject(const QJsonObject &object)
{
    SignInReply reply;
    reply.message = text(object, ServiceKey::msg);
    reply.userName = text(object, ServiceKey::userName);
    reply.userId = text(object, ServiceKey::userId);
    reply.token = text(object, ServiceKey::token);
    reply.email = text(object, ServiceKey::userEmail);
    reply.avatarUrl = text(object, ServiceKey::avatarUrl);
    // The number 1 or the string "true" fails isBool() and leaves the flag false.
    const QJsonValue keep = object.value(ServiceKey::autoSignIn);
    reply.keepSignedIn = keep.isBool() && keep.toBool();
    return reply;
}

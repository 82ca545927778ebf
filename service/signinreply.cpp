/*
 * Copies a sign-in reply from JSON into a plain struct; a text field of the wrong type comes out
 * as a null string, as if it were missing.
 */
#include "signinreply.h"

namespace {

QString text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

SignInReply SignInReply::fromObject(const QJsonObject &object)
{
    SignInReply reply;
    reply.message = text(object, "msg");
    reply.userName = text(object, "user_name");
    reply.userId = text(object, "user_id");
    reply.token = text(object, "token");
    reply.email = text(object, "user_email");
    reply.avatarUrl = text(object, "img_path");
    const QJsonValue keep = object.value(QLatin1String("auto"));
    // Only a JSON true counts; the number 1 or the text "true" gives false.
    reply.keepSignedIn = keep.isBool() && keep.toBool();
    return reply;
}

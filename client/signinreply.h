#ifndef LUMOMATH_SIGNINREPLY_H
#define LUMOMATH_SIGNINREPLY_H

#include <QJsonObject>
#include <QString>

// The fields of a sign-in answer (action 1 or 5). A text that is missing or of another JSON type
// reads as empty; "auto" counts only as the boolean true.
struct SignInReply
{
    QString message;
    QString userName;
    QString userId;
    QString token;
    QString email;
    QString avatarUrl;
    bool keepSignedIn = false;

    static SignInReply fromObject(const QJsonObject &object);
};

#endif

#ifndef LUMOMATH_ACCOUNTSESSION_H
#define LUMOMATH_ACCOUNTSESSION_H

#include "client/servicerequest.h"

#include <QMetaType>
#include <QString>

// The signed-in account as the service named it; empty and signed out at start and after sign-out.
struct AccountSession
{
    bool signedIn = false;
    QString token;
    QString userName;
    QString userId;
    QString email;

    // The values that travel in every call's headers.
    AccountHeaders headers() const { return {token, userId, email}; }
};

Q_DECLARE_METATYPE(AccountSession)

#endif

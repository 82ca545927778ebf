#pragma once

#include <QString>

// Settings of the local service, read from its INI file. The [service] group holds the same signing
// values as the client's deployment.ini, so the two sides can be written from one set of secrets.
struct ServiceConfig
{
    QString address = QStringLiteral("127.0.0.1");
    int port = 0; // 0: pick a free port
    QString certificate;
    QString privateKey;
    QString database;
    QString publicBaseUrl; // empty: https://address:port/ of the bound socket
    int tokenLifetimeDays = 30;
    int timeWindowSeconds = 300;

    QString signingKey;
    QString signingSalt;
    int signingModulus1 = 0;
    int signingModulus2 = 0;

    QString demoAccount; // empty: no demo account is seeded
    QString demoPassword;
    QString demoEmail;
    QString demoName;

    // Reads and checks FILE; relative paths are taken from the file's folder. On failure returns false
    // and names the first bad setting in *error.
    static bool load(const QString &file, ServiceConfig *config, QString *error);
};

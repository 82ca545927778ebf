#pragma once

#include "server/frontendsettings.h"

#include <QString>
#include <QStringList>

// Settings of the local service, read from its INI file. The [service] group holds the same signing
// values as the client's deployment.ini, so the two sides can be written from one set of secrets.
struct ServiceConfig
{
    QString address = QStringLiteral("127.0.0.1");
    int port = 0; // 0: pick a free port
    // The registration page also over plain HTTP on 127.0.0.1 at this port (0: a free one; -1: not).
    int registrationPagePort = -1;
    QString certificate;
    QString privateKey;
    QString database;      // a PostgreSQL URL, or the path of an SQLite file
    QString publicBaseUrl; // empty: https://address:port/ of the bound socket
    int tokenLifetimeDays = 30;
    int maxTokensPerAccount = 10;
    int timeWindowSeconds = 300;
    // Keys the service's form tokens; processes behind one load balancer share it. Empty: a random
    // key per process (allowed only with SQLite).
    QByteArray secretKey;
    qint64 freeRecognitions = 20; // credit of a new account
    int registrationLimit = 10;   // registration attempts per client address per window
    int registrationWindowSeconds = 3600;
    // Recognitions of one account running or waiting at once in one process; more are answered busy,
    // so that one account cannot fill the recognition queue for all.
    int recognitionsPerAccount = 2;
    // Typed sign-ins: the guesses that pass at once per account and per client address, then the
    // first delay, doubling up to the longest; counts are kept in the store and forgotten after
    // four times the longest delay without a guess.
    int signInAttemptsPerAccount = 5;
    int signInAttemptsPerAddress = 20;
    int signInBackoffSeconds = 1;
    int signInMaxBackoffSeconds = 900;

    // The payment provider: the secret it signs its payment callbacks with (empty: no provider is
    // wired, and only the demo confirmation can pay an order), and its checkout page, where {order}
    // and {amount} are filled in (empty: the order page links to none).
    QByteArray paymentCallbackSecret;
    QString paymentCheckoutUrl;
    // The order page's own button pays the order, standing in for a provider: for a local demo only.
    bool demoPayments = false;

    QString signingKey;
    QString signingSalt;
    int signingModulus1 = 0;
    int signingModulus2 = 0;

    QString demoAccount; // empty: no demo account is seeded
    QString demoPassword;
    QString demoEmail;
    QString demoName;
    qint64 demoCredit = 1000; // the demo account's credit is raised to this at each start

    FrontEndSettings frontEnd;

    // The operator's recognizer: a program and its arguments, run once per picture. Empty: the
    // built-in engine with its model folder (empty: the one installed beside the program).
    QStringList recognizerCommand;
    int recognizerTimeoutSeconds = 20;
    QString recognizerModel;

    // Reads and checks FILE; relative paths are taken from the file's folder. On failure returns false
    // and names the first bad setting in *error.
    static bool load(const QString &file, ServiceConfig *config, QString *error);
};

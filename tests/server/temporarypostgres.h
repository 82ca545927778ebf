#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of its own for a test, in a temporary folder, reached only through a unix
// socket in that folder. Run as the unprivileged user "nobody" when the test runs as root (the
// server refuses to run as root). Stopped and removed with the object.
class TemporaryPostgres
{
public:
    TemporaryPostgres() = default;
    ~TemporaryPostgres();
    TemporaryPostgres(const TemporaryPostgres &) = delete;
    TemporaryPostgres &operator=(const TemporaryPostgres &) = delete;

    // Makes the cluster and starts the server; false with a reason.
    bool start(QString *error);
    // Starts it again after stop(); the data stay.
    bool resume(QString *error);
    bool stop();
    // Makes a new empty database and returns its URL for the service's "database" setting.
    QString createDatabase(const QString &name, QString *error);

private:
    bool run(const QString &program, const QStringList &arguments, QString *error, int timeoutMs = 60000);

    QTemporaryDir dir{QStringLiteral("/tmp/lumo-pg-XXXXXX")};
    QString bin;
    bool running = false;
};

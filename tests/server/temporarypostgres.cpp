/*
 * Runs a throwaway PostgreSQL server inside a temporary folder. start() finds the server programs,
 * creates the data folder with initdb and goes on to resume(), which launches the server. stop()
 * keeps the data, so resume() can bring the same server back. The tools all go through run(), and
 * createDatabase() needs the server running and returns a connection URI.
 */
#include "tests/server/temporarypostgres.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace {

// The newest installed server's programs, e.g. /usr/lib/postgresql/15/bin.
QString serverBinDir()
{
    // A configured folder wins and is returned without looking for initdb in it.
    const QByteArray configured = qgetenv("LUMO_POSTGRES_BIN");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured);
    QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Numeric order puts 9.6 before 15; plain text order would take 9.6 for the newest.
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(), numeric);
    for (auto v = versions.crbegin(); v != versions.crend(); ++v) {
        const QString dir = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*v);
        // A version folder may lack the server programs, so the search goes on to the next older
        // one.
        if (QFileInfo(dir + QStringLiteral("/initdb")).isExecutable())
            return dir;
    }
    return QString();
}

} // namespace

// Members are destroyed after this body, so the server stops while its folder still exists.
TemporaryPostgres::~TemporaryPostgres()
{
    stop();
}

// Runs one tool to its end; true means a normal exit with code 0. On failure error must point to a
// string, which receives the tool's merged output.
bool TemporaryPostgres::run(const QString &program, const QStringList &arguments, QString *error,
                            int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(dir.path());
    const QString path = bin + QLatin1Char('/') + program;
    // initdb and pg_ctl refuse to run as root, so root runs the tools as nobody.
    if (geteuid() == 0)
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                                             QStringLiteral("--"), path} +
                                                     arguments);
    else
        process.start(path, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        // After a timeout the tool is still running and has to be ended before the QProcess is
        // destroyed.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool TemporaryPostgres::start(QString *error)
{
    bin = serverBinDir();
    if (bin.isEmpty()) {
        *error = QStringLiteral("no PostgreSQL server installed (tools/install-deps installs it)");
        return false;
    }
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // The tools will run as nobody, who must own the folder to create the data in it.
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody ||
            chown(QFile::encodeName(dir.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            *error = QStringLiteral("cannot hand the folder to the user nobody");
            return false;
        }
    }
    return run(QStringLiteral("initdb"),
               {QStringLiteral("-D"), dir.filePath(QStringLiteral("data")), QStringLiteral("-U"),
                QStringLiteral("lumo"), QStringLiteral("--auth=trust"), QStringLiteral("-E"),
                QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
               error) &&
           resume(error);
}

bool TemporaryPostgres::resume(QString *error)
{
    // No TCP at all: the socket in the private folder is the only way in.
    const QString options = QStringLiteral("-k %1 -c listen_addresses= -p 5432 -c fsync=off "
                                           "-c max_connections=60")
                                .arg(dir.path());
    // With -w pg_ctl returns once the server is ready or 30 seconds have passed, so true means it
    // can be used.
    running = run(QStringLiteral("pg_ctl"),
                  {QStringLiteral("-D"), dir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                   dir.filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options,
                   QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("start")},
                  error);
    return running;
}

bool TemporaryPostgres::stop()
{
    if (!running)
        return true;
    QString error;
    // If the shutdown fails running stays true, so a later stop() or the destructor tries again.
    // The fast mode disconnects clients instead of waiting for them.
    running = !run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                    QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("30"),
                    QStringLiteral("stop")},
                   &error);
    return !running;
}

// Returns a null string on failure, with the reason in error.
QString TemporaryPostgres::createDatabase(const QString &name, QString *error)
{
    if (!run(QStringLiteral("createdb"),
             {QStringLiteral("-h"), dir.path(), QStringLiteral("-p"), QStringLiteral("5432"),
              QStringLiteral("-U"), QStringLiteral("lumo"), name},
             error))
        return QString();
    // The host is a folder path, which makes the client use the Unix socket there; the port only
    // selects the socket's file name. The name goes in unescaped, so it should need no
    // percent-encoding.
    return QStringLiteral("postgresql:///%1?host=%2&port=5432&user=lumo").arg(name, dir.path());
}

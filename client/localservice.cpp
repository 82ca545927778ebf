#include "client/localservice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

LocalService::~LocalService()
{
#ifdef Q_OS_UNIX
    if (clientLock >= 0)
        ::close(clientLock);
#endif
}

QString LocalService::stateFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/lumomath/service");
}

QString LocalService::deploymentFilePath()
{
    return stateFolder() + QStringLiteral("/deployment.ini");
}

#ifdef Q_OS_UNIX

namespace {

// The service's log is started afresh past this size (the previous one is kept as service.log.old).
const qint64 kMaxLogBytes = 1 << 20;
// A launch that ends without the service listening is tried again this often (another one may
// have been stopping just then).
const int kMaxLaunches = 3;
const int kPollMs = 100;

QString lastLogLine(const QString &path)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    if (log.size() > 4096)
        log.seek(log.size() - 4096);
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    return QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last().trimmed());
}

int openLockFile(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

// True when a service of this user holds its lock.
bool serviceRunning(const QString &folder)
{
    const int descriptor = openLockFile(folder + QStringLiteral("/service.lock"));
    if (descriptor < 0)
        return false;
    const bool free = ::flock(descriptor, LOCK_SH | LOCK_NB) == 0;
    ::close(descriptor);
    return !free;
}

} // namespace

bool LocalService::start(const QString &program, int timeoutMs, QString *error)
{
    const QString folder = stateFolder();
    // The user's alone: the service's folder and the program's data folder above it (the history).
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, ownerOnly) ||
        !QFile::setPermissions(QFileInfo(folder).path(), ownerOnly)) {
        *error = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    // Held before the service is looked for, so that a service about to stop for want of windows
    // sees this one.
    if (clientLock < 0) {
        clientLock = openLockFile(folder + QStringLiteral("/clients.lock"));
        if (clientLock < 0 || ::flock(clientLock, LOCK_SH) != 0) {
            *error = QStringLiteral("cannot lock %1/clients.lock").arg(folder);
            return false;
        }
    }
    const QString log = folder + QStringLiteral("/service.log");
    if (QFileInfo(log).size() > kMaxLogBytes) {
        QFile::remove(log + QStringLiteral(".old"));
        QFile::rename(log, log + QStringLiteral(".old"));
    }
    // Made owner-only before the service appends to it: it names the addresses that called.
    const int logDescriptor =
        ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (logDescriptor >= 0)
        ::close(logDescriptor);

    QElapsedTimer clock;
    clock.start();
    qint64 launched = 0;
    int launches = 0;
    while (clock.elapsed() < timeoutMs) {
        const bool running = serviceRunning(folder);
        if (running && QFileInfo(deploymentFilePath()).isFile())
            return true;
        const bool launchAlive = launched > 0 && ::kill(pid_t(launched), 0) == 0;
        if (!running && !launchAlive) {
            if (launches == kMaxLaunches)
                break;
            QProcess process;
            process.setProgram(program);
            process.setArguments({QStringLiteral("--user")});
            process.setWorkingDirectory(folder);
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(log, QIODevice::Append);
            if (!process.startDetached(&launched)) {
                *error = QStringLiteral("cannot start %1: %2").arg(program, process.errorString());
                return false;
            }
            ++launches;
        }
        QThread::msleep(kPollMs);
    }
    const QString said = lastLogLine(log);
    *error = said.isEmpty() ? QStringLiteral("the service did not start (see %1)").arg(log) : said;
    return false;
}

#else

bool LocalService::start(const QString &, int, QString *error)
{
    *error = QStringLiteral("a local service is started only on Linux");
    return false;
}

#endif

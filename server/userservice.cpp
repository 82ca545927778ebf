/*
 * Prepares and runs the per-user side of the service: folders, certificates, settings, locks and
 * the file that clients read. prepare makes what is missing and keeps existing settings, lock
 * ensures one running service per user, publish writes the deployment file and withdraw removes
 * it. clientsPresent probes a second lock file to learn whether clients are running. prepare must
 * succeed before the others, since they open or write files in the state folder it creates.
 */
#include "server/userservice.h"

#include "server/serviceconfig.h"
#include "server/servicefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A server certificate is renewed this long before it ends.
const int kRenewalDays = 30;
// First ports are picked at random from here, so that two users of one machine rarely meet; a port
// found taken at start is replaced by a free one for that run.
const int kFirstPort = 20000;
// Half this range is drawn and doubled, which gives even ports from 20000 to 39998 and leaves the
// odd port after each for the registration page.
const int kPortRange = 20000;

QString lumomathFolder(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location) + QStringLiteral("/lumomath");
}

bool makePrivateFolder(const QString &path, QString *error)
{
    if (!QDir().mkpath(path)) {
        *error = QStringLiteral("cannot make the folder %1").arg(path);
        return false;
    }
    // Set on each call, so a folder that already existed with wider access is narrowed too.
    if (!QFile::setPermissions(path,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        *error = QStringLiteral("cannot make the folder %1 private").arg(path);
        return false;
    }
    return true;
}

} // namespace

UserService::~UserService()
{
    // Closing the descriptor releases the lock. This also covers a descriptor left open when lock
    // found the service running.
    if (lockDescriptor >= 0)
        ::close(lockDescriptor);
}

QString UserService::settingsFile()
{
    return lumomathFolder(QStandardPaths::GenericConfigLocation) + QStringLiteral("/service.ini");
}

QString UserService::stateFolder()
{
    return lumomathFolder(QStandardPaths::GenericDataLocation) + QStringLiteral("/service");
}

QString UserService::deploymentFile()
{
    return stateFolder() + QStringLiteral("/deployment.ini");
}

QString UserService::clientLockFile()
{
    return stateFolder() + QStringLiteral("/clients.lock");
}

bool UserService::prepare(QString *error)
{
    const QString state = stateFolder();
    const QString settings = settingsFile();
    if (!makePrivateFolder(state, error) || !makePrivateFolder(QFileInfo(settings).path(), error))
        return false;
    const ServiceFolder::Certificates certificates = ServiceFolder::certificatesIn(state);
    // The CA certificate decides: without it a full set is made, with it the server certificate
    // alone is renewed when its end is near. Clients are given this CA's path in publish, so
    // keeping it matters to them.
    if (!QFileInfo(certificates.caCertificate).isFile()) {
        if (!ServiceFolder::makeCertificates(state, {}, error))
            return false;
    } else if (!ServiceFolder::renewServerCertificate(state, {}, kRenewalDays, error)) {
        return false;
    }
    // Existing settings are left untouched, so ports and secrets stay the same from one start to
    // the next.
    if (QFileInfo(settings).exists())
        return true;
    ServiceFolder::ServiceSettings made;
    // A draw of 1234 gives port 22468, and 22469 for the registration page.
    made.port = kFirstPort + int(QRandomGenerator::system()->bounded(kPortRange / 2)) * 2;
    made.registrationPagePort = made.port + 1;
    made.certificates = certificates;
    made.database = state + QStringLiteral("/accounts.sqlite");
    made.secrets = ServiceFolder::makeSecrets();
    return ServiceFolder::writePrivateFile(settings, ServiceFolder::serviceIni(made), error);
}

bool UserService::lock(QString *error)
{
    const QByteArray path = QFile::encodeName(stateFolder() + QStringLiteral("/service.lock"));
    // O_CLOEXEC keeps programs started by the service from inheriting the descriptor, which would
    // hold the lock after the service ends.
    lockDescriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockDescriptor < 0) {
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Does not wait: a lock held elsewhere fails at once. The system drops the lock when its
    // holder ends, even by a crash, so a leftover file does not block the next start.
    if (::flock(lockDescriptor, LOCK_EX | LOCK_NB) != 0) {
        *error = QStringLiteral("this user's service runs already");
        return false;
    }
    // The lock file names the process that holds it.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // The old content is cleared after the lock is won, so a second start that loses cannot wipe
    // the holder's id. Without the truncation a shorter id would leave digits of a longer one
    // behind. Failure is just a warning, because the lock and not the text guards the service.
    if (::ftruncate(lockDescriptor, 0) != 0 ||
        ::write(lockDescriptor, pid.constData(), size_t(pid.size())) != pid.size())
        qWarning("cannot write the process id into the service's lock file");
    return true;
}

bool UserService::publish(const QString &serviceBaseUrl, const QString &webSiteBaseUrl,
                          const ServiceConfig &config, QString *error) const
{
    // Four signing values are copied from the running configuration; the other members of secrets
    // keep their defaults.
    ServiceFolder::Secrets secrets;
    secrets.signingKey = config.signingKey;
    secrets.signingSalt = config.signingSalt;
    secrets.signingModulus1 = config.signingModulus1;
    secrets.signingModulus2 = config.signingModulus2;
    return ServiceFolder::writePrivateFile(
        deploymentFile(),
        ServiceFolder::clientDeploymentIni(serviceBaseUrl, webSiteBaseUrl, secrets,
                                           ServiceFolder::certificatesIn(stateFolder()).caCertificate),
        error);
}

void UserService::withdraw() const
{
    QFile::remove(deploymentFile());
}

bool UserService::clientsPresent()
{
    const QByteArray path = QFile::encodeName(clientLockFile());
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // If the lock file cannot be opened, the answer is that no clients are present.
    if (descriptor < 0)
        return false;
    // Windows hold it shared; only when none does can it be taken exclusively.
    const bool taken = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    // Closing the descriptor has already released the lock if the probe got it, so the probe
    // leaves nothing held.
    return !taken;
}

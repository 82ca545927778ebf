#include "client/appdirectory.h"

#include "client/localservice.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString &testPath()
{
    static QString path;
    return path;
}

const QString kDeploymentFile = QStringLiteral("deployment.ini");

} // namespace

QString AppDirectory::path()
{
    return testPath().isEmpty() ? QCoreApplication::applicationDirPath() : testPath();
}

QString AppDirectory::filePath(const QString &fileName)
{
    return path() + QLatin1Char('/') + fileName;
}

#ifdef Q_OS_WIN
extern Q_CORE_EXPORT int qt_ntfs_permission_lookup;
#endif

bool AppDirectory::isPortable()
{
#ifdef Q_OS_WIN
    // Qt reads the folder's access list only when asked; without it Program Files looks writable.
    ++qt_ntfs_permission_lookup;
#endif
    // On Linux access(2) underneath: a read-only mount is not writable even for root.
    const bool writable = QFileInfo(path()).isWritable();
#ifdef Q_OS_WIN
    --qt_ntfs_permission_lookup;
#endif
    return writable;
}

QString AppDirectory::settingsPath()
{
    if (isPortable())
        return path();
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString AppDirectory::configFilePath()
{
    return settingsPath() + QStringLiteral("/config.ini");
}

QString AppDirectory::deploymentFilePath()
{
    const QString beside = filePath(kDeploymentFile);
    if (isPortable() || QFileInfo(beside).isFile())
        return beside;
    const QString found = QStandardPaths::locate(QStandardPaths::AppConfigLocation, kDeploymentFile);
    if (!found.isEmpty())
        return found;
    // None of the user's: the user's own service's while it listens, else the per-user place.
    const QString local = LocalService::deploymentFilePath();
    return QFileInfo(local).isFile() ? local : settingsPath() + QLatin1Char('/') + kDeploymentFile;
}

bool AppDirectory::usesLocalService()
{
    return !isPortable() && !QFileInfo(filePath(kDeploymentFile)).isFile() &&
           QStandardPaths::locate(QStandardPaths::AppConfigLocation, kDeploymentFile).isEmpty();
}

void AppDirectory::setPathForTests(const QString &path)
{
    testPath() = path;
}

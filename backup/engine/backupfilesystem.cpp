/*
 * Selects the file system layer for a backup run and holds the error and name helpers that do not
 * depend on an open folder. The environment only names a layer; create() makes the object and
 * hands its ownership to the caller.
 */
#include "backup/engine/backupfilesystem.h"

#include "backup/engine/portablefilesystem.h"
#ifdef Q_OS_LINUX
#include "backup/engine/linuxfilesystem.h"
#endif

#include <QFile>

#include <cerrno>

BackupFileSystem::Layer BackupFileSystem::layerFromEnvironment()
{
    const QByteArray chosen = qgetenv("LUMO_BACKUP_LAYER");
#ifdef Q_OS_LINUX
    if (chosen == "linux-named")
        return Layer::LinuxNamed;
    // An unset or unknown value gives the default Linux layer.
    return chosen == "portable" ? Layer::Portable : Layer::Linux;
#else
    return Layer::Portable;
#endif
}

std::unique_ptr<BackupFileSystem> BackupFileSystem::create(Layer layer)
{
#ifdef Q_OS_LINUX
    // Both Linux layers are one class; the flag is true only for LinuxNamed.
    if (layer != Layer::Portable)
        return std::make_unique<LinuxFileSystem>(layer == Layer::LinuxNamed);
#else
    Q_UNUSED(layer)
#endif
    return std::make_unique<PortableFileSystem>();
}

bool BackupFileSystem::isStorageError(int error)
{
#ifdef Q_OS_UNIX
    // std::errc has no condition for an exceeded quota, so the raw errno value is compared.
    if (error == EDQUOT)
        return true;
#endif
    return errorIs(error, std::errc::no_space_on_device) || errorIs(error, std::errc::file_too_large) ||
           errorIs(error, std::errc::read_only_file_system) || errorIs(error, std::errc::io_error);
}

int BackupFileSystem::errorFor(std::errc condition)
{
    return PortableFileSystem::systemError(condition);
}

QString BackupFileSystem::decodeName(const std::string &name)
{
#ifdef Q_OS_WIN
    return QString::fromStdString(name); // the portable layer's UTF-8
#else
    return QFile::decodeName(QByteArray::fromStdString(name));
#endif
}

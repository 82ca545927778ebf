#ifndef LUMOMATH_PORTABLEFILESYSTEM_H
#define LUMOMATH_PORTABLEFILESYSTEM_H

#include "backup/engine/backupfilesystem.h"

#include <filesystem>

// The backup walk's file system on the C++ standard library and Qt only: folders are paths,
// metadata comes from std::filesystem, copies are staged under a temporary name and renamed into
// place (PortableStagedCopy). Used where the Linux fast path is not built.
class PortableFileSystem : public BackupFileSystem
{
public:
    int folderError(const QString &path) override;
    FolderPtr openRoot(const QString &path, int *error) override;
    FolderPtr openFolder(Folder &parent, const std::string &name, int *error) override;
    FolderPtr openTargetFolder(Folder &parent, const std::string &name, int *error) override;
    FolderPtr openParent(Folder &folder, int *error) override;
    int makeFolder(Folder &parent, const std::string &name) override;
    std::string folderId(Folder &folder) override;
    std::string pathId(const QString &path) override;
    bool list(Folder &folder, FolderListing::Order order, FolderListing &listing) override;
    void readStats(Folder &source, Folder &target, const std::vector<std::string> &names, size_t first,
                   size_t count, std::vector<FileStat> &out) override;
    std::unique_ptr<StagedCopy> stage(Folder &source, Folder &target, const std::string &name) override;
    int rename(Folder &folder, const std::string &from, const std::string &to) override;
    void restoreTime(Folder &folder, const std::string &name, qint64 ns) override;
    qint64 timeStepMs(Folder &target) override;

    // Conversions shared with PortableStagedCopy.
    static std::filesystem::path pathOf(const QString &path);
    static std::filesystem::path child(const std::filesystem::path &folder, const std::string &name);
    static qint64 nanoseconds(std::filesystem::file_time_type time);
    static std::filesystem::file_time_type fileTime(qint64 ns);
    // The system's error number for a condition this layer finds itself.
    static int systemError(std::errc condition);
};

#endif

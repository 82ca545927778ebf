#ifndef LUMOMATH_LINUXFILESYSTEM_H
#define LUMOMATH_LINUXFILESYSTEM_H

#include "backup/engine/backupfilesystem.h"
#include "backup/engine/linuxstagedcopy.h"
#include "backup/engine/statprefetch.h"

// The Linux fast path: folders are open handles (openat, fstatat, getdents64), each entry costs
// one system call per side, metadata is read ahead on helper threads, and copies go through
// copy_file_range (LinuxStagedCopy).
class LinuxFileSystem : public BackupFileSystem
{
public:
    // namedOnly: stage every copy under a temporary name, as on FAT.
    explicit LinuxFileSystem(bool namedOnly);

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

private:
    LinuxStagedCopy::TargetTraits targetTraits;
    StatPrefetch prefetch{StatPrefetch::defaultHelperCount()};
    std::vector<StatPrefetch::Entry> entries;
};

#endif

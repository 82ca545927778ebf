#ifndef LUMOMATH_BACKUPWALK_H
#define LUMOMATH_BACKUPWALK_H

#include "backupfailure.h"
#include "backupfilesystem.h"

#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// The two passes of one incremental backup run over a source tree, on a BackupFileSystem layer.
//
// Counting pass: the number of files in the source tree, reporting each folder counted.
// Copy pass: mirrors the source tree into the target folder. A file missing in the target is
// copied; a backup copy older than its source (to the millisecond, or by the target's coarser time
// step) is renamed to its previous-version file (name + "-v1.0." + suffix) and the source copied in
// its place. Copies carry the source's times and appear under their name only when complete
// (StagedCopy). Nothing else in the target is changed.
//
// Both passes list folders alike (FolderListing) and skip a folder that is one of its own
// ancestors (a link leading back up the tree) or the target folder itself, so every run ends.
class BackupWalk
{
public:
    // cancelled is read at every step; the copy pass sets it after a failure that ends the run.
    BackupWalk(BackupFileSystem &fileSystem, std::atomic<bool> &cancelled,
               std::function<void()> folderCounted, std::function<void()> fileVisited);

    // Both passes take both roots: a target folder inside the source tree is not walked.
    int count(const QString &sourceRoot, const QString &targetRoot);
    void copy(const QString &sourceRoot, const QString &targetRoot);

    // What ended the copy pass early, or what it could not copy.
    const BackupFailure &failure() const { return failed; }

    // The name of the previous-version file of a backup copy.
    static std::string previousVersionName(const std::string &name);

private:
    using Folder = BackupFileSystem::Folder;
    using FolderPtr = BackupFileSystem::FolderPtr;

    int countFolder(Folder *folder);
    void copyFolder(Folder *source, Folder *target, bool targetRefused);
    void copyFile(Folder &source, Folder *target, const std::string &name,
                  const BackupFileSystem::FileStat &stat);
    void copyNew(Folder &source, Folder &target, const std::string &name);
    void replace(Folder &source, Folder &target, const std::string &name, qint64 oldNs);
    FolderPtr enterRoot(const QString &sourceRoot, const QString &targetRoot);
    struct Subfolder
    {
        bool walk = false; // false for a folder gone since listed, a loop or the target folder
        FolderPtr folder;  // null for an unreadable folder, which is walked as an empty one
        std::string id;
    };
    Subfolder openSubfolder(Folder &parent, const std::string &name);
    FolderPtr openTargetFolder(Folder &parent, const std::string &name, bool *refused);
    void noteNotCopied(const std::string &name, int error);
    static bool errorIs(int error, std::errc condition);
    void stopWith(BackupFailure::Kind kind, const std::string &name, int error);
    QString targetPath(const std::string &name) const;
    bool stopped() const { return cancelled.load(std::memory_order_relaxed); }

    BackupFileSystem &fs;
    std::atomic<bool> &cancelled;
    std::function<void()> folderCounted;
    std::function<void()> fileVisited;
    std::vector<std::string> ancestors;
    std::string targetId; // empty while the target folder does not exist
    QString targetRootPath;
    std::vector<std::string> pathParts; // the folder walked, relative to the roots
    BackupFailure failed;
    qint64 timeStepMs = 1; // the target's, see TimeGranularity
    int notCopied = 0;     // entries the target refused, reported when the pass ends
    BackupFailure firstNotCopied;
    std::vector<BackupFileSystem::FileStat> stats;
};

#endif

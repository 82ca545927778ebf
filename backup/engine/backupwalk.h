#ifndef LUMOMATH_BACKUPWALK_H
#define LUMOMATH_BACKUPWALK_H

#include "backupfailure.h"
#include "statprefetch.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The two passes of one incremental backup run over a source tree, done on open folder handles
// (openat/fstatat) so that each entry costs one system call per side.
//
// Counting pass: the number of files in the source tree, reporting each folder counted.
// Copy pass: mirrors the source tree into the target folder. A file missing in the target is
// copied; a backup copy older than its source (to the millisecond, or by the target's coarser time
// step) is renamed to its previous-version
// file (name + "-v1.0." + suffix) and the source copied in its place. Copies carry the source's mode
// and times and appear under their name only when complete (StagedCopy). Nothing else in the
// target is changed.
//
// Both passes list folders alike (FolderListing) and skip a folder that is one of its own
// ancestors (a link leading back up the tree) or the target folder itself, so every run ends.
class BackupWalk
{
public:
    // cancelled is read at every step; the copy pass sets it after a failure that ends the run.
    BackupWalk(std::atomic<bool> &cancelled, std::function<void()> folderCounted,
               std::function<void()> fileVisited);

    // 0 when path names a folder that can be read (links followed), else the system's error number.
    static int sourceError(const QByteArray &path);

    // Both passes take both roots: a target folder inside the source tree is not walked.
    int count(const QByteArray &sourceRoot, const QByteArray &targetRoot);
    void copy(const QByteArray &sourceRoot, const QByteArray &targetRoot);

    // What ended the copy pass early, if anything did.
    const BackupFailure &failure() const { return failed; }

    // The name of the previous-version file of a backup copy.
    static std::string previousVersionName(const std::string &name);

private:
    using FolderId = std::pair<dev_t, ino_t>;

    int countFolder(int folderFd);
    void copyFolder(int sourceFd, int targetFd, bool targetRefused);
    void copyFile(int sourceFd, int targetFd, const std::string &name, const StatPrefetch::Entry &stat);
    void copyNew(int sourceFd, int targetFd, const std::string &name);
    void replace(int sourceFd, int targetFd, const std::string &name, const struct stat &old);
    bool enterRoot(const QByteArray &sourceRoot, const QByteArray &targetRoot, int *rootFd);
    struct Subfolder
    {
        bool walk = false; // false for a folder gone since listed, a loop or the target folder
        int fd = -1;       // -1 for an unreadable folder, which is walked as an empty one
        FolderId id{0, 0};
    };
    Subfolder openSubfolder(int parentFd, const std::string &name);
    int openTargetFolder(int parentFd, const std::string &name, bool *refused);
    void noteNotCopied(const std::string &name, int error);
    void stopWith(BackupFailure::Kind kind, const std::string &name, int error);
    QString targetPath(const std::string &name) const;
    bool stopped() const { return cancelled.load(std::memory_order_relaxed); }

    std::atomic<bool> &cancelled;
    std::function<void()> folderCounted;
    std::function<void()> fileVisited;
    std::vector<FolderId> ancestors;
    FolderId targetId{0, 0};
    bool targetExists = false;
    QByteArray targetRootPath;
    std::vector<std::string> pathParts; // the folder walked, relative to the roots
    BackupFailure failed;
    qint64 granularityMs = 1; // the target's time step, see TimeGranularity
    int notCopied = 0;        // files the target refused, reported when the pass ends
    BackupFailure firstNotCopied;
    StatPrefetch prefetch{StatPrefetch::defaultHelperCount()};
    std::vector<StatPrefetch::Entry> stats;
};

#endif

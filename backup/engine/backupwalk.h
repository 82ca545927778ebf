#ifndef LUMOMATH_BACKUPWALK_H
#define LUMOMATH_BACKUPWALK_H

#include "backup/engine/backupfailure.h"
#include "backup/engine/backupfilesystem.h"

#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <unordered_set>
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
// Folders and links: each folder (by its identity, however it is reached) is walked at most once
// per pass. A folder of the source tree itself is walked at its own place; a link to it is left
// out. A folder outside the tree is walked through the first link that reaches it. The target
// folder is never walked. So every run ends, whatever links the source holds. The counting pass
// learns which folders belong to the tree itself (it walks every link after the rest); the copy
// pass, which walks in name order, relies on that.
//
// Inside the target the walk never follows a link. A folder that cannot be walked, an entry the
// target refuses and a previous version whose name is taken or cannot be stored are counted and
// reported when the pass ends (FilesNotCopied); a full or failing target ends the run.
//
// The walk is a loop over a stack of folder levels, not a recursion: it keeps folder handles open
// for the deepest few levels only and reopens a shallower one when it comes back to it, so neither
// the descriptors nor the stack it needs grow with the depth of the tree.
class BackupWalk
{
public:
    // cancelled is read at every step; the copy pass sets it after a failure that ends the run.
    BackupWalk(BackupFileSystem &fileSystem, std::atomic<bool> &cancelled,
               std::function<void()> folderCounted, std::function<void()> fileVisited);

    // Both passes take both roots: a target folder inside the source tree is not walked. copy()
    // uses what the count() before it learned about the tree.
    int count(const QString &sourceRoot, const QString &targetRoot);
    void copy(const QString &sourceRoot, const QString &targetRoot);

    // What ended the copy pass early, or what it could not copy.
    const BackupFailure &failure() const { return failed; }

    // The name of the previous-version file of a backup copy.
    static std::string previousVersionName(const std::string &name);

private:
    using Folder = BackupFileSystem::Folder;
    using FolderPtr = BackupFileSystem::FolderPtr;

    // One folder of the walk, in the source and (copy pass) in the target.
    struct Level
    {
        std::string name; // in the level above; empty for the root
        std::string id;   // the source folder's identity
        FolderPtr source; // null while released, or when the folder cannot be walked
        bool readable = true;
        FolderListing listing;
        size_t nextFolder = 0;
        FolderPtr target;     // null while released or when there is no target folder
        std::string targetId; // taken when the target handle is released
        bool hasTarget = false;
        bool targetRefused = false; // every file below counts as not copied
    };
    enum class Pass
    {
        Counting,
        CountingLinks, // the links the counting pass put off
        Copying
    };

    bool begin(const QString &sourceRoot, const QString &targetRoot, Pass pass);
    void walk();
    void enterNext();
    bool admits(const std::string &id, bool throughLink) const;
    void push(Level &&level);
    void pop();
    struct Side;
    static const Side sourceSide;
    static const Side targetSide;
    FolderPtr reopen(Level &level, Level *child, const Side &side, int *error);
    void reopenSource(Level &level, Level *child);
    void reopenTarget(Level &level, Level *child);
    size_t indexOf(const Level &level) const { return size_t(&level - levels.data()); }
    void enterLevel(Level &level);
    void walkDeferred(const std::vector<std::string> &path);

    void copyFiles(Level &level);
    void copyFile(Level &level, const std::string &name, const BackupFileSystem::FileStat &stat);
    void copyNew(Folder &source, Folder &target, const std::string &name);
    void replace(Level &level, const std::string &name, qint64 oldNs);
    FolderPtr openTargetFolder(Level &parent, const std::string &name, bool *refused);
    void noteNotCopied(const QString &path, int error);
    void noteNotCopied(const std::string &name, int error) { noteNotCopied(targetPath(name), error); }
    static bool errorIs(int error, std::errc condition);
    void stopWith(BackupFailure::Kind kind, const std::string &name, int error);
    QString targetPath(const std::string &name) const;
    QString sourcePath(const std::string &name) const;
    QString pathBelow(const QString &root, const std::string &name) const;
    bool stopped() const { return cancelled.load(std::memory_order_relaxed); }

    BackupFileSystem &fs;
    std::atomic<bool> &cancelled;
    std::function<void()> folderCounted;
    std::function<void()> fileVisited;
    Pass pass = Pass::Counting;
    std::vector<Level> levels;
    std::unordered_set<std::string> walked;              // folders walked by this pass
    std::unordered_set<std::string> treeFolders;         // the tree's own folders, reached without a link
    std::vector<std::vector<std::string>> deferredLinks; // counting pass: paths from the root
    int counted = 0;
    std::string targetId; // empty while the target folder does not exist
    QString sourceRootPath;
    QString targetRootPath;
    BackupFailure failed;
    qint64 timeStepMs = 1; // the target's, see TimeGranularity
    int notCopied = 0;     // entries the target refused, reported when the pass ends
    BackupFailure firstNotCopied;
    std::vector<BackupFileSystem::FileStat> stats;
};

#endif

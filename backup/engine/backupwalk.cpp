#include "backupwalk.h"

#include <QDir>

#include <algorithm>

namespace {

// Files whose metadata is read ahead at a time: short enough that what a decision rests on is
// fresh even while large files are being copied.
constexpr size_t kStatBatch = 64;

qint64 msecs(qint64 ns)
{
    return ns >= 0 ? ns / 1000000 : -((-ns + 999999) / 1000000);
}

bool isMissing(int error)
{
    return BackupFileSystem::errorIs(error, std::errc::no_such_file_or_directory) ||
           BackupFileSystem::errorIs(error, std::errc::not_a_directory);
}

} // namespace

BackupWalk::BackupWalk(BackupFileSystem &fileSystem, std::atomic<bool> &cancelled,
                       std::function<void()> folderCounted, std::function<void()> fileVisited)
    : fs(fileSystem), cancelled(cancelled), folderCounted(std::move(folderCounted)),
      fileVisited(std::move(fileVisited))
{}

std::string BackupWalk::previousVersionName(const std::string &name)
{
    const size_t dot = name.rfind('.');
    return name + "-v1.0." + (dot == std::string::npos ? std::string() : name.substr(dot + 1));
}

BackupWalk::FolderPtr BackupWalk::enterRoot(const QString &sourceRoot, const QString &targetRoot)
{
    ancestors.clear();
    pathParts.clear();
    targetRootPath = targetRoot;
    targetId = fs.pathId(targetRoot);
    int error = 0;
    FolderPtr root = fs.openRoot(sourceRoot, &error);
    if (root)
        ancestors.push_back(fs.folderId(*root));
    return root;
}

BackupWalk::Subfolder BackupWalk::openSubfolder(Folder &parent, const std::string &name)
{
    Subfolder sub;
    int error = 0;
    sub.folder = fs.openFolder(parent, name, &error);
    if (!sub.folder) {
        sub.walk = !isMissing(error);
        return sub;
    }
    sub.id = fs.folderId(*sub.folder);
    const bool loops =
        !sub.id.empty() && std::find(ancestors.begin(), ancestors.end(), sub.id) != ancestors.end();
    if (loops || (!targetId.empty() && sub.id == targetId)) {
        sub.folder.reset();
        return sub;
    }
    sub.walk = true;
    return sub;
}

int BackupWalk::count(const QString &sourceRoot, const QString &targetRoot)
{
    if (stopped())
        return 0;
    FolderPtr root = enterRoot(sourceRoot, targetRoot);
    if (!root)
        return 0;
    return countFolder(root.get());
}

int BackupWalk::countFolder(Folder *folder)
{
    if (stopped())
        return 0;
    folderCounted();
    FolderListing listing;
    if (folder)
        fs.list(*folder, FolderListing::AsStored, listing);
    int n = int(listing.files().size());
    for (const std::string &name : listing.folders()) {
        if (stopped())
            break;
        const Subfolder sub = openSubfolder(*folder, name);
        if (!sub.walk)
            continue;
        ancestors.push_back(sub.id);
        n += countFolder(sub.folder.get());
        ancestors.pop_back();
    }
    return n;
}

void BackupWalk::copy(const QString &sourceRoot, const QString &targetRoot)
{
    if (stopped())
        return;
    FolderPtr root = enterRoot(sourceRoot, targetRoot);
    if (!root)
        return;
    QDir().mkpath(targetRoot);
    int error = 0;
    FolderPtr target = fs.openRoot(targetRoot, &error);
    if (!target) {
        failed = {BackupFailure::TargetUnavailable, targetRoot, error};
        cancelled.store(true, std::memory_order_relaxed);
        return;
    }
    targetId = fs.folderId(*target);
    timeStepMs = fs.timeStepMs(*target);
    notCopied = 0;
    firstNotCopied = BackupFailure();
    copyFolder(root.get(), target.get(), false);
    if (notCopied > 0 && !failed.isFailure()) {
        failed = firstNotCopied;
        failed.files = notCopied;
    }
}

// source is null for a folder that cannot be read, target for one that could not be made;
// targetRefused: the target folder was refused for a reason other than an entry in its way, and
// every file below then counts as not copied.
void BackupWalk::copyFolder(Folder *source, Folder *target, bool targetRefused)
{
    FolderListing listing;
    if (source)
        fs.list(*source, FolderListing::ByName, listing);
    const std::vector<std::string> &files = listing.files();
    for (size_t first = 0; first < files.size(); first += kStatBatch) {
        const size_t n = std::min(kStatBatch, files.size() - first);
        if (target)
            fs.readStats(*source, *target, files, first, n, stats);
        else
            stats.assign(n, BackupFileSystem::FileStat()); // no target folder: visited, never read
        for (size_t i = 0; i < n; ++i) {
            if (stopped())
                return;
            copyFile(*source, target, files[first + i], stats[i]);
            if (targetRefused)
                ++notCopied;
        }
    }
    for (const std::string &name : listing.folders()) {
        if (stopped())
            return;
        Subfolder sub = openSubfolder(*source, name);
        if (!sub.walk)
            continue;
        bool childRefused = targetRefused;
        FolderPtr childTarget = target ? openTargetFolder(*target, name, &childRefused) : nullptr;
        if (stopped())
            return;
        ancestors.push_back(sub.id);
        pathParts.push_back(name);
        copyFolder(sub.folder.get(), childTarget.get(), childRefused);
        pathParts.pop_back();
        ancestors.pop_back();
    }
}

// Opens the target folder of a source folder, creating it when missing. Null when that fails; the
// files below then cannot be copied. An entry in the way is the user's and is left alone quietly; a
// full or failing volume ends the run; any other refusal (a name the file system cannot store, no
// permission) sets *refused, so that the files below are reported as not copied.
BackupWalk::FolderPtr BackupWalk::openTargetFolder(Folder &parent, const std::string &name, bool *refused)
{
    int error = 0;
    FolderPtr folder = fs.openFolder(parent, name, &error);
    if (folder || !errorIs(error, std::errc::no_such_file_or_directory))
        return folder;
    error = fs.makeFolder(parent, name);
    if (error != 0) {
        if (BackupFileSystem::isStorageError(error))
            stopWith(BackupFailure::TargetWriteFailed, name, error);
        else
            noteNotCopied(name, error);
        *refused = true;
        return nullptr;
    }
    return fs.openFolder(parent, name, &error);
}

bool BackupWalk::errorIs(int error, std::errc condition)
{
    return BackupFileSystem::errorIs(error, condition);
}

// Counts an entry the target refused and remembers the first, for the report.
void BackupWalk::noteNotCopied(const std::string &name, int error)
{
    if (notCopied++ == 0)
        firstNotCopied = {BackupFailure::FilesNotCopied, targetPath(name), error};
}

void BackupWalk::copyFile(Folder &source, Folder *target, const std::string &name,
                          const BackupFileSystem::FileStat &stat)
{
    fileVisited();
    if (!target)
        return;
    if (stat.targetError != 0) {
        if (errorIs(stat.targetError, std::errc::no_such_file_or_directory))
            copyNew(source, *target, name);
        return;
    }
    // Older by at least the target's time step: a copy whose time the file system rounded down
    // (FAT keeps 2 s steps) is as new as its source.
    if (stat.sourceError == 0 && msecs(stat.sourceNs) - msecs(stat.targetNs) >= timeStepMs)
        replace(source, *target, name, stat.targetNs);
}

// A copy of a new file that fails is left for the next run and the run goes on. A full or failing
// volume ends the run (every further copy would fail too); any other refusal of the target is
// reported when the run ends, so that a run never passes for a success when a copy was not made.
// A source that cannot be read, or a name taken meanwhile, is no failure of the backup.
void BackupWalk::copyNew(Folder &source, Folder &target, const std::string &name)
{
    const std::unique_ptr<StagedCopy> staged = fs.stage(source, target, name);
    const StagedCopy::Result result = staged->write(cancelled);
    if (result == StagedCopy::Result::SourceFailed || result == StagedCopy::Result::Cancelled)
        return;
    if (result == StagedCopy::Result::Done && staged->publish())
        return;
    if (BackupFileSystem::isStorageError(staged->error()))
        stopWith(BackupFailure::TargetWriteFailed, name, staged->error());
    else if (!errorIs(staged->error(), std::errc::file_exists))
        noteNotCopied(name, staged->error());
}

// The new content is staged first, so a failure before the rename leaves the backup copy and its
// previous version as they were; a kill between rename and publish leaves the previous-version
// file and no copy, which the next run fills. A publish that fails puts the old copy back.
void BackupWalk::replace(Folder &source, Folder &target, const std::string &name, qint64 oldNs)
{
    const std::unique_ptr<StagedCopy> staged = fs.stage(source, target, name);
    switch (staged->write(cancelled)) {
    case StagedCopy::Result::Done:
        break;
    case StagedCopy::Result::SourceFailed: // unreadable source: keep the backup copy as it is
    case StagedCopy::Result::Cancelled:
        return;
    case StagedCopy::Result::TargetFailed:
        stopWith(BackupFailure::TargetWriteFailed, name, staged->error());
        return;
    }
    const std::string previous = previousVersionName(name);
    const int renamed = fs.rename(target, name, previous);
    if (renamed != 0 && !errorIs(renamed, std::errc::no_such_file_or_directory)) {
        stopWith(BackupFailure::TargetWriteFailed, name, renamed);
        return;
    }
    // Where a rename stamps the file with the current time (fusefat), the previous version keeps its own.
    fs.restoreTime(target, previous, oldNs);
    if (!staged->publish()) {
        const int error = staged->error();
        fs.rename(target, previous, name);
        stopWith(BackupFailure::TargetWriteFailed, name, error);
    }
}

void BackupWalk::stopWith(BackupFailure::Kind kind, const std::string &name, int error)
{
    failed = {kind, targetPath(name), error};
    cancelled.store(true, std::memory_order_relaxed);
}

QString BackupWalk::targetPath(const std::string &name) const
{
    QString path = targetRootPath;
    for (const std::string &part : pathParts)
        path += QLatin1Char('/') + BackupFileSystem::decodeName(part);
    path += QLatin1Char('/') + BackupFileSystem::decodeName(name);
    return QDir::cleanPath(path);
}

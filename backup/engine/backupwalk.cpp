#include "backup/engine/backupwalk.h"

#include <QDir>

#include <algorithm>

namespace {

// Files whose metadata is read ahead at a time: short enough that what a decision rests on is
// fresh even while large files are being copied.
constexpr size_t kStatBatch = 64;

// Folder levels below the root whose handles stay open, per tree: deep enough that most trees
// never reopen a folder, few enough that both trees together stay far below the common limit of
// 1,024 descriptors per process.
constexpr size_t kOpenLevels = 16;

qint64 msecs(qint64 ns)
{
    return ns >= 0 ? ns / 1000000 : -((-ns + 999999) / 1000000);
}

// The engine itself ran out of something (descriptors, memory): no property of the file.
bool isOutOfResources(int error)
{
    return BackupFileSystem::errorIs(error, std::errc::too_many_files_open) ||
           BackupFileSystem::errorIs(error, std::errc::too_many_files_open_in_system) ||
           BackupFileSystem::errorIs(error, std::errc::not_enough_memory);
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

bool BackupWalk::begin(const QString &sourceRoot, const QString &targetRoot, Pass newPass)
{
    pass = newPass;
    levels.clear();
    walked.clear();
    sourceRootPath = sourceRoot;
    targetRootPath = targetRoot;
    targetId = fs.pathId(targetRoot);
    int error = 0;
    FolderPtr root = fs.openRoot(sourceRoot, &error);
    if (!root)
        return false;
    Level level;
    level.id = fs.folderId(*root);
    level.source = std::move(root);
    walked.insert(level.id);
    levels.push_back(std::move(level));
    return true;
}

int BackupWalk::count(const QString &sourceRoot, const QString &targetRoot)
{
    counted = 0;
    treeFolders.clear();
    deferredLinks.clear();
    if (stopped() || !begin(sourceRoot, targetRoot, Pass::Counting))
        return 0;
    enterLevel(levels.front());
    walk();
    // Every folder walked so far was reached without a link: the tree's own folders.
    treeFolders = walked;
    pass = Pass::CountingLinks;
    for (size_t i = 0; i < deferredLinks.size() && !stopped(); ++i) {
        const std::vector<std::string> path = deferredLinks[i]; // the list grows meanwhile
        walkDeferred(path);
    }
    return counted;
}

// Opens the folders on a link's path from the root again and walks what the link leads to.
void BackupWalk::walkDeferred(const std::vector<std::string> &path)
{
    levels.clear();
    int error = 0;
    FolderPtr root = fs.openRoot(sourceRootPath, &error);
    if (!root)
        return;
    Level rootLevel;
    rootLevel.id = fs.folderId(*root);
    rootLevel.source = std::move(root);
    push(std::move(rootLevel));
    for (size_t i = 0; i < path.size(); ++i) {
        Level level;
        level.name = path[i];
        level.source = fs.openFolder(*levels.back().source, path[i], &error);
        const bool last = i + 1 == path.size();
        if (!level.source) {
            if (!last || isMissing(error))
                return;
            level.readable = false;
        } else {
            level.id = fs.folderId(*level.source);
            if (last) {
                if (!admits(level.id, true))
                    return;
                walked.insert(level.id);
            }
        }
        push(std::move(level));
    }
    enterLevel(levels.back());
    walk();
}

void BackupWalk::copy(const QString &sourceRoot, const QString &targetRoot)
{
    if (stopped())
        return;
    notCopied = 0;
    firstNotCopied = BackupFailure();
    if (!begin(sourceRoot, targetRoot, Pass::Copying))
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
    levels.front().target = std::move(target);
    levels.front().hasTarget = true;
    enterLevel(levels.front());
    walk();
    if (notCopied > 0 && !failed.isFailure()) {
        failed = firstNotCopied;
        failed.files = notCopied;
    }
}

void BackupWalk::walk()
{
    while (!levels.empty() && !stopped()) {
        const Level &top = levels.back();
        if (top.nextFolder < top.listing.folders().size())
            enterNext();
        else
            pop();
    }
}

// Whether a folder reached now is walked: not twice in a pass, never the target folder, and a
// folder of the tree itself only at its own place.
bool BackupWalk::admits(const std::string &id, bool throughLink) const
{
    if (id.empty())
        return !throughLink; // unknown identity: a link to it might lead back up
    if (id == targetId || walked.count(id) != 0)
        return false;
    return !(throughLink && pass == Pass::Copying && treeFolders.count(id) != 0);
}

// Opens the next subfolder of the deepest level and walks into it.
void BackupWalk::enterNext()
{
    Level &parent = levels.back();
    const std::string name = parent.listing.folders()[parent.nextFolder++];
    const bool throughLink = parent.listing.isLinkedFolder(name);
    if (throughLink && pass == Pass::Counting) {
        std::vector<std::string> path;
        for (size_t i = 1; i < levels.size(); ++i)
            path.push_back(levels[i].name);
        path.push_back(name);
        deferredLinks.push_back(std::move(path));
        return;
    }
    Level child;
    child.name = name;
    int error = 0;
    child.source = fs.openFolder(*parent.source, name, &error);
    if (!child.source) {
        if (isMissing(error))
            return; // gone since listed
        child.readable = false;
        if (pass == Pass::Copying)
            noteNotCopied(sourcePath(name), error);
    } else {
        child.id = fs.folderId(*child.source);
        if (!admits(child.id, throughLink))
            return;
        walked.insert(child.id);
    }
    child.targetRefused = parent.targetRefused;
    if (pass == Pass::Copying && parent.hasTarget) {
        child.target = openTargetFolder(parent, name, &child.targetRefused);
        child.hasTarget = child.target != nullptr;
        if (stopped())
            return;
    }
    push(std::move(child));
    enterLevel(levels.back());
}

// Adds a level; the handles of the level kOpenLevels above it are closed until the walk is back.
void BackupWalk::push(Level &&level)
{
    levels.push_back(std::move(level));
    if (levels.size() <= kOpenLevels + 1)
        return;
    Level &released = levels[levels.size() - 1 - kOpenLevels];
    released.source.reset();
    if (released.target) {
        released.targetId = fs.folderId(*released.target);
        released.target.reset();
    }
}

// Leaves the deepest level. The level it returns to gets its handles back at once, through the
// ".." of the one it leaves, so that returning from any depth takes one step per level.
void BackupWalk::pop()
{
    Level child = std::move(levels.back());
    levels.pop_back();
    if (levels.empty())
        return;
    Level &level = levels.back();
    if (level.readable && !level.source)
        reopenSource(level, &child);
    if (level.hasTarget && !level.target)
        reopenTarget(level, &child);
}

// The source and the target side of a level: its handle, its folder's identity and how it opens.
struct BackupWalk::Side
{
    FolderPtr Level::*handle;
    std::string Level::*id;
    FolderPtr (BackupFileSystem::*open)(Folder &parent, const std::string &name, int *error);
};

const BackupWalk::Side BackupWalk::sourceSide{&Level::source, &Level::id, &BackupFileSystem::openFolder};
const BackupWalk::Side BackupWalk::targetSide{&Level::target, &Level::targetId,
                                              &BackupFileSystem::openTargetFolder};

// Opens a released level again: through its child's parent handle, else name by name from the nearest
// level still open, each folder checked to be the one walked before (a link may have been swapped in).
BackupWalk::FolderPtr BackupWalk::reopen(Level &level, Level *child, const Side &side, int *error)
{
    FolderPtr folder;
    if (child && child->*side.handle) {
        folder = fs.openParent(*(child->*side.handle), error);
        if (folder && fs.folderId(*folder) != level.*side.id)
            folder.reset(); // the child was reached through a link
    }
    if (folder)
        return folder;
    const size_t index = indexOf(level);
    size_t from = index;
    while (from > 0 && !(levels[from].*side.handle))
        --from;
    for (size_t k = from + 1; k <= index; ++k) {
        Folder &parent = k == from + 1 ? *(levels[from].*side.handle) : *folder;
        FolderPtr next = (fs.*side.open)(parent, levels[k].name, error);
        if (next && fs.folderId(*next) != levels[k].*side.id) {
            next.reset();
            *error = BackupFileSystem::errorFor(std::errc::no_such_file_or_directory);
        }
        folder = std::move(next);
        if (!folder)
            break;
    }
    return folder;
}

void BackupWalk::reopenSource(Level &level, Level *child)
{
    int error = 0;
    level.source = reopen(level, child, sourceSide, &error);
    if (level.source)
        return;
    // Replaced or gone meanwhile: what is left of it cannot be walked.
    level.readable = false;
    if (pass == Pass::Copying && level.nextFolder < level.listing.folders().size())
        noteNotCopied(pathBelow(sourceRootPath, std::string()), error);
    level.listing.clear();
    level.nextFolder = 0;
}

void BackupWalk::reopenTarget(Level &level, Level *child)
{
    int error = 0;
    level.target = reopen(level, child, targetSide, &error);
    if (level.target)
        return;
    level.hasTarget = false;
    level.targetRefused = true;
    if (level.nextFolder < level.listing.folders().size())
        noteNotCopied(pathBelow(targetRootPath, std::string()), error);
}

// Lists the deepest level: counts its files, or copies them.
void BackupWalk::enterLevel(Level &level)
{
    if (pass != Pass::Copying)
        folderCounted();
    const FolderListing::Order order =
        pass == Pass::Copying ? FolderListing::ByName : FolderListing::AsStored;
    if (level.readable && !fs.list(*level.source, order, level.listing)) {
        if (pass == Pass::Copying)
            noteNotCopied(pathBelow(sourceRootPath, std::string()), level.listing.error());
        level.readable = false;
        level.listing.clear();
    }
    if (pass == Pass::Copying) {
        for (const auto &entry : level.listing.unreadable())
            noteNotCopied(sourcePath(entry.first), entry.second);
        copyFiles(level);
    } else
        counted += int(level.listing.files().size());
}

void BackupWalk::copyFiles(Level &level)
{
    const std::vector<std::string> &files = level.listing.files();
    for (size_t first = 0; first < files.size(); first += kStatBatch) {
        const size_t n = std::min(kStatBatch, files.size() - first);
        if (level.target)
            fs.readStats(*level.source, *level.target, files, first, n, stats);
        else
            stats.assign(n, BackupFileSystem::FileStat()); // no target folder: visited, never read
        for (size_t i = 0; i < n; ++i) {
            if (stopped())
                return;
            copyFile(level, files[first + i], stats[i]);
            if (level.targetRefused)
                ++notCopied;
        }
    }
}

// Opens the target folder of a source folder, creating it when missing. Null when that fails; the
// files below then cannot be copied. A file in the way is the user's and is left alone quietly; a
// full or failing volume ends the run; any other refusal (a link, which the walk never follows, a
// name the file system cannot store, no permission) sets *refused, so that the files below are
// reported as not copied.
BackupWalk::FolderPtr BackupWalk::openTargetFolder(Level &parent, const std::string &name, bool *refused)
{
    int error = 0;
    FolderPtr folder = fs.openTargetFolder(*parent.target, name, &error);
    if (folder || errorIs(error, std::errc::not_a_directory))
        return folder;
    if (errorIs(error, std::errc::no_such_file_or_directory)) {
        error = fs.makeFolder(*parent.target, name);
        if (error == 0)
            folder = fs.openTargetFolder(*parent.target, name, &error);
        if (folder)
            return folder;
    }
    if (BackupFileSystem::isStorageError(error))
        stopWith(BackupFailure::TargetWriteFailed, name, error);
    else
        noteNotCopied(name, error);
    *refused = true;
    return nullptr;
}

bool BackupWalk::errorIs(int error, std::errc condition)
{
    return BackupFileSystem::errorIs(error, condition);
}

// Counts an entry that could not be walked or copied and remembers the first, for the report.
void BackupWalk::noteNotCopied(const QString &path, int error)
{
    if (notCopied++ == 0)
        firstNotCopied = {BackupFailure::FilesNotCopied, path, error};
}

void BackupWalk::copyFile(Level &level, const std::string &name, const BackupFileSystem::FileStat &stat)
{
    fileVisited();
    if (!level.target)
        return;
    if (stat.targetError != 0) {
        if (errorIs(stat.targetError, std::errc::no_such_file_or_directory))
            copyNew(*level.source, *level.target, name);
        else
            noteNotCopied(name, stat.targetError); // a link or folder in its place, a name refused
        return;
    }
    // Older by at least the target's time step: a copy whose time the file system rounded down
    // (FAT keeps 2 s steps) is as new as its source.
    if (stat.sourceError == 0 && msecs(stat.sourceNs) - msecs(stat.targetNs) >= timeStepMs)
        replace(level, name, stat.targetNs);
}

// A copy of a new file that fails is left for the next run and the run goes on. A full or failing
// volume ends the run (every further copy would fail too); any other refusal of the target is
// reported when the run ends, so that a run never passes for a success when a copy was not made.
// A source that cannot be read (unless for want of descriptors or memory), or a name taken
// meanwhile, is no failure of the backup.
void BackupWalk::copyNew(Folder &source, Folder &target, const std::string &name)
{
    const std::unique_ptr<StagedCopy> staged = fs.stage(source, target, name);
    const StagedCopy::Result result = staged->write(cancelled);
    if (result == StagedCopy::Result::SourceFailed && isOutOfResources(staged->error()))
        noteNotCopied(name, staged->error());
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
// file and no copy, which the next run fills. A publish that fails puts the old copy back. A full
// or failing volume ends the run; any other failure leaves this file as it was, counted as not
// copied, and the run goes on.
void BackupWalk::replace(Level &level, const std::string &name, qint64 oldNs)
{
    // The previous version never takes the place of a file or folder the source holds.
    const std::string previous = previousVersionName(name);
    if (level.listing.contains(previous)) {
        noteNotCopied(previous, BackupFileSystem::errorFor(std::errc::file_exists));
        return;
    }
    Folder &target = *level.target;
    const std::unique_ptr<StagedCopy> staged = fs.stage(*level.source, target, name);
    switch (staged->write(cancelled)) {
    case StagedCopy::Result::Done:
        break;
    case StagedCopy::Result::SourceFailed: // unreadable source: keep the backup copy as it is
        if (isOutOfResources(staged->error()))
            noteNotCopied(name, staged->error());
        return;
    case StagedCopy::Result::Cancelled:
        return;
    case StagedCopy::Result::TargetFailed:
        if (BackupFileSystem::isStorageError(staged->error()))
            stopWith(BackupFailure::TargetWriteFailed, name, staged->error());
        else
            noteNotCopied(name, staged->error());
        return;
    }
    const int renamed = fs.rename(target, name, previous);
    if (renamed != 0 && !errorIs(renamed, std::errc::no_such_file_or_directory)) {
        // A previous-version name too long for the target, a folder in its place, ...
        if (BackupFileSystem::isStorageError(renamed))
            stopWith(BackupFailure::TargetWriteFailed, previous, renamed);
        else
            noteNotCopied(previous, renamed);
        return;
    }
    // Where a rename stamps the file with the current time (fusefat), the previous version keeps its own.
    fs.restoreTime(target, previous, oldNs);
    if (!staged->publish()) {
        const int error = staged->error();
        if (renamed == 0)
            fs.rename(target, previous, name);
        if (BackupFileSystem::isStorageError(error))
            stopWith(BackupFailure::TargetWriteFailed, name, error);
        else
            noteNotCopied(name, error);
    }
}

void BackupWalk::stopWith(BackupFailure::Kind kind, const std::string &name, int error)
{
    failed = {kind, targetPath(name), error};
    cancelled.store(true, std::memory_order_relaxed);
}

// The path of an entry of the deepest level (of the level itself for an empty name).
QString BackupWalk::pathBelow(const QString &root, const std::string &name) const
{
    QString path = root;
    for (size_t i = 1; i < levels.size(); ++i)
        path += QLatin1Char('/') + BackupFileSystem::decodeName(levels[i].name);
    if (!name.empty())
        path += QLatin1Char('/') + BackupFileSystem::decodeName(name);
    return QDir::cleanPath(path);
}

QString BackupWalk::targetPath(const std::string &name) const
{
    return pathBelow(targetRootPath, name);
}

QString BackupWalk::sourcePath(const std::string &name) const
{
    return pathBelow(sourceRootPath, name);
}

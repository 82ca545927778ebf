#include "backupwalk.h"

#include "folderlisting.h"
#include "stagedcopy.h"
#include "timegranularity.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Files whose metadata is read ahead at a time: short enough that what a decision rests on is
// fresh even while large files are being copied.
constexpr size_t kStatBatch = 64;

qint64 msecs(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Failures of the target volume itself; any file written next would fail the same way.
bool isStorageError(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS || err == EIO;
}

// Opens a source file for reading; -1 when it cannot be read or is no regular file. O_NONBLOCK
// keeps a link that now points at a pipe from blocking the run.
int openSource(int folderFd, const std::string &name, struct stat *st)
{
    const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

class FdGuard
{
public:
    explicit FdGuard(int fd) : fd(fd) {}
    ~FdGuard()
    {
        if (fd >= 0)
            close(fd);
    }
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;

private:
    int fd;
};

} // namespace

BackupWalk::BackupWalk(std::atomic<bool> &cancelled, std::function<void()> folderCounted,
                       std::function<void()> fileVisited)
    : cancelled(cancelled), folderCounted(std::move(folderCounted)), fileVisited(std::move(fileVisited))
{}

int BackupWalk::sourceError(const QByteArray &path)
{
    if (path.isEmpty())
        return ENOENT;
    const int fd = open(path.constData(), kFolderFlags);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

std::string BackupWalk::previousVersionName(const std::string &name)
{
    const size_t dot = name.rfind('.');
    return name + "-v1.0." + (dot == std::string::npos ? std::string() : name.substr(dot + 1));
}

bool BackupWalk::enterRoot(const QByteArray &sourceRoot, const QByteArray &targetRoot, int *rootFd)
{
    ancestors.clear();
    pathParts.clear();
    targetRootPath = targetRoot;
    struct stat st;
    targetExists = stat(targetRoot.constData(), &st) == 0;
    if (targetExists)
        targetId = {st.st_dev, st.st_ino};
    *rootFd = open(sourceRoot.constData(), kFolderFlags);
    if (*rootFd < 0)
        return false;
    if (fstat(*rootFd, &st) == 0)
        ancestors.push_back({st.st_dev, st.st_ino});
    return true;
}

BackupWalk::Subfolder BackupWalk::openSubfolder(int parentFd, const std::string &name)
{
    Subfolder sub;
    sub.fd = openat(parentFd, name.c_str(), kFolderFlags);
    if (sub.fd < 0) {
        sub.walk = errno != ENOENT && errno != ENOTDIR;
        return sub;
    }
    struct stat st;
    if (fstat(sub.fd, &st) == 0)
        sub.id = {st.st_dev, st.st_ino};
    const bool loops = std::find(ancestors.begin(), ancestors.end(), sub.id) != ancestors.end();
    if (loops || (targetExists && sub.id == targetId)) {
        close(sub.fd);
        sub.fd = -1;
        return sub;
    }
    sub.walk = true;
    return sub;
}

int BackupWalk::count(const QByteArray &sourceRoot, const QByteArray &targetRoot)
{
    if (stopped())
        return 0;
    int rootFd;
    if (!enterRoot(sourceRoot, targetRoot, &rootFd))
        return 0;
    FdGuard guard(rootFd);
    return countFolder(rootFd);
}

int BackupWalk::countFolder(int folderFd)
{
    if (stopped())
        return 0;
    folderCounted();
    FolderListing listing;
    if (folderFd >= 0)
        listing.read(folderFd, FolderListing::AsStored);
    int n = int(listing.files().size());
    for (const std::string &name : listing.folders()) {
        if (stopped())
            break;
        const Subfolder sub = openSubfolder(folderFd, name);
        if (!sub.walk)
            continue;
        FdGuard guard(sub.fd);
        ancestors.push_back(sub.id);
        n += countFolder(sub.fd);
        ancestors.pop_back();
    }
    return n;
}

void BackupWalk::copy(const QByteArray &sourceRoot, const QByteArray &targetRoot)
{
    if (stopped())
        return;
    int rootFd;
    if (!enterRoot(sourceRoot, targetRoot, &rootFd))
        return;
    FdGuard sourceGuard(rootFd);
    QDir().mkpath(QFile::decodeName(targetRoot));
    const int targetFd = open(targetRoot.constData(), kFolderFlags);
    if (targetFd < 0) {
        failed = {BackupFailure::TargetUnavailable, QFile::decodeName(targetRoot), errno};
        cancelled.store(true, std::memory_order_relaxed);
        return;
    }
    FdGuard targetGuard(targetFd);
    struct stat st;
    if (fstat(targetFd, &st) == 0) {
        targetExists = true;
        targetId = {st.st_dev, st.st_ino};
    }
    granularityMs = TimeGranularity::ofFolder(targetFd);
    notCopied = 0;
    firstNotCopied = BackupFailure();
    copyFolder(rootFd, targetFd, false);
    if (notCopied > 0 && !failed.isFailure()) {
        failed = firstNotCopied;
        failed.files = notCopied;
    }
}

// targetRefused: the target folder could not be made for a reason other than an entry in its way;
// every file below then counts as not copied.
void BackupWalk::copyFolder(int sourceFd, int targetFd, bool targetRefused)
{
    FolderListing listing;
    if (sourceFd >= 0)
        listing.read(sourceFd);
    const std::vector<std::string> &files = listing.files();
    for (size_t first = 0; first < files.size(); first += kStatBatch) {
        const size_t n = std::min(kStatBatch, files.size() - first);
        if (targetFd >= 0)
            prefetch.read(sourceFd, targetFd, files, first, n, stats);
        else
            stats.assign(n, StatPrefetch::Entry()); // no target folder: visited, never read
        for (size_t i = 0; i < n; ++i) {
            if (stopped())
                return;
            copyFile(sourceFd, targetFd, files[first + i], stats[i]);
            if (targetRefused)
                ++notCopied;
        }
    }
    for (const std::string &name : listing.folders()) {
        if (stopped())
            return;
        const Subfolder sub = openSubfolder(sourceFd, name);
        if (!sub.walk)
            continue;
        FdGuard sourceGuard(sub.fd);
        bool childRefused = targetRefused;
        const int childTarget = targetFd >= 0 ? openTargetFolder(targetFd, name, &childRefused) : -1;
        FdGuard targetGuard(childTarget);
        if (stopped())
            return;
        ancestors.push_back(sub.id);
        pathParts.push_back(name);
        copyFolder(sub.fd, childTarget, childRefused);
        pathParts.pop_back();
        ancestors.pop_back();
    }
}

// Opens the target folder of a source folder, creating it when missing. -1 when that fails; the
// files below then cannot be copied. An entry in the way is the user's and is left alone quietly; a
// full or failing volume ends the run; any other refusal (a name the file system cannot store, no
// permission) sets *refused, so that the files below are reported as not copied.
int BackupWalk::openTargetFolder(int parentFd, const std::string &name, bool *refused)
{
    int fd = openat(parentFd, name.c_str(), kFolderFlags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    if (mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
        if (isStorageError(errno))
            stopWith(BackupFailure::TargetWriteFailed, name, errno);
        else
            noteNotCopied(name, errno);
        *refused = true;
        return -1;
    }
    return openat(parentFd, name.c_str(), kFolderFlags);
}

// Counts an entry the target refused and remembers the first, for the report.
void BackupWalk::noteNotCopied(const std::string &name, int error)
{
    if (notCopied++ == 0)
        firstNotCopied = {BackupFailure::FilesNotCopied, targetPath(name), error};
}

void BackupWalk::copyFile(int sourceFd, int targetFd, const std::string &name,
                          const StatPrefetch::Entry &stat)
{
    fileVisited();
    if (targetFd < 0)
        return;
    if (stat.targetError != 0) {
        if (stat.targetError == ENOENT)
            copyNew(sourceFd, targetFd, name);
        return;
    }
    // Older by at least the target's time step: a copy whose time the file system rounded down
    // (FAT keeps 2 s steps) is as new as its source.
    if (stat.sourceError == 0 && msecs(stat.source.st_mtim) - msecs(stat.target.st_mtim) >= granularityMs)
        replace(sourceFd, targetFd, name, stat.target);
}

// A copy of a new file that fails is left for the next run and the run goes on. A full or failing
// volume ends the run (every further copy would fail too); any other refusal of the target is
// reported when the run ends, so that a run never passes for a success when a copy was not made.
// A source that cannot be read, or a name taken meanwhile, is no failure of the backup.
void BackupWalk::copyNew(int sourceFd, int targetFd, const std::string &name)
{
    struct stat source;
    const int in = openSource(sourceFd, name, &source);
    if (in < 0)
        return;
    FdGuard guard(in);
    StagedCopy staged(targetFd, name);
    const StagedCopy::Result result = staged.write(in, source, cancelled);
    if (result == StagedCopy::Result::SourceFailed || result == StagedCopy::Result::Cancelled)
        return;
    if (result == StagedCopy::Result::Done && staged.publish())
        return;
    if (isStorageError(staged.error())) {
        stopWith(BackupFailure::TargetWriteFailed, name, staged.error());
    } else if (staged.error() != EEXIST) {
        noteNotCopied(name, staged.error());
    }
}

// The new content is staged first, so a failure before the rename leaves the backup copy and its
// previous version as they were; a kill between rename and publish leaves the previous-version
// file and no copy, which the next run fills. A publish that fails puts the old copy back.
void BackupWalk::replace(int sourceFd, int targetFd, const std::string &name, const struct stat &old)
{
    struct stat source;
    const int in = openSource(sourceFd, name, &source);
    if (in < 0)
        return; // unreadable source: keep the backup copy as it is
    FdGuard guard(in);
    StagedCopy staged(targetFd, name);
    switch (staged.write(in, source, cancelled)) {
    case StagedCopy::Result::Done:
        break;
    case StagedCopy::Result::SourceFailed:
    case StagedCopy::Result::Cancelled:
        return;
    case StagedCopy::Result::TargetFailed:
        stopWith(BackupFailure::TargetWriteFailed, name, staged.error());
        return;
    }
    const std::string previous = previousVersionName(name);
    if (renameat(targetFd, name.c_str(), targetFd, previous.c_str()) != 0 && errno != ENOENT) {
        stopWith(BackupFailure::TargetWriteFailed, name, errno);
        return;
    }
    // Where a rename stamps the file with the current time (fusefat), the previous version keeps its own.
    const struct timespec oldTimes[2] = {old.st_atim, old.st_mtim};
    utimensat(targetFd, previous.c_str(), oldTimes, AT_SYMLINK_NOFOLLOW);
    if (!staged.publish()) {
        const int error = staged.error();
        renameat(targetFd, previous.c_str(), targetFd, name.c_str());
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
    QByteArray path = targetRootPath;
    for (const std::string &part : pathParts)
        path += '/' + QByteArray::fromStdString(part);
    path += '/' + QByteArray::fromStdString(name);
    return QDir::cleanPath(QFile::decodeName(path));
}

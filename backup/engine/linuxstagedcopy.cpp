#include "backup/engine/linuxstagedcopy.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Large enough that copy_file_range runs at full speed, small enough for a prompt stop.
constexpr size_t kChunk = 16u << 20;
constexpr size_t kBufferSize = 1u << 20;

// Set once linking by descriptor needs the /proc path (no CAP_DAC_READ_SEARCH): a property of the
// process, not of the target.
std::atomic<bool> emptyPathLinkRefused{false};

bool isTargetFull(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS;
}

// What a file system without Unix modes (FAT, exFAT, some FUSE mounts) answers to chmod.
bool isModeUnsupported(int err)
{
    return err == ENOSYS || err == EPERM || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL;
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

std::string randomTempName()
{
    static thread_local std::minstd_rand generator{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, ".lumo-%08x.tmp", unsigned(generator()));
    return name;
}

} // namespace

LinuxStagedCopy::~LinuxStagedCopy()
{
    if (sourceFd >= 0)
        close(sourceFd);
    if (fd >= 0)
        close(fd);
    if (!published && !tempName.empty())
        unlinkat(folder, tempName.c_str(), 0);
}

bool LinuxStagedCopy::fail()
{
    lastError = errno;
    return false;
}

bool LinuxStagedCopy::create()
{
    if (!target.namedOnly && !target.unnamedFilesRefused) {
        fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail();
        target.unnamedFilesRefused = true;
    }
    // A hidden name derived from the final one: what a killed run leaves behind is reused and
    // renamed away by the next run that copies the same file.
    tempName = '.' + finalName + ".lumo-tmp";
    if (tempName.size() <= NAME_MAX) {
        fd = openat(folder, tempName.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            return true;
        if (isTargetFull(errno))
            return fail();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = randomTempName();
        fd = openat(folder, tempName.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    tempName.clear();
    return fail();
}

StagedCopy::Result LinuxStagedCopy::write(const std::atomic<bool> &cancelled)
{
    struct stat source;
    sourceFd = openSource(sourceFolder, finalName, &source);
    if (sourceFd < 0) {
        fail();
        return Result::SourceFailed;
    }
    if (!create())
        return Result::TargetFailed;
    const Result filled = fill(cancelled);
    if (filled != Result::Done)
        return filled;
    // A mode the file system cannot store is no reason to lose the copy; its times are.
    if (fchmod(fd, source.st_mode & 0777) != 0 && !isModeUnsupported(errno)) {
        fail();
        return Result::TargetFailed;
    }
    times[0] = source.st_atim;
    times[1] = source.st_mtim;
    if (futimens(fd, times) != 0) {
        fail();
        return Result::TargetFailed;
    }
    return Result::Done;
}

StagedCopy::Result LinuxStagedCopy::fill(const std::atomic<bool> &cancelled)
{
    for (size_t copied = 0;;) {
        const ssize_t n = copy_file_range(sourceFd, nullptr, fd, nullptr, kChunk, 0);
        if (n > 0) {
            // A stop request ends a large copy between chunks; a small file is always finished.
            copied += size_t(n);
            if (copied >= kChunk && cancelled.load(std::memory_order_relaxed))
                return Result::Cancelled;
            continue;
        }
        if (n == 0)
            return Result::Done;
        if (errno == EINTR)
            continue;
        if (isTargetFull(errno)) {
            fail();
            return Result::TargetFailed;
        }
        // Not offered between these files (or an I/O error, which plain reads and writes attribute
        // to the right side): go on from the current offsets.
        return fillByReadWrite(cancelled);
    }
}

StagedCopy::Result LinuxStagedCopy::fillByReadWrite(const std::atomic<bool> &cancelled)
{
    std::vector<char> buffer(kBufferSize);
    for (size_t copied = 0;;) {
        if (copied >= kChunk && cancelled.load(std::memory_order_relaxed))
            return Result::Cancelled;
        const ssize_t n = read(sourceFd, buffer.data(), buffer.size());
        if (n == 0)
            return Result::Done;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail();
            return Result::SourceFailed;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fail();
                return Result::TargetFailed;
            }
            done += w;
        }
        copied += size_t(n);
    }
}

bool LinuxStagedCopy::publish()
{
    const char *name = finalName.c_str();
    if (!tempName.empty())
        return publishNamed(name);
    if (!emptyPathLinkRefused.load(std::memory_order_relaxed)) {
        if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) {
            published = true;
            return true;
        }
        if (errno != ENOENT && errno != EPERM)
            return fail();
        emptyPathLinkRefused.store(true, std::memory_order_relaxed);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) != 0)
        return fail();
    published = true;
    return true;
}

// A rename never leaves a half-written file under the name. Where the file system cannot refuse to
// replace (FUSE file systems without rename flags), the name is checked first; the window between
// check and rename is the same as any copy tool's.
bool LinuxStagedCopy::publishNamed(const char *name)
{
    if (!target.exclusiveRenameRefused) {
        if (renameat2(folder, tempName.c_str(), folder, name, RENAME_NOREPLACE) == 0)
            return markPublished();
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return fail();
        target.exclusiveRenameRefused = true;
    }
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return fail();
    }
    if (errno != ENOENT || renameat(folder, tempName.c_str(), folder, name) != 0)
        return fail();
    return markPublished();
}

// Some FUSE file systems (fusefat) give a renamed file the time of the rename: the times are set
// again under the final name. Should that fail, the copy is complete and only looks newer.
bool LinuxStagedCopy::markPublished()
{
    published = true;
    tempName.clear();
    utimensat(folder, finalName.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

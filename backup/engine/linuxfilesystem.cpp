/*
 * Serves the backup walk with Linux system calls made relative to open folder descriptors, so
 * nothing below the root is looked up by its full path. Each opened folder owns its descriptor,
 * and the other methods borrow it through fdOf. Opening, creating and renaming report failures as
 * errno values, while an identity that cannot be read is an empty string. The target traits and
 * the entry buffer live in the object and carry over from call to call.
 */
#include "backup/engine/linuxfilesystem.h"

#include "backup/engine/timegranularity.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Copying is deleted because a second owner would close the same descriptor twice.
class LinuxFolder : public BackupFileSystem::Folder
{
public:
    explicit LinuxFolder(int fd) : fd(fd) {}
    ~LinuxFolder() override { close(fd); }
    LinuxFolder(const LinuxFolder &) = delete;
    LinuxFolder &operator=(const LinuxFolder &) = delete;

    const int fd;
};

// The cast is unchecked: the folder must have been opened by this file system.
int fdOf(BackupFileSystem::Folder &folder)
{
    return static_cast<LinuxFolder &>(folder).fd;
}

// An inode number is unique only within its device, so both go into the id. The raw bytes may
// include zeros: compare ids as std::string, not as C strings.
std::string idOf(const struct stat &st)
{
    std::string id(sizeof st.st_dev + sizeof st.st_ino, '\0');
    memcpy(&id[0], &st.st_dev, sizeof st.st_dev);
    memcpy(&id[sizeof st.st_dev], &st.st_ino, sizeof st.st_ino);
    return id;
}

qint64 nanoseconds(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Takes ownership of fd. Call it straight after the open, since it reads errno; on success *error
// is left untouched.
BackupFileSystem::FolderPtr opened(int fd, int *error)
{
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    return std::make_unique<LinuxFolder>(fd);
}

} // namespace

LinuxFileSystem::LinuxFileSystem(bool namedOnly)
{
    targetTraits.namedOnly = namedOnly;
}

int LinuxFileSystem::folderError(const QString &path)
{
    if (path.isEmpty())
        return ENOENT;
    const int fd = open(QFile::encodeName(path).constData(), kFolderFlags);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

BackupFileSystem::FolderPtr LinuxFileSystem::openRoot(const QString &path, int *error)
{
    return opened(open(QFile::encodeName(path).constData(), kFolderFlags), error);
}

BackupFileSystem::FolderPtr LinuxFileSystem::openFolder(Folder &parent, const std::string &name, int *error)
{
    return opened(openat(fdOf(parent), name.c_str(), kFolderFlags), error);
}

BackupFileSystem::FolderPtr LinuxFileSystem::openTargetFolder(Folder &parent, const std::string &name,
                                                              int *error)
{
    const int fd = openat(fdOf(parent), name.c_str(), kFolderFlags | O_NOFOLLOW);
    struct stat st;
    // With O_DIRECTORY a link answers ENOTDIR, as a file does; the walk tells the two apart.
    if (fd < 0 && errno == ENOTDIR && fstatat(fdOf(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        errno = ELOOP;
    return opened(fd, error);
}

// Asks the kernel for "..", so a folder reached through a link leads to the parent of the link's
// target, not to the folder holding the link.
BackupFileSystem::FolderPtr LinuxFileSystem::openParent(Folder &folder, int *error)
{
    return opened(openat(fdOf(folder), "..", kFolderFlags), error);
}

// EEXIST counts as success whatever the existing entry is; a file in the way shows up only when
// the folder is opened.
int LinuxFileSystem::makeFolder(Folder &parent, const std::string &name)
{
    return mkdirat(fdOf(parent), name.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

std::string LinuxFileSystem::folderId(Folder &folder)
{
    struct stat st;
    return fstat(fdOf(folder), &st) == 0 ? idOf(st) : std::string();
}

std::string LinuxFileSystem::pathId(const QString &path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? idOf(st) : std::string();
}

bool LinuxFileSystem::list(Folder &folder, FolderListing::Order order, FolderListing &listing)
{
    return listing.read(fdOf(folder), order);
}

void LinuxFileSystem::readStats(Folder &source, Folder &target, const std::vector<std::string> &names,
                                size_t first, size_t count, std::vector<FileStat> &out)
{
    prefetch.read(fdOf(source), fdOf(target), names, first, count, entries);
    out.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const StatPrefetch::Entry &e = entries[i];
        int targetError = e.targetError;
        // The target is judged first: a folder where the copy should be gives EISDIR, and then the
        // source error and both times stay 0.
        if (targetError == 0 && !S_ISREG(e.target.st_mode))
            targetError = S_ISLNK(e.target.st_mode) ? ELOOP : S_ISDIR(e.target.st_mode) ? EISDIR : EEXIST;
        out[i] = {targetError, targetError == 0 ? e.sourceError : 0,
                  targetError == 0 ? nanoseconds(e.target.st_mtim) : 0,
                  targetError == 0 && e.sourceError == 0 ? nanoseconds(e.source.st_mtim) : 0};
    }
}

// The staged copy keeps the bare descriptors, so both folders must outlive it. It also writes
// refusals back into targetTraits, which spares later copies the same failed attempts.
std::unique_ptr<StagedCopy> LinuxFileSystem::stage(Folder &source, Folder &target, const std::string &name)
{
    return std::make_unique<LinuxStagedCopy>(fdOf(source), fdOf(target), name, targetTraits);
}

int LinuxFileSystem::rename(Folder &folder, const std::string &from, const std::string &to)
{
    return renameat(fdOf(folder), from.c_str(), fdOf(folder), to.c_str()) == 0 ? 0 : errno;
}

void LinuxFileSystem::restoreTime(Folder &folder, const std::string &name, qint64 ns)
{
    // Rounds down, as tv_nsec must not be negative: for ns = -1 the division gives 0, the
    // correction makes it second -1, and 999999999 nanoseconds remain.
    const qint64 seconds = ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0);
    const struct timespec time = {time_t(seconds), long(ns - seconds * 1000000000)};
    const struct timespec times[2] = {time, time}; // fusefat sets neither when one is left out
    utimensat(fdOf(folder), name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

qint64 LinuxFileSystem::timeStepMs(Folder &target)
{
    return TimeGranularity::ofFolder(fdOf(target));
}

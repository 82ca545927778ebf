/*
 * Finds the step of a file system's modification times by setting a known time on a scratch file
 * and matching the rounding error against a fixed list of steps. Where no probe can be made, the
 * file system's type decides between 2000 and 1.
 */
#include "backup/engine/timegranularity.h"

#ifdef Q_OS_LINUX
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr long kMsdosMagic = 0x4d44; // FAT through the kernel's own driver

} // namespace
#endif

namespace TimeGranularity {

qint64 fromDifference(qint64 differenceNs)
{
    const qint64 difference = differenceNs < 0 ? -differenceNs : differenceNs;
    for (const qint64 stepMs : {1, 10, 100, 1000, 2000}) {
        // Rounding is off by less than a step, so the first step above the difference is taken.
        // Cutting kProbeNs to whole seconds loses 234567891 ns, which is over 100 ms and gives
        // 1000.
        if (difference < stepMs * 1000000)
            return stepMs;
    }
    return 1;
}

qint64 fromReadBack(qint64 readBackNs)
{
    return fromDifference(readBackNs - kProbeNs);
}

#ifdef Q_OS_LINUX
qint64 probe(int folderFd)
{
    static thread_local std::minstd_rand generator{std::random_device{}()};
    char name[40];
    std::snprintf(name, sizeof name, ".lumo-probe-%08x.tmp", unsigned(generator()));
    // O_EXCL makes a name clash fail instead of changing and then removing an existing file.
    const int fd = openat(folderFd, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    const struct timespec set = {time_t(kProbeNs / 1000000000), long(kProbeNs % 1000000000)};
    const struct timespec times[2] = {set, set};
    struct stat st;
    const bool measured = futimens(fd, times) == 0 && fstat(fd, &st) == 0;
    close(fd);
    unlinkat(folderFd, name, 0);
    if (!measured)
        return 0;
    return fromReadBack(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
}

qint64 ofFolder(int folderFd)
{
    if (const qint64 measured = probe(folderFd))
        return measured;
    struct statfs fs;
    if (fstatfs(folderFd, &fs) == 0 && long(fs.f_type) == kMsdosMagic)
        return 2000;
    return 1;
}
#endif

} // namespace TimeGranularity

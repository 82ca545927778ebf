#ifndef LUMOMATH_TIMEGRANULARITY_H
#define LUMOMATH_TIMEGRANULARITY_H

#include <QtGlobal>

// How finely a target file system keeps modification times, so that a backup copy whose time was
// rounded by it (FAT keeps 2 s steps, some network shares 1 s) is not taken for an older one.
namespace TimeGranularity {

// The time a probe sets: an odd second with nanoseconds, so that every rounding shows.
constexpr qint64 kProbeNs = 1000000001234567891;

// The step, in milliseconds, that explains a time read back differenceNs away from the one set
// (at least 1, the precision of the comparison). A time that did not stick at all gives 1.
qint64 fromDifference(qint64 differenceNs);
// The same for reading readBackNs after setting kProbeNs.
qint64 fromReadBack(qint64 readBackNs);

#ifdef Q_OS_LINUX
// Measures the step in the folder by setting the time of a temporary file and reading it back;
// the file is removed again. 0 when the probe could not be made.
qint64 probe(int folderFd);

// The step for the file system holding the folder: the probe, else what its type is known to keep.
qint64 ofFolder(int folderFd);
#endif

} // namespace TimeGranularity

#endif

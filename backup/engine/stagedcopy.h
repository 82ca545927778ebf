#ifndef LUMOMATH_STAGEDCOPY_H
#define LUMOMATH_STAGEDCOPY_H

#include <atomic>
#include <string>
#include <sys/stat.h>

// A copy of one file that is written into the target folder under no name at all (an unnamed
// O_TMPFILE, or a hidden temporary name where the file system has no such files), gets the
// source's mode and times, and only then takes its final name. A copy that is abandoned, killed or
// fails on a full disk therefore never shows up as a truncated file under a backup copy's name.
class StagedCopy
{
public:
    enum class Result
    {
        Done,
        SourceFailed,
        TargetFailed,
        Cancelled
    };

    explicit StagedCopy(int folderFd) : folder(folderFd) {}
    ~StagedCopy();
    StagedCopy(const StagedCopy &) = delete;
    StagedCopy &operator=(const StagedCopy &) = delete;

    // Writes the whole of sourceFd (described by source) into the staged file, with the mode bits
    // (without setuid, setgid and sticky) and the access and modification times of the source.
    // A stop request (cancelled) ends it between chunks of a large file.
    Result write(int sourceFd, const struct stat &source, const std::atomic<bool> &cancelled);

    // Gives the finished copy its name in the folder; never replaces an existing entry.
    bool publish(const char *name);

    // The system's error number of the last failure.
    int error() const { return lastError; }

private:
    bool create();
    Result fill(int sourceFd, const std::atomic<bool> &cancelled);
    Result fillByReadWrite(int sourceFd, const std::atomic<bool> &cancelled);
    bool fail();

    int folder;
    int fd = -1;
    std::string tempName; // empty for an unnamed file
    bool published = false;
    int lastError = 0;
};

#endif

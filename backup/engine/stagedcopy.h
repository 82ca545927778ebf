#ifndef LUMOMATH_STAGEDCOPY_H
#define LUMOMATH_STAGEDCOPY_H

#include <atomic>
#include <string>
#include <sys/stat.h>
#include <utility>

// A copy of one file that is written into the target folder under no name at all (an unnamed
// O_TMPFILE, linked to its name when done) or, where the file system has no such files or no hard
// links (FAT, exFAT), under a hidden temporary name that is renamed when done. It gets the source's
// mode (where the file system keeps modes) and times before it takes its final name. A copy that is
// abandoned, killed or fails on a full disk therefore never shows up as a truncated file under a
// backup copy's name.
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

    // A copy that is to take the name in the folder.
    StagedCopy(int folderFd, std::string name) : folder(folderFd), finalName(std::move(name)) {}
    ~StagedCopy();
    StagedCopy(const StagedCopy &) = delete;
    StagedCopy &operator=(const StagedCopy &) = delete;

    // Writes the whole of sourceFd (described by source) into the staged file, with the mode bits
    // (without setuid, setgid and sticky) and the access and modification times of the source.
    // A stop request (cancelled) ends it between chunks of a large file.
    Result write(int sourceFd, const struct stat &source, const std::atomic<bool> &cancelled);

    // Gives the finished copy its name in the folder; never replaces an existing entry.
    bool publish();

    // The system's error number of the last failure.
    int error() const { return lastError; }

private:
    bool create();
    Result fill(int sourceFd, const std::atomic<bool> &cancelled);
    Result fillByReadWrite(int sourceFd, const std::atomic<bool> &cancelled);
    bool publishNamed(const char *name);
    bool markPublished();
    bool fail();

    int folder;
    std::string finalName;
    int fd = -1;
    std::string tempName; // empty for an unnamed file
    struct timespec times[2] = {};
    bool published = false;
    int lastError = 0;
};

#endif

#ifndef LUMOMATH_STAGEDCOPY_H
#define LUMOMATH_STAGEDCOPY_H

#include <atomic>

// A copy of one source file into a target folder that appears under its final name only when
// complete, with the source's modification time (and mode, where the file system keeps modes).
// It is written under no name at all or under a hidden temporary name, and given its name last; a
// copy that is abandoned, killed or fails on a full disk therefore never shows up as a truncated
// file under a backup copy's name. See LinuxStagedCopy and PortableStagedCopy.
class StagedCopy
{
public:
    enum class Result
    {
        Done,
        SourceFailed, // the source cannot be read or is no regular file (any more)
        TargetFailed,
        Cancelled
    };

    virtual ~StagedCopy() = default;

    // Writes the whole source into the staged file. A stop request (cancelled) may end a large
    // copy early.
    virtual Result write(const std::atomic<bool> &cancelled) = 0;
    // Gives the finished copy its name; never replaces an existing entry.
    virtual bool publish() = 0;
    // The system's error number of the last failure.
    virtual int error() const = 0;
};

#endif

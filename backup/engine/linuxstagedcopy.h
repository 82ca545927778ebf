#ifndef LUMOMATH_LINUXSTAGEDCOPY_H
#define LUMOMATH_LINUXSTAGEDCOPY_H

#include "backup/engine/stagedcopy.h"

#include <string>
#include <sys/stat.h>
#include <utility>

// The staged copy on folder handles: copy_file_range into an unnamed O_TMPFILE that is linked to
// its name when done or, where the file system has no such files or no hard links (FAT, exFAT) or
// the run asks for it, into a hidden temporary name that is renamed when done.
class LinuxStagedCopy : public StagedCopy
{
public:
    // What the copies of one run learn about its target's file system, so that each refusal is met
    // once per run rather than once per file.
    struct TargetTraits
    {
        bool namedOnly = false; // asked for: stage under temporary names only
        bool unnamedFilesRefused = false;
        bool exclusiveRenameRefused = false; // a check for the name then comes before the rename
    };

    // A copy of name in the source folder to the same name in the target folder.
    LinuxStagedCopy(int sourceFolderFd, int targetFolderFd, std::string name, TargetTraits &target)
        : sourceFolder(sourceFolderFd), folder(targetFolderFd), finalName(std::move(name)), target(target)
    {}
    ~LinuxStagedCopy() override;
    LinuxStagedCopy(const LinuxStagedCopy &) = delete;
    LinuxStagedCopy &operator=(const LinuxStagedCopy &) = delete;

    // Copies the content, then the mode bits (without setuid, setgid and sticky, and only where
    // the file system keeps modes) and the access and modification times. A stop request ends a
    // large copy between chunks.
    Result write(const std::atomic<bool> &cancelled) override;
    bool publish() override;
    int error() const override { return lastError; }

private:
    bool create();
    Result fill(const std::atomic<bool> &cancelled);
    Result fillByReadWrite(const std::atomic<bool> &cancelled);
    bool publishNamed(const char *name);
    bool markPublished();
    bool fail();

    int sourceFolder;
    int folder;
    std::string finalName;
    TargetTraits &target;
    int sourceFd = -1;
    int fd = -1;
    std::string tempName; // empty for an unnamed file
    struct timespec times[2] = {};
    bool published = false;
    int lastError = 0;
};

#endif

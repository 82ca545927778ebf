#ifndef LUMOMATH_BACKUPFILESYSTEM_H
#define LUMOMATH_BACKUPFILESYSTEM_H

#include "backup/engine/folderlisting.h"
#include "backup/engine/stagedcopy.h"

#include <QString>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

// What a backup walk needs of the file system, in two implementations chosen at build time and,
// for tests, at run time (LUMO_BACKUP_LAYER):
// - Linux (the fast path): open folder handles, getdents64, metadata read ahead on helper
//   threads, copy_file_range into an unnamed O_TMPFILE (or, with "linux-named" and where the file
//   system has neither unnamed files nor hard links, a temporary name and a rename).
// - Portable: the C++ standard library and Qt only (std::filesystem, a temporary name and a
//   rename), for every other system.
// Names inside a folder are UTF-8 (on Linux: the bytes as stored). Error numbers are the system's
// (errno values, Windows error codes on Windows), 0 for none; compare them with errorIs().
class BackupFileSystem
{
public:
    enum class Layer
    {
        Linux,      // unnamed temporary files where the file system has them
        LinuxNamed, // the Linux layer with every copy staged under a temporary name
        Portable,
    };

    // An open folder of the source or the target tree.
    class Folder
    {
    public:
        virtual ~Folder() = default;
    };
    using FolderPtr = std::unique_ptr<Folder>;

    // What decides about one file: its backup copy's and (when that exists) its source's
    // modification times, in nanoseconds since the epoch.
    struct FileStat
    {
        int targetError = 0; // 0, or why the backup copy's metadata could not be read, or one of
                             // ELOOP, EISDIR, EEXIST (as errorFor()) for a link, a folder or
                             // another entry that is no regular file in its place
        int sourceError = 0; // read only when the backup copy exists
        qint64 targetNs = 0;
        qint64 sourceNs = 0;
    };

    virtual ~BackupFileSystem() = default;

    // Linux where built for Linux, unless LUMO_BACKUP_LAYER says "portable" or "linux-named".
    static Layer layerFromEnvironment();
    static std::unique_ptr<BackupFileSystem> create(Layer layer);

    // 0 when path names a folder that can be read (links followed), else why not.
    virtual int folderError(const QString &path) = 0;
    // The folder at a path (links followed); null, with *error set, when it cannot be opened.
    virtual FolderPtr openRoot(const QString &path, int *error) = 0;
    // A folder in parent of the source tree (links followed); null with *error set when it cannot
    // be opened. A folder that exists but cannot be read may be returned; listing it then fails.
    virtual FolderPtr openFolder(Folder &parent, const std::string &name, int *error) = 0;
    // A folder in parent of the target tree; never follows a link (*error: ELOOP, as errorFor()).
    virtual FolderPtr openTargetFolder(Folder &parent, const std::string &name, int *error) = 0;
    // The folder that holds folder (its ".."), which is where the walk came from unless folder was
    // reached through a link; compare folderId() to tell.
    virtual FolderPtr openParent(Folder &folder, int *error) = 0;
    // Creates a folder in parent; 0 on success, also when it exists.
    virtual int makeFolder(Folder &parent, const std::string &name) = 0;
    // Identifies a folder however it was reached (device and node, or the resolved path); empty
    // when unknown. Used to walk each folder once and never the target folder, and to check that
    // a folder opened again is the one the walk left.
    virtual std::string folderId(Folder &folder) = 0;
    virtual std::string pathId(const QString &path) = 0;

    // False, with listing.error() set, when the folder cannot be read.
    virtual bool list(Folder &folder, FolderListing::Order order, FolderListing &listing) = 0;
    // Fills out[i] for names[first + i], i < count.
    virtual void readStats(Folder &source, Folder &target, const std::vector<std::string> &names,
                           size_t first, size_t count, std::vector<FileStat> &out) = 0;

    // A copy of the source file name into the target folder, not yet begun.
    virtual std::unique_ptr<StagedCopy> stage(Folder &source, Folder &target, const std::string &name) = 0;
    // Renames within a folder, replacing an existing entry to; 0 or the error.
    virtual int rename(Folder &folder, const std::string &from, const std::string &to) = 0;
    // Sets a file's modification time back; failures are ignored.
    virtual void restoreTime(Folder &folder, const std::string &name, qint64 ns) = 0;
    // How finely the file system of a target folder keeps modification times, in milliseconds.
    virtual qint64 timeStepMs(Folder &target) = 0;

    // A failure of the target volume itself (full, quota, read-only, I/O): every further write
    // would fail the same way.
    static bool isStorageError(int error);
    // The system's error number for a condition the engine finds itself.
    static int errorFor(std::errc condition);
    // A name as Qt spells it.
    static QString decodeName(const std::string &name);
    static bool errorIs(int error, std::errc condition)
    {
        return std::error_code(error, std::system_category()) == condition;
    }
};

#endif

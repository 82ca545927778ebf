/*
 * Serves the backup walk through std::filesystem, with a folder held as a path plus its resolved
 * form instead of an open handle. Opening a folder checks its kind and works out the resolved
 * path, which then serves as the folder's identity and, through its parent link, as the way back
 * up. Later calls join entry names to the stored path, so they act on whatever is at that path at
 * that moment. Errors are the system's own numbers, and systemError supplies matching ones for
 * conditions detected here.
 */
#include "backup/engine/portablefilesystem.h"

#include "backup/engine/portablestagedcopy.h"
#include "backup/engine/timegranularity.h"

#include <QFile>

#include <chrono>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// A folder's resolved path, and the one of the folder it was opened from: resolving a whole path
// costs a system call per component, so a folder reached by a plain entry takes its parent's.
struct Resolved
{
    std::string id; // UTF-8
    // Shared ownership keeps the whole chain of ancestors alive after their folder objects are
    // gone, which openParent relies on.
    std::shared_ptr<const Resolved> parent;
};
using ResolvedPtr = std::shared_ptr<const Resolved>;

class PortableFolder : public BackupFileSystem::Folder
{
public:
    PortableFolder(fs::path path, ResolvedPtr resolved) : path(std::move(path)), resolved(std::move(resolved))
    {}
    const fs::path path;
    const ResolvedPtr resolved; // null where the path could not be resolved
};

// Members must write ::pathOf to reach this one, because a plain pathOf finds the static member
// that takes a QString. The folder must come from this file system, as the cast is unchecked.
const fs::path &pathOf(BackupFileSystem::Folder &folder)
{
    return static_cast<PortableFolder &>(folder).path;
}

// On failure the parent is dropped along with the id, so openParent then has to open the parent
// path afresh.
ResolvedPtr resolve(const fs::path &path, ResolvedPtr parent)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    return ec ? nullptr : std::make_shared<const Resolved>(Resolved{resolved.u8string(), std::move(parent)});
}

// The folder at path (links followed); parent is what it was opened from, null for a root.
BackupFileSystem::FolderPtr openedFolder(const fs::path &path, const ResolvedPtr &parent, int *error)
{
    std::error_code ec;
    // Looks at the entry itself first, since only a link needs the second, following query and the
    // full resolution below.
    fs::file_status status = fs::symlink_status(path, ec);
    const bool link = !ec && fs::is_symlink(status);
    if (link)
        status = fs::status(path, ec);
    // A missing entry can be reported by the status type alone, with ec clear, so both are tested
    // and a number is supplied when ec has none.
    if (ec || status.type() == fs::file_type::not_found) {
        *error = ec ? ec.value() : PortableFileSystem::systemError(std::errc::no_such_file_or_directory);
        return nullptr;
    }
    if (!fs::is_directory(status)) {
        *error = PortableFileSystem::systemError(std::errc::not_a_directory);
        return nullptr;
    }
    // A plain entry "b" in a folder resolved to "/data/a" must resolve to "/data/a/b", so no
    // lookup is needed. A link can point anywhere, and a root or a folder with an unresolved
    // parent has nothing to build on: these go through resolve. If that fails, the folder still
    // opens, only without an identity.
    ResolvedPtr resolved;
    if (!link && parent)
        resolved = std::make_shared<const Resolved>(
            Resolved{(fs::u8path(parent->id) / path.filename()).u8string(), parent});
    else
        resolved = resolve(path, parent);
    return std::make_unique<PortableFolder>(path, std::move(resolved));
}

const ResolvedPtr &resolvedOf(BackupFileSystem::Folder &folder)
{
    return static_cast<PortableFolder &>(folder).resolved;
}

} // namespace

fs::path PortableFileSystem::pathOf(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

// Entry names are UTF-8 on every platform; u8path keeps Windows from reading them in the active
// code page.
fs::path PortableFileSystem::child(const fs::path &folder, const std::string &name)
{
    return folder / fs::u8path(name);
}

// Counts from the file clock's own epoch, which depends on the standard library. Compare the
// result only with values made here, not with Unix times.
qint64 PortableFileSystem::nanoseconds(fs::file_time_type time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Cuts off what the file clock cannot hold: with 100 ns ticks, 1234567891 becomes 1234567800.
fs::file_time_type PortableFileSystem::fileTime(qint64 ns)
{
    return fs::file_time_type(
        std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::nanoseconds(ns)));
}

// On Windows ec.value() carries Win32 error numbers, so conditions found here are translated to
// the same numbering; elsewhere std::errc values already equal errno. An unlisted condition,
// including no_such_file_or_directory, becomes 3 on Windows.
int PortableFileSystem::systemError(std::errc condition)
{
#ifdef Q_OS_WIN
    switch (condition) {
    case std::errc::not_a_directory:
        return 267; // ERROR_DIRECTORY
    case std::errc::file_exists:
        return 80; // ERROR_FILE_EXISTS
    case std::errc::no_space_on_device:
        return 112; // ERROR_DISK_FULL
    case std::errc::io_error:
        return 1117; // ERROR_IO_DEVICE
    case std::errc::too_many_symbolic_link_levels:
        return 1921; // ERROR_CANT_RESOLVE_FILENAME
    case std::errc::is_a_directory:
        return 267; // ERROR_DIRECTORY
    case std::errc::permission_denied:
        return 5; // ERROR_ACCESS_DENIED
    default:
        return 3; // ERROR_PATH_NOT_FOUND
    }
#else
    return int(condition);
#endif
}

int PortableFileSystem::folderError(const QString &path)
{
    if (path.isEmpty())
        return systemError(std::errc::no_such_file_or_directory);
    std::error_code ec;
    // Constructing the iterator is the whole test: it fails when the path is missing, is no folder
    // or cannot be read.
    fs::directory_iterator it(pathOf(path), ec);
    return ec.value();
}

BackupFileSystem::FolderPtr PortableFileSystem::openRoot(const QString &path, int *error)
{
    return openedFolder(pathOf(path), nullptr, error);
}

BackupFileSystem::FolderPtr PortableFileSystem::openFolder(Folder &parent, const std::string &name,
                                                           int *error)
{
    return openedFolder(child(::pathOf(parent), name), resolvedOf(parent), error);
}

// Checks each target folder's own entry, since every later call on its path follows links.
BackupFileSystem::FolderPtr PortableFileSystem::openTargetFolder(Folder &parent, const std::string &name,
                                                                 int *error)
{
    const fs::path path = child(::pathOf(parent), name);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // Tested before ec, because a missing entry may set ec as well and should give the same number
    // either way.
    if (status.type() == fs::file_type::not_found) {
        *error = systemError(std::errc::no_such_file_or_directory);
        return nullptr;
    }
    if (ec) {
        *error = ec.value();
        return nullptr;
    }
    if (fs::is_symlink(status)) {
        *error = systemError(std::errc::too_many_symbolic_link_levels);
        return nullptr;
    }
    return openedFolder(path, resolvedOf(parent), error);
}

BackupFileSystem::FolderPtr PortableFileSystem::openParent(Folder &folder, int *error)
{
    // Works on the path text, so a folder reached through a link leads back to the folder that
    // holds the link.
    const fs::path parent = ::pathOf(folder).parent_path();
    const ResolvedPtr &resolved = resolvedOf(folder);
    // A root, or a folder whose path did not resolve, has no recorded parent; the parent path is
    // then opened and resolved like a new root.
    if (!resolved || !resolved->parent)
        return openedFolder(parent, nullptr, error);
    std::error_code ec;
    if (!fs::is_directory(parent, ec)) {
        *error = ec ? ec.value() : systemError(std::errc::not_a_directory);
        return nullptr;
    }
    // Reusing the recorded parent gives it the same id as when the walk came down, without
    // resolving again.
    return std::make_unique<PortableFolder>(parent, resolved->parent);
}

int PortableFileSystem::makeFolder(Folder &parent, const std::string &name)
{
    std::error_code ec;
    // A folder that already exists leaves ec clear and so counts as success.
    fs::create_directory(child(::pathOf(parent), name), ec);
    return ec.value();
}

std::string PortableFileSystem::folderId(Folder &folder)
{
    // Empty when the path could not be resolved, so two empty ids do not mean the same folder.
    const ResolvedPtr &resolved = resolvedOf(folder);
    return resolved ? resolved->id : std::string();
}

std::string PortableFileSystem::pathId(const QString &path)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(pathOf(path), ec);
    return ec ? std::string() : resolved.u8string();
}

bool PortableFileSystem::list(Folder &folder, FolderListing::Order order, FolderListing &listing)
{
    return listing.read(::pathOf(folder), order);
}

void PortableFileSystem::readStats(Folder &source, Folder &target, const std::vector<std::string> &names,
                                   size_t first, size_t count, std::vector<FileStat> &out)
{
    // Resets every slot, as the loop leaves an entry early and the fields it did not reach must
    // not keep values from an earlier batch. The caller ensures that first + count stays within
    // names.
    out.assign(count, FileStat());
    for (size_t i = 0; i < count; ++i) {
        FileStat &stat = out[i];
        std::error_code ec;
        const fs::path copy = child(::pathOf(target), names[first + i]);
        const fs::file_status status = fs::symlink_status(copy, ec);
        if (status.type() == fs::file_type::not_found) {
            stat.targetError = systemError(std::errc::no_such_file_or_directory);
            continue;
        }
        if (ec) {
            stat.targetError = ec.value();
            continue;
        }
        if (!fs::is_regular_file(status)) {
            stat.targetError = systemError(fs::is_symlink(status) ? std::errc::too_many_symbolic_link_levels
                                           : fs::is_directory(status) ? std::errc::is_a_directory
                                                                      : std::errc::file_exists);
            continue;
        }
        // This call follows links, which is why the kind was checked on the entry itself
        // beforehand.
        const fs::file_time_type targetTime = fs::last_write_time(copy, ec);
        stat.targetError = ec.value();
        // Without a target time there is nothing to compare, so the source is not queried.
        if (ec)
            continue;
        stat.targetNs = nanoseconds(targetTime);
        const fs::file_time_type sourceTime =
            fs::last_write_time(child(::pathOf(source), names[first + i]), ec);
        stat.sourceError = ec.value();
        stat.sourceNs = ec ? 0 : nanoseconds(sourceTime);
    }
}

std::unique_ptr<StagedCopy> PortableFileSystem::stage(Folder &source, Folder &target, const std::string &name)
{
    return std::make_unique<PortableStagedCopy>(::pathOf(source), ::pathOf(target), name);
}

int PortableFileSystem::rename(Folder &folder, const std::string &from, const std::string &to)
{
    std::error_code ec;
    // Replaces a file that already has the new name.
    fs::rename(child(::pathOf(folder), from), child(::pathOf(folder), to), ec);
    return ec.value();
}

void PortableFileSystem::restoreTime(Folder &folder, const std::string &name, qint64 ns)
{
    // Failure is dropped: the error_code overload only keeps it from throwing.
    std::error_code ec;
    fs::last_write_time(child(::pathOf(folder), name), fileTime(ns), ec);
}

// Sets a time with an odd second and nanoseconds on a temporary file and reads it back. The time
// is near now, where every file system can keep it; the file clocks' epochs lie an even number of
// seconds from each other, so "odd" means the same on all of them.
qint64 PortableFileSystem::timeStepMs(Folder &target)
{
    static thread_local std::minstd_rand generator{std::random_device{}()};
    const fs::path probe =
        child(::pathOf(target), ".lumo-probe-" + std::to_string(unsigned(generator())) + ".tmp");
    {
        // The inner block closes the file before its time is set, so that closing cannot change
        // the time afterwards. If the probe cannot be created, the step is taken as 1 ms.
        std::ofstream file(probe, std::ios::binary | std::ios::trunc);
        if (!file)
            return 1;
    }
    const qint64 now = nanoseconds(fs::file_time_type::clock::now());
    // For now = 7300000000 this gives 6000000000 + 1234567891 = 7234567891, second 7 and a
    // fraction. The odd second exposes a 2-second step, the fraction a coarser step than
    // nanoseconds: times rounded down to 2 seconds read back as 6000000000, a difference of
    // -1234567891.
    const qint64 set = now - now % 2000000000 + 1234567891;
    std::error_code ec;
    fs::last_write_time(probe, fileTime(set), ec);
    const qint64 readBack = ec ? set : nanoseconds(fs::last_write_time(probe, ec));
    // Saved now because remove overwrites ec. If setting the time failed, ec is still set here and
    // the result falls back to 1.
    const bool measured = !ec;
    fs::remove(probe, ec);
    return measured ? TimeGranularity::fromDifference(readBack - set) : 1;
}

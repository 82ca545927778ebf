/*
 * Reads one folder into separate lists of file and folder names, with links resolved to what they
 * point to and hidden entries left out. On Linux an open descriptor can be read directly; the
 * other overload takes a path and uses std::filesystem. Both start from cleared lists and, on
 * success, pass through finish(), which sorts with nameLess. The lookups are binary searches with
 * that same order, so sorting and searching must keep using one comparator.
 */
#include "backup/engine/folderlisting.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX

enum class EntryKind
{
    File,
    Folder,
    LinkedFolder,
    Other
};

// Follows links, as the listing treats a link like what it points to.
EntryKind kindOf(int folderFd, const char *name, unsigned char type)
{
    switch (type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Folder;
    case DT_LNK:
    // A known link skips the first fstatat. DT_UNKNOWN means the file system gave no type, so the
    // entry itself is examined first, and only if it proves to be a link is it followed below.
    case DT_UNKNOWN: {
        struct stat st;
        if (type == DT_UNKNOWN) {
            if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return EntryKind::Other;
            if (!S_ISLNK(st.st_mode))
                return S_ISREG(st.st_mode)   ? EntryKind::File
                       : S_ISDIR(st.st_mode) ? EntryKind::Folder
                                             : EntryKind::Other;
        }
        if (fstatat(folderFd, name, &st, 0) != 0)
            return EntryKind::Other;
        if (S_ISREG(st.st_mode))
            return EntryKind::File;
        // Only links get this far, so a folder here was reached through one and is kept apart from
        // the tree's real folders.
        if (S_ISDIR(st.st_mode))
            return EntryKind::LinkedFolder;
        return EntryKind::Other;
    }
    default:
        return EntryKind::Other;
    }
}

#endif

unsigned char asciiLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// Case-insensitive order of the names as Qt sorts file names, with a fast path for ASCII.
int compareIgnoringCase(const std::string &a, const std::string &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = a[i];
        const unsigned char y = b[i];
        // The first non-ASCII byte in either name hands the whole names to Qt, not just the rest,
        // since a byte-wise comparison cannot fold case beyond ASCII.
        if ((x | y) & 0x80)
            return QString::fromUtf8(a.data(), int(a.size()))
                .compare(QString::fromUtf8(b.data(), int(b.size())), Qt::CaseInsensitive);
        if (asciiLower(x) != asciiLower(y))
            return asciiLower(x) < asciiLower(y) ? -1 : 1;
    }
    // When one name is a prefix of the other the shorter sorts first, so "ab" comes before "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

// "A" and "a" tie without case, then the bytes 65 and 97 put "A" first. Two names are equivalent
// only when their bytes are identical, so the binary searches match exact case even though the
// order ignores it.
bool FolderListing::nameLess(const std::string &a, const std::string &b)
{
    const int r = compareIgnoringCase(a, b);
    return r != 0 ? r < 0 : a < b; // names that differ in case only keep a fixed order
}

// Works after a successful read in either order, as finish() sorts the linked names every time.
bool FolderListing::isLinkedFolder(const std::string &name) const
{
    return std::binary_search(linkedFolderNames.begin(), linkedFolderNames.end(), name, nameLess);
}

// Needs a listing read with ByName; in another order the two lists are unsorted and a binary
// search could miss names. Linked folders are found too, since they are also in folderNames.
bool FolderListing::contains(const std::string &name) const
{
    return std::binary_search(fileNames.begin(), fileNames.end(), name, nameLess) ||
           std::binary_search(folderNames.begin(), folderNames.end(), name, nameLess);
}

void FolderListing::clear()
{
    fileNames.clear();
    folderNames.clear();
    linkedFolderNames.clear();
    unreadableEntries.clear();
    readError = 0;
}

#ifdef Q_OS_LINUX
// The descriptor stays open and remains the caller's. On failure readError holds the errno, and
// the lists may contain a partial, unsorted result.
bool FolderListing::read(int folderFd, Order order)
{
    clear();
    // getdents64 on the open handle itself: no duplicate descriptor or stream per folder.
    alignas(dirent64) char buffer[32768];
    // The read position belongs to the open handle, so a handle read before would otherwise
    // continue from where it stopped, possibly at the end, and give an empty listing.
    if (lseek(folderFd, 0, SEEK_SET) != 0) {
        readError = errno;
        return false;
    }
    for (;;) {
        const ssize_t n = getdents64(folderFd, buffer, sizeof buffer);
        if (n < 0) {
            readError = errno;
            return false;
        }
        if (n == 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            // Records vary in length, so the step comes from the record itself, and it is taken
            // before the checks so that a skipped entry still advances.
            at += entry->d_reclen;
            if (entry->d_name[0] == '.')
                continue; // hidden, and "." and ".."
            switch (kindOf(folderFd, entry->d_name, entry->d_type)) {
            case EntryKind::File:
                fileNames.emplace_back(entry->d_name);
                break;
            case EntryKind::Folder:
                folderNames.emplace_back(entry->d_name);
                break;
            case EntryKind::LinkedFolder:
                folderNames.emplace_back(entry->d_name);
                linkedFolderNames.emplace_back(entry->d_name);
                break;
            case EntryKind::Other:
                break;
            }
        }
    }
    finish(order);
    return true;
}
#endif

bool FolderListing::read(const std::filesystem::path &folder, Order order)
{
    namespace fs = std::filesystem;
    clear();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        readError = error.value();
        return false;
    }
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        std::string name = it->path().filename().u8string();
        if (name.empty() || name[0] == '.')
            continue;
#ifdef Q_OS_WIN
        if (QFileInfo(QString::fromStdWString(it->path().wstring())).isHidden())
            continue;
#endif
        const fs::file_status status = it->status(error); // links followed
        if (error) {
            // A link loop is left out as on Linux (a broken link reads as not found, no error);
            // anything else is reported.
            const int statusError = error.value();
            // The status code was saved above because is_symlink() overwrites error.
            if (!it->is_symlink(error))
                unreadableEntries.emplace_back(std::move(name), statusError);
            error.clear();
            continue;
        }
        if (fs::is_regular_file(status)) {
            fileNames.push_back(std::move(name));
        } else if (fs::is_directory(status)) {
            // The linked list takes a copy first, because the next push moves the name away.
            if (it->is_symlink(error))
                linkedFolderNames.push_back(name);
            folderNames.push_back(std::move(name));
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // folder were finished; only this check tells the two apart.
    if (error) {
        readError = error.value();
        return false;
    }
    finish(order);
    return true;
}

// Called only after a complete read. Without ByName, files and folders keep the order in which the
// system returned them, which saves the sort but rules out contains().
void FolderListing::finish(Order order)
{
    if (order == ByName) {
        std::sort(fileNames.begin(), fileNames.end(), nameLess);
        std::sort(folderNames.begin(), folderNames.end(), nameLess);
    }
    std::sort(linkedFolderNames.begin(), linkedFolderNames.end(), nameLess);
}

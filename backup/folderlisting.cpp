/*
 * Lists an open folder into two sorted vectors, regular files and folders, placing a link by what
 * it points to and dropping hidden and other entries. Names are ordered without regard to case,
 * with ties broken by their bytes.
 */
#include "folderlisting.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class EntryKind
{
    File,
    Folder,
    Other
};

// Follows links, as the listing treats a link like what it points to.
EntryKind kindOf(int folderFd, const dirent *entry)
{
    // d_type spares a stat call for plain files and folders; only links and entries whose type the
    // file system leaves open need one.
    switch (entry->d_type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Folder;
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat st;
        // This fails for a link whose target is missing, so such a link drops out of the listing.
        if (fstatat(folderFd, entry->d_name, &st, 0) != 0)
            return EntryKind::Other;
        if (S_ISREG(st.st_mode))
            return EntryKind::File;
        if (S_ISDIR(st.st_mode))
            return EntryKind::Folder;
        return EntryKind::Other;
    }
    default:
        return EntryKind::Other;
    }
}

bool isAscii(const std::string &s)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and pass as
    // ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

int compareIgnoringCase(const std::string &a, const std::string &b)
{
    // ASCII names are compared in place, which spares two QString conversions per comparison.
    if (isAscii(a) && isAscii(b)) {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            const char x = asciiLower(a[i]);
            const char y = asciiLower(b[i]);
            if (x != y)
                return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    return QString::fromUtf8(a.data(), int(a.size()))
        .compare(QString::fromUtf8(b.data(), int(b.size())), Qt::CaseInsensitive);
}

} // namespace

bool FolderListing::nameLess(const std::string &a, const std::string &b)
{
    const int r = compareIgnoringCase(a, b);
    return r != 0 ? r < 0 : a < b; // names that differ in case only keep a fixed order
}

bool FolderListing::read(int folderFd)
{
    fileNames.clear();
    folderNames.clear();
    // closedir() closes the descriptor given to fdopendir(), so a duplicate is handed over and the
    // caller's folderFd stays open. Both share one read position.
    const int fd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        // A failed fdopendir() has not taken over the duplicate, so it is closed here.
        close(fd);
        return false;
    }
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue; // hidden, and "." and ".."
        switch (kindOf(folderFd, entry)) {
        case EntryKind::File:
            fileNames.emplace_back(entry->d_name);
            break;
        case EntryKind::Folder:
            folderNames.emplace_back(entry->d_name);
            break;
        case EntryKind::Other:
            break;
        }
    }
    closedir(dir);
    std::sort(fileNames.begin(), fileNames.end(), nameLess);
    std::sort(folderNames.begin(), folderNames.end(), nameLess);
    return true;
}

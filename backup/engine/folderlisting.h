#ifndef LUMOMATH_FOLDERLISTING_H
#define LUMOMATH_FOLDERLISTING_H

#include <QtGlobal>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The entries of one folder as a backup run walks them: files (regular files and links to them)
// and folders (folders and links to them), each list sorted by name ignoring case, and which of
// the folders are links. Hidden entries (a leading dot; on Windows also the hidden attribute),
// broken links, pipes, sockets and devices are left out.
class FolderListing
{
public:
    enum Order
    {
        ByName,
        AsStored
    };

#ifdef Q_OS_LINUX
    // Reads the folder behind folderFd, which stays open, with getdents64. Returns false when it
    // cannot be read. A pass that only counts needs no order.
    bool read(int folderFd, Order order = ByName);
#endif
    // Reads the folder at path with std::filesystem.
    bool read(const std::filesystem::path &folder, Order order = ByName);
    // Why the last read failed (the system's error number).
    int error() const
    {
        return readError;
    }

    const std::vector<std::string> &files() const
    {
        return fileNames;
    }
    const std::vector<std::string> &folders() const
    {
        return folderNames;
    }
    // Entries whose kind could not be read (a path too long for the system, ...), with the
    // system's error number; neither files nor folders.
    const std::vector<std::pair<std::string, int>> &unreadable() const
    {
        return unreadableEntries;
    }
    // Whether a listed folder is a link to a folder.
    bool isLinkedFolder(const std::string &name) const;
    // Whether name is a listed file or folder (after a read ByName).
    bool contains(const std::string &name) const;
    void clear();

    // The order of names within a list: case-insensitive, "10" before "9", "_x" before "A".
    static bool nameLess(const std::string &a, const std::string &b);

private:
    void finish(Order order);

    std::vector<std::string> fileNames;
    std::vector<std::string> folderNames;
    std::vector<std::string> linkedFolderNames; // sorted as folderNames
    std::vector<std::pair<std::string, int>> unreadableEntries;
    int readError = 0;
};

#endif

#ifndef LUMOMATH_FOLDERLISTING_H
#define LUMOMATH_FOLDERLISTING_H

#include <string>
#include <vector>

// The entries of one open folder as a backup run walks them: files (regular files and links to
// them) and folders (folders and links to them), each list sorted by name ignoring case. Hidden
// entries (a leading dot), broken links, pipes, sockets and devices are left out.
class FolderListing
{
public:
    enum Order
    {
        ByName,
        AsStored
    };

    // Reads the folder behind folderFd, which stays open. Returns false when it cannot be read.
    // A pass that only counts needs no order.
    bool read(int folderFd, Order order = ByName);

    const std::vector<std::string> &files() const { return fileNames; }
    const std::vector<std::string> &folders() const { return folderNames; }

    // The order of names within a list: case-insensitive, "10" before "9", "_x" before "A".
    static bool nameLess(const std::string &a, const std::string &b);

private:
    std::vector<std::string> fileNames;
    std::vector<std::string> folderNames;
};

#endif

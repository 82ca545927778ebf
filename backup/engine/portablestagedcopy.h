#ifndef LUMOMATH_PORTABLESTAGEDCOPY_H
#define LUMOMATH_PORTABLESTAGEDCOPY_H

#include "backup/engine/stagedcopy.h"

#include <QFile>

#include <filesystem>
#include <string>

// The staged copy on the C++ standard library and Qt: the content through QFile into a hidden
// temporary name in the target folder, then the source's permission bits (where the file system
// keeps them) and modification time through std::filesystem, then a rename to the final name.
class PortableStagedCopy : public StagedCopy
{
public:
    PortableStagedCopy(const std::filesystem::path &sourceFolder, const std::filesystem::path &targetFolder,
                       const std::string &name);
    ~PortableStagedCopy() override;
    PortableStagedCopy(const PortableStagedCopy &) = delete;
    PortableStagedCopy &operator=(const PortableStagedCopy &) = delete;

    Result write(const std::atomic<bool> &cancelled) override;
    bool publish() override;
    int error() const override { return lastError; }

private:
    Result failWith(Result result, const std::error_code &error);
    Result failWith(Result result, const QFileDevice &file);
    Result copyContent(QFile &in, QFile &out, const std::atomic<bool> &cancelled);

    std::filesystem::path source;
    std::filesystem::path target;
    std::filesystem::path temporary;
    bool written = false; // the temporary file was created
    std::filesystem::file_time_type time;
    bool published = false;
    int lastError = 0;
};

#endif

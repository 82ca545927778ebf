#include "backup/engine/portablestagedcopy.h"

#include "backup/engine/portablefilesystem.h"

#include <QFile>

#include <cerrno>
#include <random>

namespace fs = std::filesystem;

namespace {

// Longer names than this get a random temporary name instead of one derived from theirs.
constexpr size_t kMaxDerivedName = 200;
constexpr qint64 kBufferSize = 1 << 20;
constexpr qint64 kChunk = 16 << 20;

QString qtPath(const fs::path &path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

std::string temporaryName(const std::string &name)
{
    if (name.size() <= kMaxDerivedName)
        return '.' + name + ".lumo-tmp";
    static thread_local std::minstd_rand generator{std::random_device{}()};
    return ".lumo-" + std::to_string(unsigned(generator())) + ".lumo-tmp";
}

} // namespace

PortableStagedCopy::PortableStagedCopy(const fs::path &sourceFolder, const fs::path &targetFolder,
                                       const std::string &name)
    : source(PortableFileSystem::child(sourceFolder, name)),
      target(PortableFileSystem::child(targetFolder, name))
{
    temporary = PortableFileSystem::child(targetFolder, temporaryName(name));
}

PortableStagedCopy::~PortableStagedCopy()
{
    if (written && !published) {
        std::error_code ec;
        fs::remove(temporary, ec);
    }
}

StagedCopy::Result PortableStagedCopy::failWith(Result result, const std::error_code &error)
{
    lastError = error ? error.value() : PortableFileSystem::systemError(std::errc::io_error);
    return result;
}

// The error of the QFile call that just failed. Unbuffered files call the system directly, so on
// Unix errno still tells why; elsewhere Qt's error kind is all there is.
StagedCopy::Result PortableStagedCopy::failWith(Result result, const QFileDevice &file)
{
#ifdef Q_OS_UNIX
    Q_UNUSED(file)
    lastError = errno != 0 ? errno : EIO;
#else
    lastError = PortableFileSystem::systemError(
        file.error() == QFileDevice::ResourceError ? std::errc::no_space_on_device : std::errc::io_error);
#endif
    return result;
}

StagedCopy::Result PortableStagedCopy::write(const std::atomic<bool> &cancelled)
{
    std::error_code ec;
    const fs::file_status status = fs::status(source, ec);
    if (ec || !fs::is_regular_file(status))
        return failWith(Result::SourceFailed, ec);
    time = fs::last_write_time(source, ec);
    if (ec)
        return failWith(Result::SourceFailed, ec);
    QFile in(qtPath(source));
    errno = 0;
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failWith(Result::SourceFailed, in);

    // What a killed run left under the temporary name is replaced.
    fs::remove(temporary, ec);
    QFile out(qtPath(temporary));
    errno = 0;
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return failWith(Result::TargetFailed, out);
    written = true;
    const Result copied = copyContent(in, out, cancelled);
    if (copied != Result::Done)
        return copied;
    out.close();
    // Without setuid, setgid and sticky; a file system without modes (FAT) keeps none.
    fs::permissions(temporary, status.permissions() & fs::perms::all, fs::perm_options::replace, ec);
    fs::last_write_time(temporary, time, ec);
    if (ec)
        return failWith(Result::TargetFailed, ec);
    return Result::Done;
}

StagedCopy::Result PortableStagedCopy::copyContent(QFile &in, QFile &out, const std::atomic<bool> &cancelled)
{
    QByteArray buffer(int(kBufferSize), Qt::Uninitialized);
    for (qint64 copied = 0;;) {
        // A stop request ends a large copy between chunks; a small file is always finished.
        if (copied >= kChunk && cancelled.load(std::memory_order_relaxed))
            return Result::Cancelled;
        errno = 0;
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            return failWith(Result::SourceFailed, in);
        if (n == 0)
            return Result::Done;
        errno = 0;
        if (out.write(buffer.constData(), n) != n)
            return failWith(Result::TargetFailed, out);
        copied += n;
    }
}

// The name is checked first, since a rename replaces what it finds; the window between check and
// rename is the same as any copy tool's. Some file systems (fusefat) stamp a renamed file with the
// current time, so the time is set once more under the final name.
bool PortableStagedCopy::publish()
{
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
        lastError = ec ? ec.value() : PortableFileSystem::systemError(std::errc::file_exists);
        return false;
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        lastError = ec.value();
        return false;
    }
    published = true;
    fs::last_write_time(target, time, ec);
    return true;
}

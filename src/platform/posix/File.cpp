/*
 * Wraps a POSIX descriptor as File. The openers return a File holding kNoFile when open fails.
 * Reads and writes go through pread and pwrite at explicit offsets, so they never use or move the
 * descriptor's shared file position. IdentityOf turns stat data into a FileIdentity for regular
 * files only, and serves both lookup by path and lookup by open handle.
 */
#include "platform/File.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A long write is made in pieces of this size: writing 1 GiB in 512 KiB
// calls spent over a second copying into the page cache, in 16 to 128 KiB
// calls about a tenth of that (perf, ext4 on this build machine).
constexpr std::size_t kWritePieceSize = 128 * 1024;

int Fd(File::Native native)
{
    return static_cast<int>(native);
}

std::optional<FileIdentity> IdentityOf(const struct stat& info)
{
    // Directories, FIFOs, devices and other non-regular files have no identity.
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    // Timestamps are combined into nanoseconds; for example, 2 s and 5 ns give 2000000005.
    identity.mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    identity.ctimeNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    return identity;
}

} // namespace

std::optional<FileIdentity> IdentifyFile(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return IdentityOf(info);
}

File& File::operator=(File&& other) noexcept
{
    // Without this self-check, Close would shut the descriptor and Release would then hand back
    // kNoFile.
    if (this != &other) {
        Close();
        m_native = other.Release();
    }
    return *this;
}

File File::OpenForReading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return File(fd < 0 ? kNoFile : fd);
}

File File::CreateForWriting(const std::string& path)
{
    // The mode 0644 still passes through the process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return File(fd < 0 ? kNoFile : fd);
}

bool File::Remove(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

void File::Close()
{
    if (m_native != kNoFile)
        ::close(Fd(m_native));
    // The descriptor is reset to kNoFile, so a second Close or a later move does nothing.
    m_native = kNoFile;
}

std::int64_t File::ReadAt(void* buffer, std::size_t size, std::uint64_t offset) const
{
    for (;;) {
        const ssize_t got = ::pread(Fd(m_native), buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // The return value is the number of bytes read, 0 at end of file, or -1 on an error other
        // than EINTR.
        return got;
    }
}

bool File::WriteAt(const void* data, std::size_t size, std::uint64_t offset)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // A 300 KiB write goes out as 128, 128 and 44 KiB, or in more calls if pwrite writes less.
        const ssize_t n = ::pwrite(Fd(m_native), bytes, std::min(size, kWritePieceSize), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, because it would otherwise loop forever.
        if (n <= 0)
            return false;
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool File::Flush()
{
    return ::fsync(Fd(m_native)) == 0;
}

bool File::Truncate(std::uint64_t length)
{
    return ::ftruncate(Fd(m_native), static_cast<off_t>(length)) == 0;
}

std::optional<std::uint64_t> File::Size() const
{
    struct stat info {};
    if (::fstat(Fd(m_native), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

void File::AdviseSequentialRead() const
{
    ::posix_fadvise(Fd(m_native), 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::optional<FileIdentity> File::Identity() const
{
    struct stat info {};
    if (::fstat(Fd(m_native), &info) != 0)
        return std::nullopt;
    return IdentityOf(info);
}

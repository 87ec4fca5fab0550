/*
 * Implements File and file identity on Windows over handles. Each read and write positions itself
 * from its own OVERLAPPED offset. Failures set errno through SetErrnoFromLastError, so callers
 * read a POSIX-style error. IdentityOf builds a FileIdentity from the volume serial, file index,
 * size and times. It serves both IdentifyFile, which opens a path only for its attributes, and
 * Identity on an already open File.
 */
#include "platform/File.h"

#include <algorithm>

#include <windows.h>

#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"

// Files are handles opened with every sharing mode, as a POSIX descriptor
// lets others read, write, rename and delete; reads and writes name their
// offset in an OVERLAPPED structure on a synchronous handle.
namespace {

// One ReadFile or WriteFile moves at most this much (a DWORD counts it).
constexpr std::size_t kPieceSize = 128 * 1024;

HANDLE Handle(File::Native native)
{
    return reinterpret_cast<HANDLE>(native);
}

OVERLAPPED At(std::uint64_t offset)
{
    OVERLAPPED at{};
    // Splits the 64-bit offset into halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// FILETIME ticks (100 ns since 1601) as nanoseconds.
std::int64_t Nanoseconds(std::int64_t ticks)
{
    // The 1601 epoch is kept, so values compare only with each other; 10,000,000 ticks (1 s) give
    // 1,000,000,000.
    return ticks * 100;
}

std::optional<FileIdentity> IdentityOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    // Both queries are needed: the first gives volume, index and size, the second the change time.
    if (!::GetFileInformationByHandle(handle, &info) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        SetErrnoFromLastError();
        return std::nullopt;
    }
    // Folders and reparse points get no identity, and errno is left as it was.
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return std::nullopt;
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.mtimeNs = Nanoseconds(basic.LastWriteTime.QuadPart);
    identity.ctimeNs = Nanoseconds(basic.ChangeTime.QuadPart);
    return identity;
}

} // namespace

std::optional<FileIdentity> IdentifyFile(const std::string& path)
{
    // Read-attributes access is enough for the queries, and every sharing mode lets others keep
    // using the file meanwhile.
    HANDLE handle = ::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return std::nullopt;
    }
    // The handle is closed whatever the result; errno was already set by any failure.
    auto identity = IdentityOf(handle);
    ::CloseHandle(handle);
    return identity;
}

File& File::operator=(File&& other) noexcept
{
    // Without this check, moving a File into itself would close its own handle first.
    if (this != &other) {
        Close();
        m_native = other.Release();
    }
    return *this;
}

File File::OpenForReading(const std::string& path)
{
    HANDLE handle = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        // An empty File signals failure; errno tells why.
        return File();
    }
    return File(reinterpret_cast<Native>(handle));
}

File File::CreateForWriting(const std::string& path)
{
    // CREATE_ALWAYS empties an existing file and creates a missing one.
    HANDLE handle = ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return File();
    }
    return File(reinterpret_cast<Native>(handle));
}

bool File::Remove(const std::string& path)
{
    if (::DeleteFileW(WidePath(path).c_str()))
        return true;
    SetErrnoFromLastError();
    return false;
}

void File::Close()
{
    if (m_native != kNoFile)
        ::CloseHandle(Handle(m_native));
    // Repeated calls do nothing once m_native is kNoFile.
    m_native = kNoFile;
}

std::int64_t File::ReadAt(void* buffer, std::size_t size, std::uint64_t offset) const
{
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    // One call reads at most 1 GiB so that the count fits a DWORD; a larger request returns a
    // short count and must be repeated.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 0x40000000));
    if (!::ReadFile(Handle(m_native), buffer, want, &got, &at)) {
        // A read at or past the end fails with ERROR_HANDLE_EOF on a synchronous handle. It is
        // reported as 0 bytes, as a POSIX read reports end of file.
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        SetErrnoFromLastError();
        return -1;
    }
    return got;
}

bool File::WriteAt(const void* data, std::size_t size, std::uint64_t offset)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD wrote = 0;
        // Writes in pieces of at most 128 KiB, advancing by what was written: 300 KiB goes out as
        // 128, 128 and 44 KiB.
        if (!::WriteFile(Handle(m_native), bytes, static_cast<DWORD>(std::min(size, kPieceSize)), &wrote, &at)) {
            SetErrnoFromLastError();
            return false;
        }
        // Zero bytes without an error would loop forever, so it fails here without setting errno.
        if (wrote == 0)
            return false;
        bytes += wrote;
        offset += wrote;
        size -= wrote;
    }
    return true;
}

bool File::Flush()
{
    if (::FlushFileBuffers(Handle(m_native)))
        return true;
    SetErrnoFromLastError();
    return false;
}

bool File::Truncate(std::uint64_t length)
{
    FILE_END_OF_FILE_INFO end{};
    // A shorter length cuts the file and a longer one extends it; the position of later writes is
    // unaffected, since each names its offset.
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (::SetFileInformationByHandle(Handle(m_native), FileEndOfFileInfo, &end, sizeof end))
        return true;
    SetErrnoFromLastError();
    return false;
}

std::optional<std::uint64_t> File::Size() const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(Handle(m_native), &size)) {
        SetErrnoFromLastError();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

void File::AdviseSequentialRead() const
{
    // Windows takes this advice only when a file is opened
    // (FILE_FLAG_SEQUENTIAL_SCAN); its read-ahead finds sequential reads
    // by itself.
}

std::optional<FileIdentity> File::Identity() const
{
    // The same data as IdentifyFile, taken from the open handle; nothing for a folder or reparse
    // point.
    return IdentityOf(Handle(m_native));
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileIdentity.h"

// One open regular file, closed when the object goes. Reads and writes name
// their offset and never move a shared position, so one File may be read by
// several threads at once; writes, Truncate and Flush belong to one thread.
// Files are opened beneath a download folder (FolderBeneath) or by path
// (OpenForReading below). Move-only.
//
// Failures are told by the results; errno says why, for the caller that
// reports it (a twin on a system with other error codes sets errno from
// them, as the C library there does).
class File {
public:
    // The system's handle: a descriptor on POSIX, a HANDLE elsewhere. Only
    // the platform layer makes or reads one.
    using Native = std::intptr_t;
    static constexpr Native kNoFile = -1;

    File() = default;
    explicit File(Native native) : m_native(native) {}
    ~File() { Close(); }
    File(File&& other) noexcept : m_native(other.Release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // An existing file opened read-only by path, following links as the
    // system does (for files the program itself names, not for names from a
    // server list). A closed File when it cannot be opened.
    static File OpenForReading(const std::string& path);
    // A file by path for writing, made when missing and emptied when
    // present, following links as OpenForReading does; readable by everyone,
    // written by its owner. A closed File when it cannot be made.
    static File CreateForWriting(const std::string& path);
    // Removes the file at path (a link itself, not what it points to).
    // False, errno set, when it could not be removed.
    static bool Remove(const std::string& path);

    bool IsOpen() const { return m_native != kNoFile; }
    void Close();

    // Reads up to size bytes at offset. The count read (0 at the end of the
    // file), or -1 when the read failed. Interrupted calls are retried.
    std::int64_t ReadAt(void* buffer, std::size_t size, std::uint64_t offset) const;
    // Writes all size bytes at offset, the file growing as needed. False
    // when they could not all be written.
    bool WriteAt(const void* data, std::size_t size, std::uint64_t offset);
    // Makes what was written durable (on the disk, not only in the cache).
    bool Flush();
    // Cuts or extends the file to length bytes.
    bool Truncate(std::uint64_t length);
    // The file's length now; nullopt when it cannot be asked.
    std::optional<std::uint64_t> Size() const;
    // Tells the system the file is about to be read from start to end.
    void AdviseSequentialRead() const;
    // The file's identity now (FileIdentity.h).
    std::optional<FileIdentity> Identity() const;

    Native NativeHandle() const { return m_native; }
    Native Release()
    {
        const Native native = m_native;
        m_native = kNoFile;
        return native;
    }

private:
    Native m_native = kNoFile;
};

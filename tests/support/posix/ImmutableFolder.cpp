/*
 * Sets and clears the Linux immutable inode flag on a folder for an ImmutableFolder's lifetime,
 * using the FS_IOC_GETFLAGS and FS_IOC_SETFLAGS ioctls.
 */
#include "support/TestData.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool SetImmutableFlag(const std::filesystem::path& folder, bool on)
{
    // O_DIRECTORY makes the open fail on anything but a folder; read-only access is enough for the
    // flag ioctls.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Read, modify, write: every other inode flag is kept as it was.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // Setting the flag needs CAP_LINUX_IMMUTABLE and a file system that supports it; without
        // them this yields false and Ok() is false.
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

ImmutableFolder::ImmutableFolder(const std::filesystem::path& folder) : m_folder(folder)
{
    m_set = SetImmutableFlag(m_folder, true);
}

ImmutableFolder::~ImmutableFolder()
{
    // The flag is cleared only when the constructor managed to set it.
    if (m_set)
        SetImmutableFlag(m_folder, false);
}

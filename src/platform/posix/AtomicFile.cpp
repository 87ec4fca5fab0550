/*
 * Writes content to a uniquely named temporary file beside path, flushes it to disk, then renames
 * it over path. A reader then sees either the old file or the whole new one, never a partly
 * written file.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/WriteWholly.h"

bool WriteFileAtomically(const std::string& path, const std::string& content, FileAccess access)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
    // The fsync and close below run even after a failed write, so the descriptor is always closed.
    // The rename happens only if every step succeeded.
    bool ok = ::fchmod(fd, mode) == 0 && WriteWholly(fd, content);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

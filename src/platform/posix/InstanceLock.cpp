/*
 * Allows one running instance per name by holding an exclusive flock on a lock file in
 * XDG_RUNTIME_DIR or /tmp. The lock lasts as long as the descriptor stays open, and Release or the
 * destructor closes it.
 */
#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The file that carries the lock for name.
std::string LockFilePath(const std::string& name)
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtimeDir != nullptr && *runtimeDir != '\0' ? runtimeDir : "/tmp";
    // Characters outside a safe set become '_'; the hash of the whole name
    // keeps names that differ only there apart.
    std::string safe;
    // The file name keeps up to 64 characters, with any outside the safe set written as '_'. A
    // 16-digit hex hash of the whole name follows, so "a b" and "a_b" get different files.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : name) {
        hash = (hash ^ c) * 1099511628211ull;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_' || c == '.';
        if (safe.size() < 64)
            safe += keep ? static_cast<char>(c) : '_';
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return folder + "/zorvath-" + safe + "-" + hex + ".lock";
}

} // namespace

InstanceLock::~InstanceLock()
{
    Release();
}

bool InstanceLock::Acquire(const std::string& name)
{
    // Any earlier lock is dropped first, so Acquire can be called again with another name.
    Release();
    if (name.empty())
        return true;
    const std::string path = LockFilePath(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    // A lock file that cannot be opened does not block the run; it goes on without a lock.
    if (fd < 0)
        return true;
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        // Only EWOULDBLOCK, meaning another holder, returns false. Any other flock error lets the
        // run go on without a lock.
        return !busy;
    }
    m_handle = fd;
    return true;
}

void InstanceLock::Release()
{
    if (m_handle != -1) {
        ::close(static_cast<int>(m_handle));
        m_handle = -1;
    }
}

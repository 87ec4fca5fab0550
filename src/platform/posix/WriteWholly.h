#pragma once

#include <cerrno>
#include <string>

#include <unistd.h>

// Writes every byte of content at fd's position, retrying short writes and
// interrupted calls. False when a write failed. Private to the POSIX twin.
inline bool WriteWholly(int fd, const std::string& content)
{
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        if (wrote > 0)
            done += static_cast<std::size_t>(wrote);
        else if (!(wrote < 0 && errno == EINTR))
            return false;
    }
    return true;
}

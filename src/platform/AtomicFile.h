#pragma once

#include <string>

// Who may read a file the program writes for itself.
enum class FileAccess {
    Everyone,  // the owner writes, everyone reads (0644 on POSIX)
    OwnerOnly, // only the owner reads and writes (0600 on POSIX)
};

// Replaces the file at path with content as one step: the bytes go into a
// new temporary beside it, are flushed to the disk, and the temporary is
// renamed over path. A reader sees the old file or the new one, never a
// part; a crash leaves at most a stray temporary. False when any step failed
// (the temporary is then removed and path is as it was). Any thread.
bool WriteFileAtomically(const std::string& path, const std::string& content,
                         FileAccess access = FileAccess::Everyone);

#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What makes a file's remembered digest still true: any change of any field
// (touched, rewritten, replaced, truncated) means the file must be hashed
// again. The fields are the system's own: on POSIX the device and inode
// numbers and the modify and change times of stat; another system puts its
// volume and file numbers and its write and change times there. Callers
// compare identities and store them, nothing more.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path now (following links); nullopt when it
// cannot be examined or is not a regular file. Any thread.
std::optional<FileIdentity> IdentifyFile(const std::string& path);

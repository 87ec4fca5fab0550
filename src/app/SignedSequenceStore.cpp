/*
 * Records, for each signing key id, the highest list sequence accepted and the digest of the lists
 * accepted with it, and decides whether newly signed lists may be accepted against that record.
 * The file store rereads its whole text file on every Read and Write and rewrites it atomically,
 * one line per key. Any malformed line or repeated key makes the whole file count as damaged.
 * DecideSequence turns a store's Found, Absent or Damaged answer into accept or refuse. The memory
 * store answers the same calls from a keyed container and a damaged flag.
 */
#include "app/SignedSequenceStore.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>


#include "platform/AtomicFile.h"
#include "platform/FileFolderStore.h"
#include "platform/Utf8Path.h"

namespace {

constexpr const char* kHeader = "# Accepted signed lists: key id, seq, digest of update.txt and setup.txt\n";
// The highest sequence kept is 2^63. ParseSequence's 19-digit cap keeps any parsed value below
// 10^19, which fits in 64 bits, so the sum cannot wrap before this comparison.
constexpr std::uint64_t kMaxSequence = std::uint64_t{1} << 63;

// Serializes Write's load, change and rewrite within this process; Read takes no lock.
std::mutex g_writeMutex;

// True only for exactly length characters, each a digit or a hex letter of the case asked for: key
// ids use upper case and digests lower case, so "AB" passes as upper but not as lower.
bool IsHex(const std::string& text, std::size_t length, bool upper)
{
    if (text.size() != length)
        return false;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
        if (!digit && !letter)
            return false;
    }
    return true;
}

bool ValidKeyId(const std::string& keyId)
{
    return IsHex(keyId, 16, true);
}

bool ValidRelease(const AcceptedRelease& release)
{
    return release.sequence <= kMaxSequence && IsHex(release.listsDigest, 64, false);
}

// Accepts plain decimal only, with no sign or blank; leading zeros pass, so "007" reads as 7.
bool ParseSequence(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= kMaxSequence;
}

using Entries = std::vector<std::pair<std::string, AcceptedRelease>>;

enum class LoadResult { Loaded, Missing, Damaged };

// Appends each valid line to entries in file order, skipping blank and '#' lines. Only a file that
// does not exist is Missing. Any other unreadable path, a line without exactly three fields, a bad
// field or a key id seen twice makes the whole file Damaged.
LoadResult Load(const std::string& path, Entries& entries)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Tested before the error code, so that a missing file is Missing and not Damaged.
    if (status.type() == std::filesystem::file_type::not_found)
        return LoadResult::Missing;
    if (error || status.type() != std::filesystem::file_type::regular)
        return LoadResult::Damaged;
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in)
        return LoadResult::Damaged;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string keyId, sequence, digest, extra;
        AcceptedRelease release;
        if (!(fields >> keyId >> sequence >> digest) || (fields >> extra) || !ValidKeyId(keyId) ||
            !ParseSequence(sequence, release.sequence) || !IsHex(digest, 64, false))
            return LoadResult::Damaged;
        release.listsDigest = digest;
        for (const auto& entry : entries)
            if (entry.first == keyId)
                return LoadResult::Damaged;
        entries.emplace_back(keyId, release);
    }
    return in.bad() ? LoadResult::Damaged : LoadResult::Loaded;
}

} // namespace

// Example with 5 recorded: 6 is accepted, 4 is refused as lower, and 5 is accepted only with the
// same digest. The same lists may therefore be seen again, but other lists may not reuse a number.
// With no record, any sequence is accepted.
SequenceDecision DecideSequence(const std::optional<AcceptedRelease>& recorded, std::uint64_t sequence,
                                const std::string& listsDigest)
{
    if (!recorded || sequence > recorded->sequence)
        return SequenceDecision::Accept;
    if (sequence < recorded->sequence)
        return SequenceDecision::RefuseLower;
    return listsDigest == recorded->listsDigest ? SequenceDecision::Accept
                                                : SequenceDecision::RefuseSameSeqOtherBytes;
}

SequenceDecision DecideSequence(const ISignedSequenceStore& store, const std::string& keyId, std::uint64_t sequence,
                                const std::string& listsDigest)
{
    AcceptedRelease release;
    switch (store.Read(keyId, release)) {
    case SequenceStoreRead::Found:
        return DecideSequence(release, sequence, listsDigest);
    case SequenceStoreRead::Absent:
        return DecideSequence(std::nullopt, sequence, listsDigest);
    case SequenceStoreRead::Damaged:
        break;
    }
    // A damaged record refuses every sequence rather than being treated as absent, which would
    // accept any.
    return SequenceDecision::RefuseStoreDamaged;
}

FileSignedSequenceStore::FileSignedSequenceStore(std::string path)
    : m_path(std::move(path))
{
}

SequenceStoreRead FileSignedSequenceStore::Read(const std::string& keyId, AcceptedRelease& out) const
{
    if (m_path.empty())
        return SequenceStoreRead::Absent;
    Entries entries;
    switch (Load(m_path, entries)) {
    case LoadResult::Missing:
        return SequenceStoreRead::Absent;
    case LoadResult::Damaged:
        return SequenceStoreRead::Damaged;
    case LoadResult::Loaded:
        break;
    }
    for (const auto& [id, release] : entries) {
        if (id == keyId) {
            out = release;
            return SequenceStoreRead::Found;
        }
    }
    return SequenceStoreRead::Absent;
}

bool FileSignedSequenceStore::Write(const std::string& keyId, const AcceptedRelease& release)
{
    // Refuses ids and releases that Load would reject, so a write cannot leave a file that reads
    // back as damaged.
    if (m_path.empty() || !ValidKeyId(keyId) || !ValidRelease(release))
        return false;
    std::lock_guard lock(g_writeMutex);
    std::error_code error;
    std::filesystem::create_directories(PathFromUtf8(m_path).parent_path(), error);

    Entries entries;
    // A damaged file is left as it is rather than overwritten; a missing one starts from no
    // entries.
    if (Load(m_path, entries) == LoadResult::Damaged)
        return false;
    bool replaced = false;
    for (auto& entry : entries) {
        if (entry.first == keyId) {
            entry.second = release;
            replaced = true;
        }
    }
    if (!replaced)
        entries.emplace_back(keyId, release);

    // Rewrites the whole file in Load's format, with entries in their loaded order and a new key
    // last.
    std::string content = kHeader;
    for (const auto& [id, accepted] : entries)
        content += id + " " + std::to_string(accepted.sequence) + " " + accepted.listsDigest + "\n";
    return WriteFileAtomically(m_path, content, FileAccess::OwnerOnly);
}

SequenceStoreRead MemorySignedSequenceStore::Read(const std::string& keyId, AcceptedRelease& out) const
{
    std::lock_guard lock(m_mutex);
    // The damaged flag fails both Read and Write, as a damaged file does.
    if (damaged)
        return SequenceStoreRead::Damaged;
    const auto found = releases.find(keyId);
    if (found == releases.end())
        return SequenceStoreRead::Absent;
    out = found->second;
    return SequenceStoreRead::Found;
}

bool MemorySignedSequenceStore::Write(const std::string& keyId, const AcceptedRelease& release)
{
    std::lock_guard lock(m_mutex);
    if (damaged)
        return false;
    releases[keyId] = release;
    return true;
}

std::string SystemSignedSequenceStorePath()
{
    const std::string folderStore = SystemFolderStorePath();
    if (folderStore.empty())
        return {};
    // Sits in the folder store file's directory. The result is empty when there is no folder
    // store, and the file store then reads no record and refuses to write.
    return Utf8FromPath(PathFromUtf8(folderStore).parent_path() / "Halvane.releases");
}

namespace {

// Finds the file anew on each call, so a changed environment (tests) is seen.
class EnvironmentSignedSequenceStore final : public ISignedSequenceStore {
public:
    SequenceStoreRead Read(const std::string& keyId, AcceptedRelease& out) const override
    {
        return FileSignedSequenceStore(SystemSignedSequenceStorePath()).Read(keyId, out);
    }
    bool Write(const std::string& keyId, const AcceptedRelease& release) override
    {
        return FileSignedSequenceStore(SystemSignedSequenceStorePath()).Write(keyId, release);
    }
};

} // namespace

ISignedSequenceStore& SystemSignedSequenceStore()
{
    // Built on the first call; it holds no state, so each call goes to the file at the path
    // current at that moment.
    static EnvironmentSignedSequenceStore store;
    return store;
}

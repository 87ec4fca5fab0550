/*
 * Stores MD5 digests of files, keyed by device and inode, in one cache file per download folder,
 * and checks that file whole when loading it. Load parses a format line, a checksum line and body
 * lines into m_entries; Find and Remember work on that map; Save rewrites the whole file when
 * m_changed is set, and SaveAtMostEvery limits how often it does.
 */
#include "planning/DigestCache.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "planning/Md5.h"
#include "platform/AtomicFile.h"
#include "platform/UserFolders.h"
#include "platform/Utf8Path.h"

namespace {

constexpr const char* FormatLine = "zorvath-digest-cache 1";
constexpr const char* ChecksumPrefix = "body-md5 ";

std::string Md5Hex(const std::string& bytes)
{
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, bytes.data(), bytes.size());
    Md5Final(&context);
    return DigestToHex(context.digest);
}

bool IsHexDigest(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

std::string DigestCacheFileFor(const std::string& folder)
{
    const std::string base = UserFolderPath(UserFolder::Cache);
    if (base.empty())
        return {};
    // "/games/x/" and "/games/x" are the same folder.
    std::string key = folder;
    // Trailing slashes are trimmed but a lone "/" is kept, so the root still hashes to a name of
    // its own.
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return base + "/zorvath/" + Md5Hex(key) + ".digests";
}

DigestCache::LoadResult DigestCache::Load()
{
    m_entries.clear();
    m_changed = false;
    std::ifstream in(PathFromUtf8(m_file), std::ios::binary);
    // A missing file leaves m_changed false: nothing is written until something is remembered.
    if (!in) {
        return LoadResult::Missing;
    }
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();

    const auto damaged = [this] {
        m_entries.clear();
        m_changed = true; // written whole again by Save
        return LoadResult::Damaged;
    };
    const auto firstEnd = text.find('\n');
    // The first line must equal the format line exactly.
    if (firstEnd == std::string::npos || text.compare(0, firstEnd, FormatLine) != 0)
        return damaged();
    const auto secondEnd = text.find('\n', firstEnd + 1);
    if (secondEnd == std::string::npos)
        return damaged();
    const auto checksumLine = text.substr(firstEnd + 1, secondEnd - firstEnd - 1);
    const std::string body = text.substr(secondEnd + 1);
    // The second line must hold the MD5 of everything after it, so a body cut short or altered
    // anywhere is rejected whole.
    if (checksumLine != ChecksumPrefix + Md5Hex(body))
        return damaged();

    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
        FileIdentity identity;
        char digest[33] = {};
        int consumed = 0;
        const int fields = std::sscanf(line.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %32s%n",
            &identity.device, &identity.inode, &identity.size, &identity.mtimeNs, &identity.ctimeNs, digest, &consumed);
        // Each line must give six fields with nothing after them (%n must reach the line's end)
        // and a digest of 32 lowercase hex digits; one bad line discards the whole file. A later
        // line for the same device and inode replaces an earlier one.
        if (fields != 6 || static_cast<std::size_t>(consumed) != line.size() || !IsHexDigest(digest))
            return damaged();
        m_entries[{identity.device, identity.inode}] = {identity, digest};
    }
    return LoadResult::Loaded;
}

std::optional<std::string> DigestCache::Find(const FileIdentity& identity) const
{
    const auto it = m_entries.find({identity.device, identity.inode});
    // An entry for the same device and inode whose other fields differ is stale and yields
    // nothing; it is not removed.
    if (it == m_entries.end() || !(it->second.first == identity))
        return std::nullopt;
    return it->second.second;
}

void DigestCache::Remember(const FileIdentity& identity, const std::string& md5Hex)
{
    auto& entry = m_entries[{identity.device, identity.inode}];
    // Remembering what is already held changes nothing, so it causes no write.
    if (entry.first == identity && entry.second == md5Hex)
        return;
    entry = {identity, md5Hex};
    m_changed = true;
}

bool DigestCache::Save(const Barrier& barrier)
{
    if (!m_changed)
        return true;
    // A barrier that refuses leaves m_changed set, so the same entries go with a later Save.
    if (barrier && !barrier())
        return false;
    std::string body;
    for (const auto& [key, entry] : m_entries) {
        const auto& id = entry.first;
        char line[160];
        std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %s\n", id.device,
            id.inode, id.size, id.mtimeNs, id.ctimeNs, entry.second.c_str());
        body += line;
    }
    // The checksum line covers the body exactly as written, which is what Load checks.
    const std::string text = std::string(FormatLine) + "\n" + ChecksumPrefix + Md5Hex(body) + "\n" + body;

    std::error_code error;
    const auto folder = PathFromUtf8(m_file).parent_path();
    // A failure to make the folder is not reported here; it shows as a failed write below.
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    if (!WriteFileAtomically(m_file, text, FileAccess::OwnerOnly))
        return false;
    m_changed = false;
    // Only a successful write starts the interval SaveAtMostEvery waits out.
    m_savedAt = std::chrono::steady_clock::now();
    return true;
}

bool DigestCache::SaveAtMostEvery(std::chrono::milliseconds interval, const Barrier& barrier)
{
    // Held back only when there is something to write and the last write is recent; with nothing
    // changed Save returns true at once, and before any write Save runs. Example: 1000 ms
    // interval, write at 0, change at 200: calls before 1000 return true without writing.
    if (m_changed && m_savedAt && std::chrono::steady_clock::now() - *m_savedAt < interval)
        return true;
    return Save(barrier);
}

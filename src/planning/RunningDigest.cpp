/*
 * Keeps the MD5 and byte count of data fed in pieces: each seed function resets, then hashes a
 * file's first length bytes by positioned reads; later Update calls add blocks; Hex finalizes a
 * copy so feeding can go on.
 */
#include "planning/RunningDigest.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/File.h"

namespace {

// Small on purpose: seeding runs beside transfers whose memory is counted.
constexpr std::size_t SeedReadSize = 256 * 1024;

} // namespace

void RunningDigest::Reset()
{
    Md5Init(&m_context);
    m_length = 0;
}

bool RunningDigest::SeedFromFile(const std::string& path, std::uint64_t length)
{
    const File file = File::OpenForReading(path);
    if (!file.IsOpen()) {
        Reset();
        return false;
    }
    return SeedFromOpenFile(file, length);
}

bool RunningDigest::SeedFromOpenFile(const File& file, std::uint64_t length)
{
    Reset();
    // Sized to min(SeedReadSize, length); for length 0 it is empty and the loop is skipped.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(SeedReadSize, length)));
    std::uint64_t done = 0;
    while (done < length) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
        const std::int64_t got = file.ReadAt(buffer.data(), want, done);
        // A failed read, or an end of file before length, resets so no partial prefix remains.
        if (got <= 0) {
            Reset();
            return false;
        }
        Update(buffer.data(), static_cast<std::size_t>(got));
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

void RunningDigest::Update(const void* data, std::size_t size)
{
    Md5Update(&m_context, data, size);
    m_length += size;
}

std::string RunningDigest::Hex() const
{
    Md5Context copy = m_context;
    Md5Final(&copy);
    return DigestToHex(copy.digest);
}

/*
 * Builds the new file strictly in file order through the read and write callbacks given at
 * construction, feeding every byte written into the running MD5. m_built marks how much of the new
 * file's start is written. Each Fetched call first fills the gap before its offset from old-file
 * blocks via CopyOldUpTo, and Finish fills the rest up to the file's length.
 */
#include "planning/PatchBuilder.h"

#include <algorithm>

// The buffer holds one block, the most a single copy step reads.
PatchBuilder::PatchBuilder(const BlockMap& map, BlockSources sources, ReadAtFunction readOld,
                           WriteAtFunction writeNew)
    : m_map(map), m_sources(std::move(sources)), m_readOld(std::move(readOld)), m_writeNew(std::move(writeNew)),
      m_buffer(map.blockSize)
{
}

void PatchBuilder::ContinueFrom(const RunningDigest& digest)
{
    m_digest = digest;
    // m_built starts at the digest's length, so the bytes built always equal the bytes hashed.
    m_built = digest.Length();
}

PatchBuilder::Result PatchBuilder::CopyOldUpTo(std::uint64_t end)
{
    while (m_built < end) {
        const std::size_t block = static_cast<std::size_t>(m_built / m_map.blockSize);
        const std::int64_t source = m_sources.oldOffset[block];
        if (source == BlockSources::kMissing)
            return Result::NotCovered;
        // A fetched piece may have ended inside this block: copy from there.
        const std::uint64_t within = m_built - m_map.BlockOffset(block);
        const std::size_t length = static_cast<std::size_t>(
            std::min<std::uint64_t>(m_map.BlockLength(block) - within, end - m_built));
        std::size_t have = 0;
        while (have < length) {
            const std::int64_t n =
                m_readOld(m_buffer.data() + have, length - have, static_cast<std::uint64_t>(source) + within + have);
            // readOld may return short counts, so reading loops; zero or a negative count ends the
            // build.
            if (n <= 0)
                return Result::ReadFailed;
            have += static_cast<std::size_t>(n);
        }
        if (!m_writeNew(m_buffer.data(), length, m_built))
            return Result::WriteFailed;
        m_digest.Update(m_buffer.data(), length);
        m_built += length;
        m_reused += length;
    }
    return Result::Ok;
}

PatchBuilder::Result PatchBuilder::Fetched(std::uint64_t offset, const void* data, std::size_t size)
{
    // A piece starting before m_built is refused, so no byte is written or hashed twice.
    if (offset < m_built || offset + size > m_map.fileLength)
        return Result::OutOfOrder;
    if (const Result copied = CopyOldUpTo(offset); copied != Result::Ok)
        return copied;
    if (size > 0 && !m_writeNew(data, size, offset))
        return Result::WriteFailed;
    m_digest.Update(data, size);
    m_built += size;
    m_fetched += size;
    return Result::Ok;
}

PatchBuilder::Result PatchBuilder::Finish(std::string& digest)
{
    if (const Result copied = CopyOldUpTo(m_map.fileLength); copied != Result::Ok)
        return copied;
    digest = m_digest.Hex();
    return Result::Ok;
}

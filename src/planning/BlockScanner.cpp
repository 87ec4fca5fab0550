/*
 * Finds where each block of a new file, as a BlockMap describes it, already lies in an old file,
 * and turns the blocks not found into byte ranges to fetch. FindOldBlocks drives the scan:
 * SlidingReader keeps a forward-moving window of the old file in memory, WeakIndex turns away most
 * offsets by their rolling weak sum, and MarkFound confirms candidates with the strong hash and
 * records them in BlockSources. A short last block is looked for apart, after the scan.
 * ReusedBytes, MissingRanges and WorthPatching only read the finished BlockSources.
 */
#include "planning/BlockScanner.h"

#include <algorithm>
#include <cstring>

namespace {

// The old file through a window that slides forward: the bytes
// [m_start, m_start + m_length) are in m_buffer.
class SlidingReader {
public:
    // The reader holds read by reference, so that function must outlive it; the buffer's capacity
    // is fixed here.
    SlidingReader(const ReadAtFunction& read, std::uint64_t length, std::size_t capacity)
        : m_read(read), m_fileLength(length), m_buffer(capacity) {}

    // Makes [offset, offset + size) readable through At; false when a read
    // fails. offset never goes backwards; size is at most half the capacity.
    bool Ensure(std::uint64_t offset, std::size_t size)
    {
        if (offset >= m_start && offset + size <= m_start + m_length)
            return true;
        // The part of the window at or after offset is kept and moved to the front, so a step of
        // one byte rereads nothing. Example: window [0, 4 MiB), Ensure(4 MiB - 10, 11) keeps 10
        // bytes and reads on from 4 MiB.
        const std::size_t keep =
            offset < m_start + m_length ? static_cast<std::size_t>(m_start + m_length - offset) : 0;
        if (keep > 0)
            std::memmove(m_buffer.data(), m_buffer.data() + (offset - m_start), keep);
        m_start = offset;
        m_length = keep;
        // Fills the buffer as far as the file allows, looping because a read may return fewer
        // bytes than asked; a read of zero or less makes Ensure fail.
        while (m_length < m_buffer.size() && m_start + m_length < m_fileLength) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(m_buffer.size() - m_length, m_fileLength - m_start - m_length));
            const std::int64_t n = m_read(m_buffer.data() + m_length, want, m_start + m_length);
            if (n <= 0)
                return false;
            m_length += static_cast<std::size_t>(n);
        }
        return offset + size <= m_start + m_length;
    }
    const unsigned char* At(std::uint64_t offset) const { return m_buffer.data() + (offset - m_start); }

private:
    const ReadAtFunction& m_read;
    std::uint64_t m_fileLength;
    std::vector<unsigned char> m_buffer;
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
};

// The weak sums of the full-size blocks: a bitset that turns away most
// offsets in one memory read, then the sums sorted for the few that pass.
class WeakIndex {
public:
    explicit WeakIndex(const BlockMap& map, std::size_t fullBlocks)
    {
        // Grows the filter until it has at least 16 slots per block, from 16 bits up to 28.
        // Example: 10000 blocks need 160000 slots, so 18 bits (262144 slots); up to 4096 blocks it
        // stays at 16 bits.
        while ((std::size_t{1} << m_bits) < fullBlocks * 16 && m_bits < 28)
            ++m_bits;
        m_filter.assign((std::size_t{1} << m_bits) / 64 + 1, 0);
        m_sorted.reserve(fullBlocks);
        for (std::size_t i = 0; i < fullBlocks; ++i) {
            const std::uint32_t slot = Slot(map.blocks[i].weak);
            m_filter[slot / 64] |= std::uint64_t{1} << (slot % 64);
            m_sorted.push_back({map.blocks[i].weak, i});
        }
        // Sorted by weak sum, then by block index, so ForEach can find equal sums by binary search
        // and visit them in index order.
        std::sort(m_sorted.begin(), m_sorted.end());
    }
    bool MayHave(std::uint32_t weak) const
    {
        const std::uint32_t slot = Slot(weak);
        return (m_filter[slot / 64] >> (slot % 64)) & 1;
    }
    // The blocks whose weak sum is weak, in index order.
    template <class Visit> void ForEach(std::uint32_t weak, Visit visit) const
    {
        // The pair with index 0 sorts before every real entry with this weak sum, so lower_bound
        // lands on the first of them.
        auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), std::pair<std::uint32_t, std::size_t>{weak, 0});
        for (; it != m_sorted.end() && it->first == weak; ++it)
            visit(it->second);
    }

private:
    // The polynomial sum's low bits depend only on the bytes' low bits;
    // a multiply spreads every bit into the top ones the slot is taken from.
    std::uint32_t Slot(std::uint32_t weak) const { return (weak * 0x9E3779B1u) >> (32 - m_bits); }

    int m_bits = 16;
    std::vector<std::uint64_t> m_filter;
    std::vector<std::pair<std::uint32_t, std::size_t>> m_sorted;
};

// Marks every still missing block among candidates whose strong hash is
// strong as found at offset; the first one marked, or nothing.
std::optional<std::size_t> MarkFound(const BlockMap& map, const WeakIndex& index, std::uint32_t weak,
                                     const unsigned char* window, std::uint64_t offset, BlockSources& sources)
{
    // The strong hash is computed at most once per offset, and only when a candidate block is
    // still missing.
    std::optional<StrongHash> strong;
    std::optional<std::size_t> first;
    index.ForEach(weak, [&](std::size_t block) {
        if (sources.oldOffset[block] != BlockSources::kMissing)
            return;
        if (!strong)
            strong = StrongHashOf(window, map.blockSize);
        // Every missing block with this strong hash is marked at the same offset, so identical
        // blocks of the new file all take their bytes from one place.
        if (*strong == map.blocks[block].strong) {
            sources.oldOffset[block] = static_cast<std::int64_t>(offset);
            if (!first)
                first = block;
        }
    });
    return first;
}

// The short last block of the new file, looked for at its own offset and at
// the old file's end.
bool FindShortLastBlock(const BlockMap& map, const ReadAtFunction& readOld, std::uint64_t oldLength,
                        BlockSources& sources)
{
    const std::size_t last = map.blocks.size() - 1;
    const std::size_t length = map.BlockLength(last);
    std::vector<unsigned char> buffer(length);
    // The second offset is clamped to 0 when the old file is shorter than the block; an offset
    // where the block would run past the old end is skipped.
    for (const std::uint64_t offset : {map.BlockOffset(last), oldLength - std::min<std::uint64_t>(oldLength, length)}) {
        if (offset + length > oldLength)
            continue;
        std::size_t have = 0;
        // Reads until the block is whole, since a read may return less; one failed read fails the
        // whole search.
        while (have < length) {
            const std::int64_t n = readOld(buffer.data() + have, length - have, offset + have);
            if (n <= 0)
                return false;
            have += static_cast<std::size_t>(n);
        }
        if (StrongHashOf(buffer.data(), length) == map.blocks[last].strong) {
            sources.oldOffset[last] = static_cast<std::int64_t>(offset);
            break;
        }
    }
    // True also when the block was not found; it then stays kMissing.
    return true;
}

} // namespace

std::size_t BlockSources::FoundCount() const
{
    return static_cast<std::size_t>(
        std::count_if(oldOffset.begin(), oldOffset.end(), [](std::int64_t o) { return o != kMissing; }));
}

std::optional<BlockSources> FindOldBlocks(const BlockMap& map, const ReadAtFunction& readOld,
                                          std::uint64_t oldLength)
{
    BlockSources sources;
    sources.oldOffset.assign(map.blocks.size(), BlockSources::kMissing);
    const std::size_t size = map.blockSize;
    // Only a last block shorter than blockSize is kept out of the rolling scan, which compares
    // full-size windows only.
    const bool shortLast = !map.blocks.empty() && map.BlockLength(map.blocks.size() - 1) < size;
    const std::size_t fullBlocks = map.blocks.size() - (shortLast ? 1 : 0);
    if (fullBlocks > 0 && oldLength >= size) {
        const WeakIndex index(map, fullBlocks);
        RollingSum rolling(size);
        // The window is at least four blocks, so the size + 1 bytes asked of Ensure stay within
        // half of it.
        SlidingReader old(readOld, oldLength, std::max<std::size_t>(std::size_t{4} << 20, 4 * size));
        std::uint64_t offset = 0;
        std::size_t expected = 0; // the block tried first at offset
        while (offset + size <= oldLength) {
            if (!old.Ensure(offset, size))
                return std::nullopt;
            // The block after the last match is tried first with the strong hash alone; where old
            // and new agree over a run, each block matches here and the scan jumps block by block
            // with no rolling sum. Example: identical files of 3 full blocks match at 0, size and
            // 2·size.
            if (expected < fullBlocks && sources.oldOffset[expected] == BlockSources::kMissing &&
                StrongHashOf(old.At(offset), size) == map.blocks[expected].strong) {
                sources.oldOffset[expected] = static_cast<std::int64_t>(offset);
                offset += size;
                ++expected;
                continue;
            }
            // The weak sum is computed whole once each time the byte-by-byte loop is entered, then
            // updated by Roll.
            std::uint32_t weak = rolling.Of(old.At(offset), size);
            for (;;) {
                if (index.MayHave(weak)) {
                    if (const auto found = MarkFound(map, index, weak, old.At(offset), offset, sources)) {
                        offset += size;
                        // The next offset first tries the block after the lowest-indexed one just
                        // found.
                        expected = *found + 1;
                        break;
                    }
                }
                // The window already ends at the old file's end, so no byte is left to roll in;
                // offset = oldLength ends the outer loop.
                if (offset + size >= oldLength) {
                    offset = oldLength;
                    break;
                }
                // One byte past the window is needed: Roll drops the byte at offset and takes in
                // the one at offset + size.
                if (!old.Ensure(offset, size + 1))
                    return std::nullopt;
                weak = rolling.Roll(old.At(offset)[0], old.At(offset)[size]);
                ++offset;
            }
        }
    }
    if (shortLast && !FindShortLastBlock(map, readOld, oldLength, sources))
        return std::nullopt;
    return sources;
}

std::uint64_t ReusedBytes(const BlockMap& map, const BlockSources& sources)
{
    std::uint64_t reused = 0;
    // Each found block counts with its own length, so a found short last block adds less than
    // blockSize.
    for (std::size_t i = 0; i < sources.oldOffset.size(); ++i)
        if (sources.oldOffset[i] != BlockSources::kMissing)
            reused += map.BlockLength(i);
    return reused;
}

ByteRanges MissingRanges(const BlockMap& map, const BlockSources& sources, std::uint64_t bridgeBytes)
{
    ByteRanges missing;
    for (std::size_t i = 0; i < sources.oldOffset.size(); ++i)
        if (sources.oldOffset[i] == BlockSources::kMissing)
            missing.Add(map.BlockOffset(i), map.BlockOffset(i) + map.BlockLength(i));
    ByteRanges bridged;
    // The gap is capped at one block. Example: with 4096-byte blocks and the default 64 KiB, one
    // found block between two missing ones is fetched with them, while two found blocks in a row
    // leave two ranges.
    bridgeBytes = std::min<std::uint64_t>(bridgeBytes, map.blockSize);
    const auto& ranges = missing.Ranges();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        bridged.Add(ranges[i].first, ranges[i].end);
        if (i + 1 < ranges.size() && ranges[i + 1].first - ranges[i].end <= bridgeBytes)
            bridged.Add(ranges[i].end, ranges[i + 1].first);
    }
    return bridged;
}

bool WorthPatching(const BlockMap& map, const BlockSources& sources)
{
    // Example: with 25 blocks, 3 found gives 30 >= 25 and patching is worth it; 2 found gives 20
    // and it is not.
    return !map.blocks.empty() && sources.FoundCount() * 10 >= map.blocks.size();
}

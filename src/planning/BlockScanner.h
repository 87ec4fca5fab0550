#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "planning/BlockMap.h"
#include "planning/ByteRanges.h"

// Finding a new file's blocks in the old bytes present on disk, and the
// ranges of the new file left to fetch. Pure, any thread.

// Where each block of the new file (by the map) stands in the old file.
struct BlockSources {
    static constexpr std::int64_t kMissing = -1;
    std::vector<std::int64_t> oldOffset; // per block: offset in the old file, or kMissing

    std::size_t FoundCount() const;
};

// Scans the old file's oldLength bytes at every byte offset: a block's own
// offset (the one after the last match) is tried first with the strong
// hash alone; otherwise the weak sum rolls on byte by byte, a bitset filter
// turns most offsets away, the weak sums are compared on a filter hit and
// the strong hash is computed only when one is equal. After a match the
// scan jumps a whole block. A short last block is looked for at its own
// offset and at the old file's end. Nothing when a read fails.
std::optional<BlockSources> FindOldBlocks(const BlockMap& map, const ReadAtFunction& readOld,
                                          std::uint64_t oldLength);

// Bytes of the new file the old one supplies.
std::uint64_t ReusedBytes(const BlockMap& map, const BlockSources& sources);

// Gaps between missing ranges of at most this many bytes are fetched too:
// one range fewer costs less than the bytes it saves (a request, or a part
// header and a seek on the server).
inline constexpr std::uint64_t kBridgedGapBytes = 64u * 1024;

// The ranges of the new file to fetch: neighbouring missing blocks in one
// range, gaps up to bridgeBytes (and at most one block) bridged.
ByteRanges MissingRanges(const BlockMap& map, const BlockSources& sources,
                         std::uint64_t bridgeBytes = kBridgedGapBytes);

// Whether patching is worth it: at least a tenth of the blocks were found
// (an empty new file never is).
bool WorthPatching(const BlockMap& map, const BlockSources& sources);

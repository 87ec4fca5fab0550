#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "planning/BlockMap.h"
#include "planning/BlockScanner.h"
#include "planning/RunningDigest.h"

// Builds the new file from the old file's blocks and the fetched ranges, in
// file order, feeding the MD5 as it goes: fetched bytes are handed in the
// order of the file; before each piece the blocks the old file supplies up to
// its offset are copied, and Finish copies the rest. The old file is only
// read. One thread.
class PatchBuilder {
public:
    using WriteAtFunction = std::function<bool(const void* data, std::size_t size, std::uint64_t offset)>;

    enum class Result : int {
        Ok = 0,
        ReadFailed = 1,   // the old file could not be read
        WriteFailed = 2,  // the new file could not be written
        OutOfOrder = 3,   // fetched bytes before what is built, or past the end
        NotCovered = 4,   // a block neither found in the old file nor fetched
    };

    PatchBuilder(const BlockMap& map, BlockSources sources, ReadAtFunction readOld, WriteAtFunction writeNew);

    // Goes on from a partial file that already holds the new file's first
    // digest.Length() bytes (an earlier patch cut short): digest is their
    // MD5. Before any other call.
    void ContinueFrom(const RunningDigest& digest);
    // Fetched bytes of the new file at offset (at or after Built()).
    Result Fetched(std::uint64_t offset, const void* data, std::size_t size);
    // Copies what is left from the old file; the new file's MD5 (32
    // lowercase hex digits) in digest.
    Result Finish(std::string& digest);

    // Bytes of the new file written so far, all from its start.
    std::uint64_t Built() const { return m_built; }
    std::uint64_t ReusedBytes() const { return m_reused; }
    std::uint64_t FetchedBytes() const { return m_fetched; }

private:
    Result CopyOldUpTo(std::uint64_t end);

    const BlockMap& m_map;
    BlockSources m_sources;
    ReadAtFunction m_readOld;
    WriteAtFunction m_writeNew;
    RunningDigest m_digest;
    std::vector<unsigned char> m_buffer;
    std::uint64_t m_built = 0;
    std::uint64_t m_reused = 0;
    std::uint64_t m_fetched = 0;
};

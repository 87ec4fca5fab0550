#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "planning/BlockMap.h"
#include "planning/BlockScanner.h"
#include "planning/PartialFile.h"
#include "planning/PatchBuilder.h"
#include "planning/PlanEntry.h"
#include "platform/File.h"
#include "transfer/TransferEngine.h"

// The patch of one listed file (PlanAction::Patch): its block map as it
// arrives, the scan of the old file under the final name, the ranges of the
// new file still to fetch (in file order, several a request where the server
// answers that) and the new file
// built in the partial file in file order with its MD5. The old file is only
// read. Made by EntryTransfer for one attempt; download thread only.
class EntryPatch {
public:
    // Why a patch gave way to a plain download. Stable values.
    enum class Start : int {
        Ready = 0,
        MapTooLong = 1,  // the map passed kMaxBlockMapBytes
        MapRefused = 2,  // not a map of the listed file (BlockMapFault)
        NoOldFile = 3,   // the old file cannot be opened or read
        TooLittle = 4,   // less than a tenth of the blocks found
    };

    explicit EntryPatch(const PlanEntry& entry) : m_entry(entry) {}

    // The map's bytes as they come; false once they pass kMaxBlockMapBytes.
    bool MapBytes(const char* data, std::size_t size);
    bool MapTooLong() const { return m_mapTooLong; }

    // The map arrived whole: reads it, scans the old file and readies the
    // build into out (the partial file open for writing), which goes on
    // from the partial's first built bytes when digest holds their MD5.
    Start Begin(const PartialFile& file, PartialWriter& out, const RunningDigest& built);

    // The request for what of url is still to fetch after the bytes built:
    // the next ranges (up to kRangesPerRequest) in one request when several,
    // else the next range alone; nothing when every range came.
    std::optional<TransferRequest> NextRequest(const std::string& url, bool severalRanges) const;
    // Ranges asked in one request at most (the Range line stays short).
    static constexpr std::size_t kRangesPerRequest = 32;
    // Fetched bytes at offset of the new file: built in.
    bool Fetched(std::uint64_t offset, const char* data, std::size_t size);
    // Builds the rest from the old file; the new file's MD5 text, or
    // nothing when it could not be built.
    std::optional<std::string> Finish();

    // Bytes of the new file the old one supplies beyond those built before,
    // and bytes the ranges fetch (bridged gaps included).
    std::uint64_t ReusedBytes() const { return m_reusedPlanned; }
    std::uint64_t BytesToFetch() const { return m_ranges.Total(); }
    std::uint64_t FetchedBytes() const { return m_builder ? m_builder->FetchedBytes() : 0; }

private:
    const PlanEntry& m_entry;
    std::string m_mapBytes;
    bool m_mapTooLong = false;
    BlockMap m_map;
    File m_old;
    ByteRanges m_ranges;
    std::uint64_t m_reusedPlanned = 0;
    std::optional<PatchBuilder> m_builder;
};

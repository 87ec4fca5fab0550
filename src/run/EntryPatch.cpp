/*
 * Patches one listed file from its old copy. MapBytes gathers the block map as it streams in.
 * Begin parses the map, scans the old final file for reusable blocks and plans the ranges still
 * missing beyond what the partial already holds. NextRequest turns those ranges into requests,
 * Fetched builds the received bytes in, and Finish fills the rest from the old file and returns
 * the new MD5. When Begin returns anything but Ready no builder exists, so Fetched then fails and
 * Finish gives nothing.
 */
#include "run/EntryPatch.h"

#include <algorithm>

#include "planning/RunningDigest.h"

bool EntryPatch::MapBytes(const char* data, std::size_t size)
{
    // An over-long chunk is not appended; the flag makes Begin answer MapTooLong.
    if (m_mapBytes.size() + size > kMaxBlockMapBytes) {
        m_mapTooLong = true;
        return false;
    }
    m_mapBytes.append(data, size);
    return true;
}

EntryPatch::Start EntryPatch::Begin(const PartialFile& file, PartialWriter& out, const RunningDigest& built)
{
    if (m_mapTooLong)
        return Start::MapTooLong;
    if (ParseBlockMap(m_mapBytes, m_entry.size, m_entry.md5, m_map) != BlockMapFault::None)
        return Start::MapRefused;
    std::string().swap(m_mapBytes); // frees it, as an assignment would not
    // A file that cannot be opened, or whose size is unknown, gives NoOldFile.
    const auto oldLength = file.OpenFinalForReading(m_old).Ok() ? m_old.Size() : std::nullopt;
    if (!oldLength)
        return Start::NoOldFile;
    m_old.AdviseSequentialRead();
    const ReadAtFunction readOld = [this](void* buffer, std::size_t size, std::uint64_t offset) {
        return m_old.ReadAt(buffer, size, offset);
    };
    const auto sources = FindOldBlocks(m_map, readOld, *oldLength);
    if (!sources)
        return Start::NoOldFile;
    if (!WorthPatching(m_map, *sources))
        return Start::TooLittle;

    // What the partial file already holds is neither fetched nor copied again.
    const std::uint64_t done = built.Length();
    const ByteRanges missing = MissingRanges(m_map, *sources);
    // Ranges end exclusively: with 1000 bytes done, a missing [500,3000) becomes [1000,3000) and
    // [0,800) is dropped.
    for (const auto& range : missing.Ranges())
        if (range.end > done)
            m_ranges.Add(std::max(range.first, done), range.end);
    // For example, length 10000, 1000 done and 2000 to fetch leave 7000 reused.
    m_reusedPlanned = m_map.fileLength - done - m_ranges.Total();
    // The writer is captured by reference, so out must stay alive while the builder is used.
    m_builder.emplace(m_map, *sources, readOld, [&out](const void* data, std::size_t size, std::uint64_t offset) {
        return out.WriteAt(offset, static_cast<const char*>(data), size);
    });
    if (done > 0)
        m_builder->ContinueFrom(built);
    return Start::Ready;
}

std::optional<TransferRequest> EntryPatch::NextRequest(const std::string& url, bool severalRanges) const
{
    // What was built came whole and in order: a range cut short goes on
    // where its bytes end.
    const std::uint64_t built = m_builder ? m_builder->Built() : 0;
    std::vector<ClosedRange> next;
    for (const auto& range : m_ranges.Ranges()) {
        if (range.end <= built)
            continue;
        // The last offset is inclusive: [4096,8192) with 5000 built asks for bytes 5000 to 8191.
        next.push_back({std::max(range.first, built), range.end - 1});
        if (!severalRanges || next.size() == kRangesPerRequest)
            break;
    }
    if (next.empty())
        return std::nullopt;
    TransferRequest request;
    request.url = url;
    request.knownSize = m_entry.size;
    // A single range goes as plain offsets, so no multi-range answer is needed.
    if (next.size() >= 2) {
        request.ranges = std::move(next);
    } else {
        request.startOffset = next.front().first;
        request.lastOffset = next.front().last;
    }
    return request;
}

bool EntryPatch::Fetched(std::uint64_t offset, const char* data, std::size_t size)
{
    return m_builder && m_builder->Fetched(offset, data, size) == PatchBuilder::Result::Ok;
}

std::optional<std::string> EntryPatch::Finish()
{
    std::string digest;
    if (!m_builder || m_builder->Finish(digest) != PatchBuilder::Result::Ok)
        return std::nullopt;
    return digest;
}

/*
 * Exercises block-map delta patching on in-memory strings. A map is made from the new bytes,
 * written out and parsed back, and the old bytes are scanned for the map's blocks. The byte ranges
 * still missing are computed, and PatchBuilder rebuilds the new file from reused old blocks plus
 * the fetched ranges. ReaderOf and Patch take the place of the file reader and the server, so each
 * test can check exactly how many bytes were fetched and reused and that the final digest matches.
 * Refusals cover damaged maps, fetches out of order or left out, and going on from a partial
 * build.
 */
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "planning/BlockMap.h"
#include "planning/BlockScanner.h"
#include "planning/Md5.h"
#include "planning/PatchBuilder.h"
#include "planning/RunningDigest.h"
#include "support/TestData.h"

namespace {

// Block size of every map built here unless a test passes its own; small enough that each case
// needs only a few kilobytes of data.
constexpr std::uint32_t kBlock = 1024;

// The lambda captures bytes by reference, so the string must outlive the reader. A read at or past
// the end returns 0, and one that runs past the end is cut to the bytes left: size 1024 at offset
// 4500 of 5000 bytes gives 500.
ReadAtFunction ReaderOf(const std::string& bytes)
{
    return [&bytes](void* buffer, std::size_t size, std::uint64_t offset) -> std::int64_t {
        if (offset >= bytes.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, n);
        return static_cast<std::int64_t>(n);
    };
}

// The map's file length is that of bytes, while its listed digest is whatever md5 is given, which
// need not be the digest of bytes (the hostile-map test relies on this).
BlockMap MapOf(const std::string& bytes, const std::string& md5, std::uint32_t blockSize = kBlock)
{
    return *MakeBlockMap(ReaderOf(bytes), bytes.size(), md5, blockSize);
}

// What one Patch run produced: the rebuilt bytes, the digest Finish reported, the fetched and
// reused byte counts, and WorthPatching's verdict.
struct Patched {
    std::string bytes;
    std::string md5;
    std::uint64_t fetched = 0;
    std::uint64_t reused = 0;
    bool worth = false;
};

// Scans old against the map, fetches the missing ranges from served in file
// order (as the server would send them) and builds the new file.
Patched Patch(const BlockMap& map, const std::string& old, const std::string& served, std::uint64_t bridge = 0)
{
    // For each block of the map, the scan records where in old it was found, if it was found at
    // all.
    const auto sources = FindOldBlocks(map, ReaderOf(old), old.size());
    EXPECT_TRUE(sources);
    Patched out;
    out.worth = WorthPatching(map, *sources);
    // bridge is the largest gap of found blocks that is still fetched so that two missing ranges
    // become one; 0 joins only ranges that touch.
    const ByteRanges missing = MissingRanges(map, *sources, bridge);
    // The sink writes each piece at its own offset and grows the string as needed, so pieces from
    // old and from the server may come in any order; returning true lets the build go on.
    PatchBuilder builder(map, *sources, ReaderOf(old), [&](const void* data, std::size_t size, std::uint64_t offset) {
        if (out.bytes.size() < offset + size)
            out.bytes.resize(offset + size);
        std::memcpy(out.bytes.data() + offset, data, size);
        return true;
    });
    // Each missing range is served from the new bytes at the same offsets, in ascending order, as
    // PatchBuilder accepts them.
    for (const auto& range : missing.Ranges())
        EXPECT_EQ(builder.Fetched(range.first, served.data() + range.first, range.end - range.first),
                  PatchBuilder::Result::Ok);
    // Finish writes the digest of the whole built file into out.md5.
    EXPECT_EQ(builder.Finish(out.md5), PatchBuilder::Result::Ok);
    out.fetched = builder.FetchedBytes();
    out.reused = builder.ReusedBytes();
    // A bridged gap is fetched even though old holds it, so the fetched count must equal the
    // ranges' total, not only the changed blocks.
    EXPECT_EQ(out.fetched, missing.Total());
    return out;
}

// fetched is the exact byte count the patch must download; the reused count must then be the rest
// of fresh.
struct PatchCase {
    const char* name;
    std::string old;
    std::string fresh;
    std::uint64_t fetched; // exactly
    bool worth;
};

// Replaces erase bytes at at with insert; text is taken by value, so the caller's string is left
// as it was.
std::string With(std::string text, std::size_t at, std::size_t erase, const std::string& insert)
{
    return text.replace(at, erase, insert);
}

} // namespace

TEST(block_map, written_and_read_back_and_refused_when_it_is_not_the_listed_file)
{
    // Five full blocks and 300 bytes make six blocks, the last one short.
    const std::string bytes = RandomBytes(5 * kBlock + 300, 1);
    const std::string md5 = Md5Of(bytes);
    const BlockMap map = MapOf(bytes, md5);
    ASSERT_EQ(map.blocks.size(), 6u);
    const std::string serialized = SerializeBlockMap(map);
    // The serialized size follows from the block count alone: one header and one fixed-size entry
    // per block.
    EXPECT_EQ(serialized.size(), kBlockMapHeaderBytes + 6 * kBlockMapEntryBytes);

    // The listed digest is given in uppercase, and parsing still accepts it, so the comparison
    // ignores case.
    std::array<char, 32> listed{};
    std::string upper = md5;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::memcpy(listed.data(), upper.data(), 32);
    BlockMap read;
    ASSERT_EQ(ParseBlockMap(serialized, bytes.size(), listed, read), BlockMapFault::None);
    EXPECT_EQ(read.blocks, map.blocks);
    EXPECT_EQ(read.blockSize, kBlock);

    // Another release's map, a cut or lengthened one, a newer format, a
    // block size off the rules: each refused, the map left as it was.
    std::array<char, 32> other{};
    // The digest of other bytes plays another release's listing.
    std::memcpy(other.data(), Md5Of("other").data(), 32);
    const struct {
        const char* name;
        std::string bytes;
        std::uint64_t length;
        std::array<char, 32> md5;
        BlockMapFault fault;
    } cases[] = {
        {"another digest", serialized, bytes.size(), other, BlockMapFault::NotThisFile},
        {"another length", serialized, bytes.size() + 1, listed, BlockMapFault::NotThisFile},
        {"cut", serialized.substr(0, serialized.size() - 1), bytes.size(), listed, BlockMapFault::WrongLength},
        {"lengthened", serialized + "x", bytes.size(), listed, BlockMapFault::WrongLength},
        {"not a map", "<html>404</html>", bytes.size(), listed, BlockMapFault::NotAMap},
        {"newer version", With(serialized, 4, 1, "\x02"), bytes.size(), listed, BlockMapFault::NewerVersion},
        {"unknown hash", With(serialized, 7, 1, "\x09"), bytes.size(), listed, BlockMapFault::UnknownHash},
        {"block size 1000", With(serialized, 16, 2, std::string("\xe8\x03", 2)), bytes.size(), listed,
         BlockMapFault::BadBlockSize},
    };
    // Each bad input must leave the target map as it was; fileLength 77 marks it, so any partial
    // write would show.
    for (const auto& c : cases) {
        BlockMap untouched;
        untouched.fileLength = 77;
        EXPECT_EQ(ParseBlockMap(c.bytes, c.length, c.md5, untouched), c.fault) << c.name;
        EXPECT_EQ(untouched.fileLength, 77u) << c.name;
    }
}

TEST(block_map, block_size_grows_so_that_no_map_passes_its_limit)
{
    // Up to exactly 4 GiB the default block size holds; one byte more doubles it.
    EXPECT_EQ(BlockSizeFor(1ull << 30), kDefaultBlockSize);
    EXPECT_EQ(BlockSizeFor(4ull << 30), kDefaultBlockSize);
    EXPECT_EQ(BlockSizeFor((4ull << 30) + 1), 2 * kDefaultBlockSize);
    // A 100-byte file with 1 as the second argument still gets kMinBlockSize, never less.
    EXPECT_EQ(BlockSizeFor(100, 1), kMinBlockSize);
    // For 900 GiB the block count, rounded up, must stay within kMaxBlockCount.
    const std::uint64_t huge = 900ull << 30;
    EXPECT_LE((huge + BlockSizeFor(huge) - 1) / BlockSizeFor(huge), kMaxBlockCount);
}

TEST(block_map, rolling_sum_equals_the_sum_of_the_window_at_every_offset)
{
    // Random bytes followed by 2000 zeros, so the window rolls through both varied and uniform
    // data.
    const std::string bytes = RandomBytes(3000, 2) + std::string(2000, '\0');
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    RollingSum rolling(kBlock);
    RollingSum fresh(kBlock);
    rolling.Of(data, kBlock);
    // At each offset the sum rolled on by dropping data[offset - 1] and adding data[offset +
    // kBlock - 1] must equal one computed afresh for the window at offset.
    for (std::size_t offset = 1; offset + kBlock <= bytes.size(); ++offset)
        ASSERT_EQ(rolling.Roll(data[offset - 1], data[offset + kBlock - 1]), fresh.Of(data + offset, kBlock))
            << offset;
}

TEST(block_patch, builds_the_new_file_fetching_exactly_the_blocks_it_lacks)
{
    const std::string old = RandomBytes(8 * kBlock, 3);
    const std::string other = RandomBytes(6 * kBlock, 4);
    // Traces: 100 bytes changed at 5000 touch only block 4 (4096 to 5119), so one block is
    // fetched. 100 bytes inserted at the start spoil only new block 0, since the scan finds the
    // later blocks in old at shifted offsets. Shrinking to 6000 leaves a short last block of 880
    // bytes that old also has, so nothing is fetched. An old file of 500 bytes holds no full
    // block, and the 8500-byte new file is fetched whole.
    const PatchCase cases[] = {
        {"bytes changed in place", old, With(old, 5000, 100, RandomBytes(100, 5)), kBlock, true},
        {"bytes inserted at the start", old, RandomBytes(100, 6) + old, kBlock, true},
        {"bytes deleted", old, With(old, 3000, 100, ""), kBlock, true},
        {"grown at its end", old, old + RandomBytes(500, 7), 500, true},
        {"shrunk", old, old.substr(0, 6000), 0, true},
        {"old shorter than one block", old.substr(0, 500), old.substr(0, 500) + RandomBytes(8000, 8), 8500, false},
        {"old file empty", "", old, old.size(), false},
        {"completely different", other, old, old.size(), false},
        {"one block moved to the end", old, old.substr(kBlock) + old.substr(0, kBlock), 0, true},
    };
    // Each case maps fresh, patches from old with fresh as the served bytes, and needs a
    // byte-identical result with the listed digest.
    for (const PatchCase& c : cases) {
        const std::string md5 = Md5Of(c.fresh);
        const Patched patched = Patch(MapOf(c.fresh, md5), c.old, c.fresh);
        EXPECT_EQ(patched.md5, md5) << c.name;
        EXPECT_TRUE(patched.bytes == c.fresh) << c.name;
        EXPECT_EQ(patched.fetched, c.fetched) << c.name;
        EXPECT_EQ(patched.reused, c.fresh.size() - c.fetched) << c.name;
        EXPECT_EQ(patched.worth, c.worth) << c.name;
    }
}

TEST(block_patch, hostile_map_gives_a_file_whose_digest_fails)
{
    // A map whose strong hashes are those of the old file's blocks, under the
    // new file's length and digest: every block "found", nothing fetched, and
    // the digest of the result is not the listed one.
    const std::string old = RandomBytes(6 * kBlock, 9);
    const std::string fresh = With(old, 2000, 50, RandomBytes(50, 10));
    // The map is built from old but lists fresh's digest, so every block is found in old and
    // nothing is fetched.
    BlockMap hostile = MapOf(old, Md5Of(fresh));
    const Patched patched = Patch(hostile, old, fresh);
    EXPECT_EQ(patched.fetched, 0u);
    // Only the final digest tells: the built file is old, not fresh.
    EXPECT_NE(patched.md5, Md5Of(fresh));
}

TEST(block_patch, neighbouring_missing_blocks_merge_and_small_gaps_are_bridged)
{
    const std::string old = RandomBytes(12 * kBlock, 11);
    std::string fresh = old;
    // Ten bytes changed at offset 10 of blocks 1, 2, 4 and 8 make exactly those four blocks
    // missing.
    for (const std::size_t block : {1u, 2u, 4u, 8u})
        fresh.replace(block * kBlock + 10, 10, RandomBytes(10, static_cast<unsigned>(block)));
    const BlockMap map = MapOf(fresh, Md5Of(fresh));
    const auto sources = FindOldBlocks(map, ReaderOf(old), old.size());
    ASSERT_TRUE(sources);
    // Without bridging, blocks 1 and 2 touch and merge into 1024-3072, while blocks 4 and 8 stay
    // apart.
    EXPECT_EQ(MissingRanges(map, *sources, 0).Text(), "1024-3072 4096-5120 8192-9216");
    // A one-block bridge joins across found block 3, giving 1024-5120; block 8 is three blocks
    // past block 4 and stays apart.
    EXPECT_EQ(MissingRanges(map, *sources, kBlock).Text(), "1024-5120 8192-9216");
    const Patched bridged = Patch(map, old, fresh, kBlock);
    EXPECT_EQ(bridged.md5, Md5Of(fresh));
    // Five blocks: 1 to 4, bridged block 3 included, and block 8.
    EXPECT_EQ(bridged.fetched, 5u * kBlock);
}

TEST(block_patch, fetched_bytes_out_of_order_or_a_block_never_fetched_are_refused)
{
    const std::string old = RandomBytes(4 * kBlock, 12);
    // A 10-byte change at 1500 leaves block 1 as the only missing block.
    const std::string fresh = With(old, 1500, 10, "0123456789");
    const BlockMap map = MapOf(fresh, Md5Of(fresh));
    const auto sources = FindOldBlocks(map, ReaderOf(old), old.size());
    ASSERT_TRUE(sources);
    auto ignore = [](const void*, std::size_t, std::uint64_t) { return true; };
    PatchBuilder skipped(map, *sources, ReaderOf(old), ignore);
    // Block 2 was found in old, so bytes offered for it lie in no missing range.
    EXPECT_EQ(skipped.Fetched(2 * kBlock, fresh.data(), 10), PatchBuilder::Result::NotCovered);
    PatchBuilder backwards(map, *sources, ReaderOf(old), ignore);
    ASSERT_EQ(backwards.Fetched(kBlock, fresh.data() + kBlock, kBlock), PatchBuilder::Result::Ok);
    // Once block 1 is complete, bytes at an offset already passed are refused.
    EXPECT_EQ(backwards.Fetched(kBlock, fresh.data() + kBlock, 1), PatchBuilder::Result::OutOfOrder);
    PatchBuilder unfinished(map, *sources, ReaderOf(old), ignore);
    std::string digest;
    // Finish before the missing block arrived cannot yield the whole file.
    EXPECT_EQ(unfinished.Finish(digest), PatchBuilder::Result::NotCovered);
}

TEST(block_patch, build_cut_short_goes_on_from_the_partial_bytes_fetching_nothing_twice)
{
    const std::string old = RandomBytes(10 * kBlock, 13);
    std::string fresh = old;
    for (const std::size_t block : {2u, 7u})
        fresh.replace(block * kBlock, 10, RandomBytes(10, static_cast<unsigned>(block)));
    const BlockMap map = MapOf(fresh, Md5Of(fresh));
    const auto sources = FindOldBlocks(map, ReaderOf(old), old.size());
    ASSERT_TRUE(sources);
    const ByteRanges missing = MissingRanges(map, *sources, 0);
    ASSERT_EQ(missing.Text(), "2048-3072 7168-8192");

    // The first run stops after its first range: the partial holds the new
    // file's first 3072 bytes.
    const std::string partial = fresh.substr(0, 3 * kBlock);
    // seeded holds the digest state after the partial's bytes; ContinueFrom takes it up, so Finish
    // digests the whole file while the sink never sees those bytes again.
    RunningDigest seeded;
    seeded.Update(partial.data(), partial.size());
    std::string built = partial;
    PatchBuilder again(map, *sources, ReaderOf(old), [&](const void* data, std::size_t size, std::uint64_t offset) {
        // The sink must be asked only for bytes past the partial, which already holds the first
        // three blocks.
        EXPECT_GE(offset, partial.size());
        built.resize(std::max<std::size_t>(built.size(), offset + size));
        std::memcpy(built.data() + offset, data, size);
        return true;
    });
    again.ContinueFrom(seeded);
    // Block 2 lies inside the partial, so fetching it again counts as out of order.
    EXPECT_EQ(again.Fetched(2 * kBlock, fresh.data() + 2 * kBlock, 10), PatchBuilder::Result::OutOfOrder);
    ASSERT_EQ(again.Fetched(7 * kBlock, fresh.data() + 7 * kBlock, kBlock), PatchBuilder::Result::Ok);
    std::string digest;
    ASSERT_EQ(again.Finish(digest), PatchBuilder::Result::Ok);
    EXPECT_EQ(digest, Md5Of(fresh));
    EXPECT_TRUE(built == fresh);
    // Only block 7 counts as fetched in this second run.
    EXPECT_EQ(again.FetchedBytes(), kBlock);
}

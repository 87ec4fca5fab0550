/*
 * Tests ByteRanges, the set of half-open byte intervals a partial download holds, and PartialFile
 * with its PartialWriter, which keep downloaded bytes in "<name>.tmp" and a side file "<name>.des"
 * holding a 32-character digest, optionally followed by a newline, the ranges' text and a newline.
 * A writer is opened against a digest and writes at offsets, and the tests read the side file and
 * PartialRanges back after each step. While the bytes form one prefix from zero, the side file
 * holds the digest alone. A gap adds a record line, and the tests require that record never to
 * claim bytes that may be missing. Each test works in its own TempDir.
 */
#include "planning/PartialFile.h"

#include <string>

#include <gtest/gtest.h>

#include "planning/ByteRanges.h"
#include "platform/FolderBeneath.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

using Range = ByteRanges::Range;

// Exactly 32 characters, the length a side file's digest occupies; the side-file checks compare
// its first 32 characters against it.
const std::string kDigest = "0123456789abcdef0123456789abcdef";

// Copies text into the front of a value-initialised Digest, so any elements past the text stay
// zero; the tests pass only 32-character strings.
PartialFile::Digest DigestOf(const std::string& text)
{
    PartialFile::Digest digest{};
    std::copy(text.begin(), text.end(), digest.begin());
    return digest;
}

} // namespace

TEST(byte_ranges, adding_merges_overlapping_and_touching_ranges)
{
    // Ranges are [first, end). "spanning several" traced: 10-20, 30-40 and 50-60 stay apart until
    // 15-55 overlaps all three, leaving one range 10-60 with Total 50 and ContiguousFromStart 0,
    // since nothing starts at zero.
    const struct {
        const char* name;
        std::vector<Range> added;
        std::vector<Range> expected;
        std::uint64_t contiguous;
        std::uint64_t total;
    } cases[] = {
        {"nothing", {}, {}, 0, 0},
        {"empty range adds nothing", {{5, 5}}, {}, 0, 0},
        {"in order, touching", {{0, 10}, {10, 20}}, {{0, 20}}, 20, 20},
        {"out of order with a gap", {{20, 30}, {0, 10}}, {{0, 10}, {20, 30}}, 10, 20},
        {"gap filled", {{20, 30}, {0, 10}, {10, 20}}, {{0, 30}}, 30, 30},
        {"overlapping", {{0, 10}, {5, 15}}, {{0, 15}}, 15, 15},
        {"inside another", {{0, 30}, {10, 20}}, {{0, 30}}, 30, 30},
        {"spanning several", {{10, 20}, {30, 40}, {50, 60}, {15, 55}}, {{10, 60}}, 0, 50},
        {"not from zero", {{5, 10}}, {{5, 10}}, 0, 5},
    };
    for (const auto& c : cases) {
        ByteRanges ranges;
        for (const Range& range : c.added)
            ranges.Add(range.first, range.end);
        EXPECT_EQ(ranges.Ranges(), c.expected) << c.name;
        EXPECT_EQ(ranges.ContiguousFromStart(), c.contiguous) << c.name;
        EXPECT_EQ(ranges.Total(), c.total) << c.name;
        // Text and FromText must round-trip every merged result, the empty set included.
        EXPECT_EQ(ByteRanges::FromText(ranges.Text()), ranges) << c.name << ": " << ranges.Text();
    }
}

// CutAt(n) clips a range that crosses n and drops ranges at or past it: 20-30 cut at 25 becomes
// 20-25, and a cut at 20 removes it entirely. IsPrefixOf(n) holds only for exactly 0-n, and for
// the empty set when n is 0.
TEST(byte_ranges, cut_keeps_what_lies_below_the_length)
{
    ByteRanges ranges;
    ranges.Add(0, 10);
    ranges.Add(20, 30);
    ranges.Add(40, 50);
    ranges.CutAt(25);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{{0, 10}, {20, 25}}));
    ranges.CutAt(20);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{{0, 10}}));
    EXPECT_TRUE(ranges.IsPrefixOf(10));
    EXPECT_FALSE(ranges.IsPrefixOf(11));
    EXPECT_TRUE(ByteRanges().IsPrefixOf(0));
}

TEST(byte_ranges, text_that_was_not_written_by_text_is_refused)
{
    // FromText accepts only what Text writes: ascending, non-touching, non-empty ranges separated
    // by one space, with plain decimal numbers that fit in 64 bits. "0-5 5-9" is refused because
    // Text would have merged it into 0-9.
    for (const char* text : {"0-", "-5", "5-5", "6-5", "0-5 5-9", "5-9 0-3", "0-5  7-9", "0-5,7-9", " 0-5", "0-5 ",
                             "a-b", "0-99999999999999999999", "+1-2"})
        EXPECT_EQ(ByteRanges::FromText(text), std::nullopt) << text;
    EXPECT_EQ(ByteRanges::FromText(""), ByteRanges());
}

TEST(partial_writer, writes_in_order_keep_the_side_file_to_the_digest_alone)
{
    TempDir dir;
    const FolderBeneath folder(dir.Folder());
    const PartialFile partial(folder, dir.Folder(), "a.bin");
    // The side file exists before the writer opens, so the test can show it staying at the bare
    // digest throughout.
    ASSERT_TRUE(partial.WriteSideFile(DigestOf(kDigest)).Ok());
    {
        PartialWriter writer;
        ASSERT_TRUE(partial.OpenWriter(DigestOf(kDigest), writer).Ok());
        ASSERT_TRUE(writer.WriteAt(0, "abc", 3));
        ASSERT_TRUE(writer.WriteAt(3, "def", 3));
        EXPECT_EQ(writer.Ranges(), ByteRanges::Prefix(6));
        EXPECT_TRUE(writer.Close());
    }
    EXPECT_EQ(ReadFileText(dir.Folder() + "a.bin.tmp"), "abcdef");
    // Writes in order from zero never add a record line: the file is the 32 characters with no
    // newline.
    EXPECT_EQ(ReadFileText(dir.Folder() + "a.bin.des"), kDigest) << "as earlier versions read it";
    EXPECT_EQ(partial.PartialRanges(), ByteRanges::Prefix(6));

    // A second transfer continues after the bytes present.
    EXPECT_EQ(partial.PartialLength(), 6u);
    // The second writer reopens the existing tmp without truncating it and goes on at offset 6.
    PartialWriter writer;
    ASSERT_TRUE(partial.OpenWriter(DigestOf(kDigest), writer).Ok());
    ASSERT_TRUE(writer.WriteAt(6, "gh", 2));
    // Replacing the writer releases the old one before the file is read back.
    writer = PartialWriter(); // closes
    EXPECT_EQ(ReadFileText(dir.Folder() + "a.bin.tmp"), "abcdefgh");
}

TEST(partial_writer, a_gap_is_recorded_before_it_is_made_and_never_claimed)
{
    TempDir dir;
    const FolderBeneath folder(dir.Folder());
    const PartialFile partial(folder, dir.Folder(), "a.bin");
    ASSERT_TRUE(partial.WriteSideFile(DigestOf(kDigest)).Ok());
    PartialWriter writer;
    ASSERT_TRUE(partial.OpenWriter(DigestOf(kDigest), writer).Ok());
    ASSERT_TRUE(writer.WriteAt(0, "abc", 3));
    // Writing at 10 leaves 3-10 unwritten.
    ASSERT_TRUE(writer.WriteAt(10, "xyz", 3));
    // Killed now: the side file already says what is in, and claims no more
    // (the bytes at 10 may or may not be there).
    const std::string side = ReadFileText(dir.Folder() + "a.bin.des");
    EXPECT_EQ(side.substr(0, 32), kDigest);
    ByteRanges recorded = partial.PartialRanges();
    EXPECT_EQ(recorded.ContiguousFromStart(), 3u);
    // The record may or may not include 10-13, but it must not claim more than those six bytes.
    EXPECT_LE(recorded.Total(), 6u);

    // Filling 3-10 joins everything into 0-13; the write at 20 then opens a new gap, 13-20.
    ASSERT_TRUE(writer.WriteAt(3, "defghij", 7));
    ASSERT_TRUE(writer.WriteAt(20, "!", 1));
    ASSERT_TRUE(writer.Close());
    ByteRanges expected = ByteRanges::Prefix(13);
    expected.Add(20, 21);
    EXPECT_EQ(partial.PartialRanges(), expected);
    // The record line lists the ranges in ascending order, space-separated.
    EXPECT_EQ(ReadFileText(dir.Folder() + "a.bin.des"), kDigest + "\n0-13 20-21\n");

    // Writing the digest again keeps the record; the partial cut to nothing
    // takes the record with it.
    ASSERT_TRUE(partial.WriteSideFile(DigestOf(kDigest)).Ok());
    // Rewriting the same digest must not drop an existing record.
    EXPECT_EQ(partial.PartialRanges(), expected);
    // Truncation empties the partial and returns the side file to the bare digest.
    ASSERT_TRUE(partial.TruncatePartial().Ok());
    EXPECT_EQ(partial.PartialRanges(), ByteRanges());
    EXPECT_EQ(ReadFileText(dir.Folder() + "a.bin.des"), kDigest);
}

TEST(partial_writer, the_gap_filled_in_goes_back_to_the_digest_alone)
{
    TempDir dir;
    const FolderBeneath folder(dir.Folder());
    const PartialFile partial(folder, dir.Folder(), "a.bin");
    PartialWriter writer;
    ASSERT_TRUE(partial.OpenWriter(DigestOf(kDigest), writer).Ok());
    // No side file was written first; writing 4-8 and then 0-4 ends as the prefix 0-8, so the
    // record disappears and the side file is the bare digest again.
    ASSERT_TRUE(writer.WriteAt(4, "efgh", 4));
    ASSERT_TRUE(writer.WriteAt(0, "abcd", 4));
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(ReadFileText(dir.Folder() + "a.bin.tmp"), "abcdefgh");
    EXPECT_EQ(ReadFileText(dir.Folder() + "a.bin.des"), kDigest);
    EXPECT_EQ(partial.PartialRanges(), ByteRanges::Prefix(8));
}

TEST(partial_writer, restart_drops_the_bytes_and_the_record_first)
{
    TempDir dir;
    const FolderBeneath folder(dir.Folder());
    const PartialFile partial(folder, dir.Folder(), "a.bin");
    PartialWriter writer;
    ASSERT_TRUE(partial.OpenWriter(DigestOf(kDigest), writer).Ok());
    ASSERT_TRUE(writer.WriteAt(100, "late", 4));
    // Restart clears the record and the bytes: after it the tmp holds only what is written
    // afterwards, not the four bytes at 100.
    ASSERT_TRUE(writer.Restart());
    EXPECT_EQ(partial.PartialRanges(), ByteRanges());
    ASSERT_TRUE(writer.WriteAt(0, "new", 3));
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(ReadFileText(dir.Folder() + "a.bin.tmp"), "new");
    EXPECT_EQ(partial.PartialRanges(), ByteRanges::Prefix(3));
}

TEST(partial_file, side_files_of_every_form_read_as_ranges)
{
    const struct {
        const char* name;
        std::optional<std::string> side; // nothing: no side file
        std::vector<Range> expected;
    } cases[] = {
        {"no side file: the partial's length", std::nullopt, {{0, 10}}},
        {"the digest alone, as earlier versions wrote", kDigest, {{0, 10}}},
        {"a record", kDigest + "\n0-4 6-8\n", {{0, 4}, {6, 8}}},
        {"a record past the partial's end is cut", kDigest + "\n0-4 6-20 30-40\n", {{0, 4}, {6, 10}}},
        {"an empty record", kDigest + "\n\n", {}},
        {"a damaged record claims nothing", kDigest + "\n0-4 junk\n", {}},
        {"junk after the digest claims nothing", kDigest + "junk", {}},
        {"too short claims nothing", "0123", {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.Write("a.bin.tmp", "0123456789");
        if (c.side)
            dir.Write("a.bin.des", *c.side);
        const FolderBeneath folder(dir.Folder());
        const PartialFile partial(folder, dir.Folder(), "a.bin");
        EXPECT_EQ(partial.PartialRanges().Ranges(), c.expected) << c.name;
    }
}

TEST(partial_file, writing_the_side_file_replaces_junk_but_keeps_a_record)
{
    TempDir dir;
    const FolderBeneath folder(dir.Folder());
    const PartialFile partial(folder, dir.Folder(), "a.bin");
    dir.Write("a.bin.des", kDigest + "junk");
    // Junk after the digest is replaced by the bare digest; a valid record under the same digest
    // is kept, and a different digest discards the record.
    ASSERT_TRUE(partial.WriteSideFile(DigestOf(kDigest)).Ok());
    EXPECT_EQ(ReadFileText(dir.Folder() + "a.bin.des"), kDigest);
    dir.Write("a.bin.des", kDigest + "\n0-4\n");
    ASSERT_TRUE(partial.WriteSideFile(DigestOf(kDigest)).Ok());
    EXPECT_EQ(ReadFileText(dir.Folder() + "a.bin.des"), kDigest + "\n0-4\n");
    const std::string other = "ffffffffffffffffffffffffffffffff";
    ASSERT_TRUE(partial.WriteSideFile(DigestOf(other)).Ok());
    EXPECT_EQ(ReadFileText(dir.Folder() + "a.bin.des"), other) << "another digest: the record is not its";
}

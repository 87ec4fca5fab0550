/*
 * Tests the rule that refuses a release whose sequence number is lower than the one last accepted
 * for its signing key, or equal to it with other digest bytes. It also tests the stores that
 * remember those accepted records. DecideSequence is checked first on a bare record, then through
 * a memory store keyed by key id. The file store is checked for round trips, for refusing to write
 * what it could not parse back, and for reading a malformed file as damaged without ever rewriting
 * it. The last tests check where the per-user system store lives, as set by environment variables.
 */
#include "app/SignedSequenceStore.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/Utf8Path.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

// Two well-formed key ids of sixteen uppercase hexadecimal characters, the shape the file store
// accepts; lowercase or spaces are refused below.
const std::string kKey = "DB4510DB050291C3";
const std::string kOtherKey = "0123456789ABCDEF";
// Two distinct 64-character digests; the file store refuses a digest of any other length, as the
// short-digest cases show.
const std::string kBytesA(64, 'a');
const std::string kBytesB(64, 'b');

// Counts directory entries of every kind, so a temporary file left beside the store would also be
// counted.
std::size_t EntriesIn(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

} // namespace

TEST(sequence_decision, refuses_rollback_and_other_bytes_under_the_same_seq)
{
    // Each case sets a candidate against a record of sequence 100 with digest A. An equal sequence
    // is accepted only when the bytes match too, so re-accepting the same release is no rollback,
    // while a lower sequence is refused whatever its bytes.
    const AcceptedRelease recorded{100, kBytesA};
    const struct {
        const char* name;
        std::optional<AcceptedRelease> recorded;
        std::uint64_t sequence;
        std::string digest;
        SequenceDecision decision;
    } cases[] = {
        {"nothing recorded", std::nullopt, 0, kBytesA, SequenceDecision::Accept},
        {"lower", recorded, 99, kBytesA, SequenceDecision::RefuseLower},
        {"lower with other bytes", recorded, 1, kBytesB, SequenceDecision::RefuseLower},
        {"equal, other bytes", recorded, 100, kBytesB, SequenceDecision::RefuseSameSeqOtherBytes},
        {"equal, same bytes", recorded, 100, kBytesA, SequenceDecision::Accept},
        {"higher", recorded, 101, kBytesB, SequenceDecision::Accept},
        {"highest", recorded, std::uint64_t{1} << 63, kBytesA, SequenceDecision::Accept},
    };
    // With nothing recorded, any sequence is accepted, even 0; 2^63 is also the largest sequence
    // the file store takes.
    for (const auto& c : cases)
        EXPECT_EQ(DecideSequence(c.recorded, c.sequence, c.digest), c.decision) << c.name;
}

TEST(sequence_decision, reads_the_record_of_the_signing_key_only)
{
    // The store overload looks up only the record of the key passed, so kOtherKey at sequence 1 is
    // accepted despite kKey's 100.
    MemorySignedSequenceStore store;
    ASSERT_TRUE(store.Write(kKey, {100, kBytesA}));
    EXPECT_EQ(DecideSequence(store, kKey, 99, kBytesA), SequenceDecision::RefuseLower);
    EXPECT_EQ(DecideSequence(store, kKey, 100, kBytesB), SequenceDecision::RefuseSameSeqOtherBytes);
    EXPECT_EQ(DecideSequence(store, kOtherKey, 1, kBytesB), SequenceDecision::Accept) << "a new key starts afresh";
    // A store flagged damaged refuses even a higher sequence rather than deciding without its
    // record.
    store.damaged = true;
    EXPECT_EQ(DecideSequence(store, kKey, 101, kBytesA), SequenceDecision::RefuseStoreDamaged);
}

TEST(sequence_store_file, round_trips_per_key_and_replaces_the_file_whole)
{
    TempDir dir;
    // The path names a folder that does not exist yet; Write must create it, since the later
    // directory count looks inside it.
    const std::string path = dir.Folder() + "Vonmark/Halvane.releases";
    FileSignedSequenceStore store(path);
    AcceptedRelease read;
    EXPECT_EQ(store.Read(kKey, read), SequenceStoreRead::Absent) << "no file yet";

    ASSERT_TRUE(store.Write(kKey, {5, kBytesA}));
    ASSERT_TRUE(store.Write(kOtherKey, {std::uint64_t{1} << 63, kBytesB}));
    // Writing kKey again at 7 replaces its earlier record of 5 rather than adding a line, while
    // kOtherKey's record is kept.
    ASSERT_TRUE(store.Write(kKey, {7, kBytesB}));

    // A fresh store on the same path shows the records come from the file, not from state held by
    // the first object.
    FileSignedSequenceStore reopened(path);
    ASSERT_EQ(reopened.Read(kKey, read), SequenceStoreRead::Found);
    EXPECT_EQ(read, (AcceptedRelease{7, kBytesB}));
    ASSERT_EQ(reopened.Read(kOtherKey, read), SequenceStoreRead::Found);
    EXPECT_EQ(read, (AcceptedRelease{std::uint64_t{1} << 63, kBytesB}));
    EXPECT_EQ(reopened.Read("FFFFFFFFFFFFFFFF", read), SequenceStoreRead::Absent);

    // The file holds one line per key with key id, sequence and digest separated by single spaces,
    // and no trace of " 5 " may remain.
    const std::string text = ReadFileText(path);
    EXPECT_NE(text.find(kKey + " 7 " + kBytesB + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(" 5 "), std::string::npos) << "the old record is replaced: " << text;
    // Exactly one entry must remain, the store file itself, so any temporary used to replace the
    // file whole is gone.
    EXPECT_EQ(EntriesIn(dir.Path() / "Vonmark"), 1u) << "no temporary left beside it";
}

TEST(sequence_store_file, refuses_values_it_could_not_read_back)
{
    TempDir dir;
    FileSignedSequenceStore store(dir.Folder() + "Halvane.releases");
    // Each value refused here has a shape the file format does not allow, and no failed write may
    // create the file, as the check after them shows.
    EXPECT_FALSE(store.Write("db4510db050291c3", {1, kBytesA})) << "key id in lowercase";
    EXPECT_FALSE(store.Write("DB45 10DB050291C", {1, kBytesA})) << "space in key id";
    EXPECT_FALSE(store.Write(kKey, {1, "abc"})) << "short digest";
    // 2^63 itself was accepted above; one more is the first sequence refused.
    EXPECT_FALSE(store.Write(kKey, {(std::uint64_t{1} << 63) + 1, kBytesA})) << "seq beyond 2^63";
    EXPECT_FALSE(Exists(dir.Path() / "Halvane.releases"));
    // An empty path gives the store nowhere to keep its records, so Write fails.
    EXPECT_FALSE(FileSignedSequenceStore("").Write(kKey, {1, kBytesA})) << "no place to keep it";
}

TEST(sequence_store_file, damaged_file_reads_as_damaged_and_is_never_overwritten)
{
    TempDir dir;
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"a line cut short", "# comment\n" + kKey + " 5\n"},
        {"a word more", kKey + " 5 " + kBytesA + " x\n"},
        {"seq not a number", kKey + " five " + kBytesA + "\n"},
        {"seq beyond 2^63", kKey + " 9223372036854775809 " + kBytesA + "\n"},
        {"key id not hexadecimal", "DB4510DB050291CZ 5 " + kBytesA + "\n"},
        {"digest too short", kKey + " 5 " + kBytesA.substr(1) + "\n"},
        {"the same key twice", kKey + " 5 " + kBytesA + "\n" + kKey + " 6 " + kBytesA + "\n"},
        {"binary garbage", std::string("\x01\x02\xff\n", 4)},
    };
    for (const auto& c : cases) {
        const std::string path = dir.Write("Halvane.releases", c.content);
        FileSignedSequenceStore store(path);
        AcceptedRelease read;
        // Read of a key that is not in the file still reports Damaged, so one bad line spoils the
        // whole file, not just its own key.
        EXPECT_EQ(store.Read(kOtherKey, read), SequenceStoreRead::Damaged) << c.name;
        // A damaged store refuses even a far higher sequence.
        EXPECT_EQ(DecideSequence(store, kKey, 1000, kBytesA), SequenceDecision::RefuseStoreDamaged) << c.name;
        // Write must fail and leave the bytes untouched, so a damaged file is never replaced by
        // records that lack what it held.
        EXPECT_FALSE(store.Write(kOtherKey, {1, kBytesA})) << c.name;
        EXPECT_EQ(ReadFileText(path), c.content) << c.name << ": left as it was";
    }

    // A folder where the file should be is no store either.
    std::filesystem::create_directories(dir.Path() / "folder.releases");
    AcceptedRelease read;
    // A directory at the store path reads as Damaged, not Absent, so it is never treated as an
    // empty store.
    EXPECT_EQ(FileSignedSequenceStore(dir.Folder() + "folder.releases").Read(kKey, read), SequenceStoreRead::Damaged);

    // Comments and blank lines are no damage.
    const std::string path = dir.Write("ok.releases", "# note\n\n" + kKey + " 5 " + kBytesA + "\n");
    // Lines starting with # and empty lines are skipped, so only the record line counts.
    EXPECT_EQ(FileSignedSequenceStore(path).Read(kKey, read), SequenceStoreRead::Found);
    EXPECT_EQ(read.sequence, 5u);
}

TEST(sequence_store_file, system_store_sits_beside_the_remembered_folder)
{
    TempDir dir;
    // The config base comes from APPDATA on Windows and from XDG_CONFIG_HOME elsewhere; ScopedEnv
    // points it at the temporary folder for this test only.
    const std::string folder = Utf8FromPath(dir.Path());
#ifdef _WIN32
    // %APPDATA%\Vonmark, where the program keeps the user's other files.
    ScopedEnv config("APPDATA", folder);
    const std::string expected = folder + "\\Vonmark\\Halvane.releases";
#else
    ScopedEnv config("XDG_CONFIG_HOME", folder);
    const std::string expected = folder + "/Vonmark/Halvane.releases";
#endif
    EXPECT_EQ(SystemSignedSequenceStorePath(), expected);
    // SystemSignedSequenceStore writes to the same path that SystemSignedSequenceStorePath
    // reports, as reading back through a plain file store shows.
    ASSERT_TRUE(SystemSignedSequenceStore().Write(kKey, {3, kBytesA}));
    AcceptedRelease read;
    EXPECT_EQ(FileSignedSequenceStore(expected).Read(kKey, read), SequenceStoreRead::Found);
    EXPECT_EQ(read.sequence, 3u);
}

#ifndef _WIN32
TEST(sequence_store_file, system_store_without_xdg_config_home_is_under_home)
{
    TempDir dir;
    // With XDG_CONFIG_HOME unset, the path falls back to HOME followed by .config.
    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", dir.Path().c_str());
    EXPECT_EQ(SystemSignedSequenceStorePath(), dir.Folder() + ".config/Vonmark/Halvane.releases");
}
#endif

/*
 * Tests a cache that maps a file's identity (device, inode, size, and modification and change
 * times in nanoseconds) to a stored digest, and a running digest that can resume hashing from a
 * file's prefix. Each cache test builds a DigestCache on a file path and calls Remember. It then
 * checks either that Find misses once any identity field moves, or that the entries round-trip
 * through Save or SaveAtMostEvery and a fresh cache's Load. Writes can be throttled by an interval
 * and gated by a barrier callback. A damaged cache file loads as empty and is rewritten by the
 * next Save. SetMtime pins a file's modification time to an exact nanosecond value, so a later
 * touch is a known, detectable change.
 */
#include "planning/DigestCache.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "planning/RunningDigest.h"
#include "platform/Utf8Path.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

// Any 32-character hex text, shaped like an MD5 hex digest, stored against identities where the
// digest's value does not matter.
const std::string SomeDigest = "0123456789abcdef0123456789abcdef";

#ifdef _WIN32
// Windows keeps times in ticks of 100 ns: a touch moves them by one at least.
constexpr std::int64_t kTimeStepNs = 100;

// Sets both the last access and last write times to ns, counted from the Unix epoch. ns is divided
// down to whole 100 ns ticks, so anything finer is dropped.
void SetMtime(const std::string& path, std::int64_t ns)
{
    // FILETIME counts ticks since 1601.
    const std::uint64_t ticks = static_cast<std::uint64_t>(ns / 100) + 116444736000000000ull;
    // FILETIME holds the 64-bit tick count as a low and a high 32-bit half.
    FILETIME time {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // Write-attributes access is enough to change the times, and the wide sharing flags let the
    // open succeed while other handles on the file are open.
    HANDLE file = ::CreateFileW(PathFromUtf8(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    // A fatal assertion in a void helper returns only from the helper; the calling test still runs
    // on, with the failure recorded.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The result is kept rather than asserted at once, so the handle is closed before an assertion
    // can return early.
    const bool set = ::SetFileTime(file, nullptr, &time, &time) != 0;
    ::CloseHandle(file);
    ASSERT_TRUE(set);
}
#else
// utimensat takes nanoseconds, so a step of one is the smallest change to request.
constexpr std::int64_t kTimeStepNs = 1;

void SetMtime(const std::string& path, std::int64_t ns)
{
    // times[0] is the access time and times[1] the modification time; both get the same value. For
    // ns = 1'000'000'000'123'456'789 this gives tv_sec 1'000'000'000 and tv_nsec 123'456'789.
    timespec times[2];
    times[0].tv_sec = ns / 1'000'000'000;
    times[0].tv_nsec = ns % 1'000'000'000;
    times[1] = times[0];
    // AT_FDCWD with flags 0 resolves a relative path from the working directory and follows a
    // symlink at the end.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
#endif

void Overwrite(const std::string& path, const std::string& content)
{
    // Truncating, binary output leaves the file exactly content's length. The stream closes at
    // scope end, so the bytes are on disk before the caller identifies the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Each case moves exactly one of the five identity fields by one, and only the unchanged identity
// may hit. The cache path is never loaded or saved, so Remember and Find work on memory alone.
TEST(DigestCache, a_change_of_any_key_field_misses)
{
    const FileIdentity base {10, 20, 30, 40, 50};
    struct Case {
        const char* name;
        std::function<void(FileIdentity&)> change;
        bool hit;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](FileIdentity&) {}, true},
        {"device", [](FileIdentity& id) { ++id.device; }, false},
        {"inode", [](FileIdentity& id) { ++id.inode; }, false},
        {"size", [](FileIdentity& id) { ++id.size; }, false},
        {"mtime by a nanosecond", [](FileIdentity& id) { ++id.mtimeNs; }, false},
        {"ctime by a nanosecond", [](FileIdentity& id) { ++id.ctimeNs; }, false},
    };
    DigestCache cache("/nonexistent/never-written");
    cache.Remember(base, SomeDigest);
    for (const auto& c : cases) {
        // The copy makes each case start from base, so changes from earlier cases never add up.
        auto probe = base;
        c.change(probe);
        EXPECT_EQ(cache.Find(probe).has_value(), c.hit) << c.name;
    }
}

// Runs on real files: identify after pinning the modification time, remember, act on the file,
// identify again. Only the untouched file may still hit.
TEST(DigestCache, what_is_done_to_a_file_makes_it_miss)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> act;
        bool hit;
    };
    constexpr std::int64_t Old = 1'000'000'000'123'456'789; // 2001, with nanoseconds
    // Shared with the rename case, so the replacement matches the original in size and
    // modification time and differs only in what a new file gets.
    const std::string content = RandomBytes(4000);
    const std::vector<Case> cases = {
        {"untouched", [](const std::string&) {}, true},
        {"touched", [](const std::string& path) { SetMtime(path, Old + kTimeStepNs); }, false},
        {"rewritten, same size, time put back",
            [&](const std::string& path) {
                // Only the change time can tell; rewrite until the clock has moved it.
                const auto before = IdentifyFile(path)->ctimeNs;
                // The rewrite keeps 4000 bytes so size cannot tell. The loop stops after 1000
                // rounds, so a change time that never moves cannot hang the test.
                for (int i = 0; i < 1000 && IdentifyFile(path)->ctimeNs == before; ++i) {
                    Overwrite(path, RandomBytes(4000, 99));
                    SetMtime(path, Old);
                }
            },
            false},
        {"replaced by rename",
            [&](const std::string& path) {
                // Renaming a new file over the path keeps the same content, size and modification
                // time, yet the file under the name is another one.
                const auto other = path + ".new";
                Overwrite(other, content);
                SetMtime(other, Old);
                std::filesystem::rename(other, path);
            },
            false},
        {"truncated", [](const std::string& path) { std::filesystem::resize_file(path, 100); }, false},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps one case's action from affecting the next.
        TempDir folder;
        const auto path = folder.Write("game.pak", content);
        // Pinning the time first makes the touched case's Old + kTimeStepNs a real one-step
        // change.
        SetMtime(path, Old);
        DigestCache cache((folder.Path() / "cache").string());
        const auto before = IdentifyFile(path);
        ASSERT_TRUE(before.has_value());
        cache.Remember(*before, Md5Of(content));
        c.act(path);
        const auto after = IdentifyFile(path);
        ASSERT_TRUE(after.has_value()) << c.name;
        EXPECT_EQ(cache.Find(*after).has_value(), c.hit) << c.name;
    }
}

// The cache file's folders do not exist yet: Load reports Missing, and Save must create them. No
// file.tmp may remain after a successful Save.
TEST(DigestCache, saved_digests_come_back_from_the_file)
{
    TempDir folder;
    const auto file = (folder.Path() / "deep/er/x.digests").string();
    DigestCache cache(file);
    EXPECT_EQ(cache.Load(), DigestCache::LoadResult::Missing);
    cache.Remember({1, 2, 3, 4, 5}, SomeDigest);
    // Differs from the first entry in the second field and has a negative fourth field, which must
    // survive the saved form.
    cache.Remember({1, 9, 3, -4, 5}, Md5Of("x"));
    ASSERT_TRUE(cache.Save());
    EXPECT_FALSE(Exists(file + ".tmp"));

    DigestCache again(file);
    EXPECT_EQ(again.Load(), DigestCache::LoadResult::Loaded);
    EXPECT_EQ(again.Size(), 2u);
    EXPECT_EQ(again.Find({1, 2, 3, 4, 5}), SomeDigest);
    EXPECT_EQ(again.Find({1, 9, 3, -4, 5}), Md5Of("x"));
}

// Saving after every landed file rewrites the file at most once an interval;
// what waits is written by the next plain Save.
TEST(DigestCache, a_save_within_the_interval_waits_for_the_next_one)
{
    TempDir folder;
    const auto file = (folder.Path() / "x.digests").string();
    // Counts what is on disk by loading a separate cache, independent of the cache under test.
    const auto savedCount = [&file] {
        DigestCache saved(file);
        saved.Load();
        return saved.Size();
    };
    DigestCache cache(file);
    cache.Remember({1, 2, 3, 4, 5}, SomeDigest);
    ASSERT_TRUE(cache.SaveAtMostEvery(std::chrono::hours(1)));
    EXPECT_EQ(savedCount(), 1u) << "the first save is never held back";
    cache.Remember({1, 3, 3, 4, 5}, SomeDigest);
    // Within the hour, nothing is written, yet the call still reports success.
    ASSERT_TRUE(cache.SaveAtMostEvery(std::chrono::hours(1)));
    EXPECT_EQ(savedCount(), 1u);
    // A zero interval writes at once, taking the entry held back before.
    ASSERT_TRUE(cache.SaveAtMostEvery(std::chrono::milliseconds(0)));
    EXPECT_EQ(savedCount(), 2u);
    cache.Remember({1, 4, 3, 4, 5}, SomeDigest);
    // A plain Save ignores the interval.
    ASSERT_TRUE(cache.Save());
    EXPECT_EQ(savedCount(), 3u);
}

// The barrier runs once before each write and only then: a failed one holds
// the write back, and what waits goes with the next save whose barrier holds.
TEST(DigestCache, the_barrier_runs_before_each_write_and_a_failed_one_holds_it_back)
{
    TempDir folder;
    const auto file = (folder.Path() / "x.digests").string();
    const auto savedCount = [&file] {
        DigestCache saved(file);
        saved.Load();
        return saved.Size();
    };
    int calls = 0;
    bool holds = false;
    // Counts every call and returns holds, so the test controls whether the write may go ahead.
    const DigestCache::Barrier barrier = [&] {
        ++calls;
        return holds;
    };
    DigestCache cache(file);
    cache.Remember({1, 2, 3, 4, 5}, SomeDigest);
    // With the barrier failing, Save returns false and no cache file is created at all.
    EXPECT_FALSE(cache.Save(barrier));
    EXPECT_FALSE(Exists(file)) << "nothing vouched for before the barrier held";
    holds = true;
    // The first interval save is not held back, and now the barrier holds, so this call writes.
    // That is the barrier's second call.
    ASSERT_TRUE(cache.SaveAtMostEvery(std::chrono::hours(1), barrier));
    EXPECT_EQ(savedCount(), 1u);
    EXPECT_EQ(calls, 2);
    // With nothing new since the last write, Save succeeds without calling the barrier, as the
    // count of 2 at the end confirms.
    ASSERT_TRUE(cache.Save(barrier)) << "nothing changed: nothing to write";
    cache.Remember({1, 3, 3, 4, 5}, SomeDigest);
    ASSERT_TRUE(cache.SaveAtMostEvery(std::chrono::hours(1), barrier));
    EXPECT_EQ(calls, 2) << "no write within the interval, so no barrier";
}

// For each kind of damage: Load reports Damaged and leaves the cache empty. Save then rewrites the
// file even with nothing new, and a fresh cache loads it as Loaded and empty.
TEST(DigestCache, a_damaged_cache_file_is_taken_as_empty_and_written_again)
{
    TempDir folder;
    const auto file = (folder.Path() / "x.digests").string();
    {
        DigestCache cache(file);
        cache.Remember({1, 2, 3, 4, 5}, SomeDigest);
        cache.Remember({1, 3, 3, 4, 5}, SomeDigest);
        ASSERT_TRUE(cache.Save());
    }
    const std::string good = ReadFileText(file);
    auto flipped = good;
    // Changes a byte near the end, within the last line. It picks 'b' when the byte is 'a', so the
    // byte always differs.
    flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'a' ? 'b' : 'a';
    auto otherFormat = good;
    // Replaces the header (everything before the first newline) with one naming another format
    // version.
    otherFormat.replace(0, good.find('\n'), "zorvath-digest-cache 2");
    struct Case {
        const char* name;
        std::string text;
    };
    // The last case has a right header and a right body checksum, but its body line is not an
    // entry, so a matching checksum alone does not make a file Loaded.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() - 10)},
        {"cut after the last line's digest", good.substr(0, good.size() - 1)},
        {"a byte changed", flipped},
        {"another format", otherFormat},
        {"garbage", RandomBytes(300)},
        {"a right checksum over a line that is not an entry", "zorvath-digest-cache 1\nbody-md5 " + Md5Of("1 2 3\n") + "\n1 2 3\n"},
    };
    for (const auto& c : cases) {
        // Every case rewrites the same file that the good save produced.
        Overwrite(file, c.text);
        DigestCache cache(file);
        EXPECT_EQ(cache.Load(), DigestCache::LoadResult::Damaged) << c.name;
        EXPECT_EQ(cache.Size(), 0u) << c.name;
        EXPECT_FALSE(cache.Find({1, 2, 3, 4, 5}).has_value()) << c.name;
        // Nothing new to remember, yet the damaged file is replaced.
        ASSERT_TRUE(cache.Save()) << c.name;
        DigestCache again(file);
        EXPECT_EQ(again.Load(), DigestCache::LoadResult::Loaded) << c.name;
        EXPECT_EQ(again.Size(), 0u) << c.name;
    }
}

// The cache file sits under the cache home variable, then a forward slash and a fixed subfolder,
// on Windows too. A trailing slash on the folder gives the same file, and another folder gives
// another file.
TEST(DigestCache, one_cache_file_per_folder_under_the_cache_home)
{
#ifdef _WIN32
    const char* variable = "LOCALAPPDATA";
    const std::string home = "C:\\cachehome";
#else
    const char* variable = "XDG_CACHE_HOME";
    const std::string home = "/tmp/cachehome";
#endif
    {
        ScopedEnv cacheHome(variable, home);
        const auto a = DigestCacheFileFor("/games/one");
        EXPECT_EQ(a.rfind(home + "/zorvath/", 0), 0u) << a;
        EXPECT_EQ(DigestCacheFileFor("/games/one/"), a);
        EXPECT_NE(DigestCacheFileFor("/games/two"), a);
    }
#ifndef _WIN32
    // Without XDG_CACHE_HOME the file falls back under HOME's .cache. This is checked only when
    // HOME is set.
    ScopedEnv noCacheHome("XDG_CACHE_HOME", nullptr);
    const char* userHome = std::getenv("HOME");
    if (userHome != nullptr) {
        EXPECT_EQ(DigestCacheFileFor("/games/one").rfind(std::string(userHome) + "/.cache/zorvath/", 0), 0u);
    }
#endif
}

// Seeds from the first 300'001 bytes of a file, then feeds the rest, and must reach the whole
// content's MD5. 300'001 is 4687 blocks of 64 plus 33 bytes, so the seed ends inside a block.
TEST(RunningDigest, a_seeded_prefix_and_the_blocks_after_it_give_the_whole_files_digest)
{
    TempDir folder;
    const auto content = RandomBytes(700'000);
    const auto path = folder.Write("part.bin", content.substr(0, 300'001));
    RunningDigest digest;
    ASSERT_TRUE(digest.SeedFromFile(path, 300'001));
    EXPECT_EQ(digest.Length(), 300'001u);
    EXPECT_EQ(digest.Hex(), Md5Of(content.substr(0, 300'001)));
    digest.Update(content.data() + 300'001, 200'000);
    // The tail is 700'000 - 500'001 = 199'999 bytes, so the two updates have unequal lengths.
    digest.Update(content.data() + 500'001, content.size() - 500'001);
    EXPECT_EQ(digest.Hex(), Md5Of(content));
    EXPECT_EQ(digest.Length(), content.size());
}

// Asking a seed longer than the 3-byte file fails and clears the earlier "xyz" state: length 0 and
// the digest of empty input. A missing file fails too, and Reset also returns the digest to empty.
TEST(RunningDigest, a_seed_longer_than_the_file_fails_and_resets)
{
    TempDir folder;
    const auto path = folder.Write("short.bin", "abc");
    RunningDigest digest;
    digest.Update("xyz", 3);
    EXPECT_FALSE(digest.SeedFromFile(path, 4));
    EXPECT_EQ(digest.Length(), 0u);
    EXPECT_EQ(digest.Hex(), Md5Of(""));
    EXPECT_FALSE(digest.SeedFromFile((folder.Path() / "none").string(), 1));
    digest.Update("abc", 3);
    digest.Reset();
    EXPECT_EQ(digest.Hex(), Md5Of(""));
}

} // namespace

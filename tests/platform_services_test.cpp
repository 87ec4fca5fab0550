/*
 * Tests the platform wrappers: File's positional reads and writes, size, truncation and identity;
 * opening through FolderBeneath for update; the user folder paths taken from the environment;
 * absolute-path and readability checks; and the console-event wait that wake-ups and interrupts
 * end. The parts that differ between POSIX and Windows have separate tests selected by _WIN32.
 * Environment variables are set for each table row through ScopedEnv objects that live only for
 * that loop iteration, and each test works in its own TempDir.
 */
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ConsoleSignals.h"
#include "platform/File.h"
#include "platform/FolderBeneath.h"
#include "platform/PathExists.h"
#include "platform/UserFolders.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

// Reads at most 64 bytes from offset 0, which is enough for these small files; a failed read
// returns -1 and yields an empty string rather than a negative size.
std::string ReadAll(const File& file)
{
    std::string text(64, '\0');
    const std::int64_t got = file.ReadAt(text.data(), text.size(), 0);
    text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return text;
}

} // namespace

TEST(file, writes_land_at_their_offsets_and_reads_leave_no_position_behind)
{
    TempDir dir;
    const FolderBeneath folder(dir.Folder());
    File file;
    ASSERT_TRUE(folder.OpenForUpdate("f.bin", file).Ok());
    // Out of order, with a gap that reads as zeros.
    ASSERT_TRUE(file.WriteAt("world", 5, 7));
    ASSERT_TRUE(file.WriteAt("hello", 5, 0));
    EXPECT_EQ(file.Size(), 12u);
    EXPECT_EQ(ReadAll(file), std::string("hello\0\0world", 12));
    char two[2] = {};
    // Offset 8 falls inside "world", which starts at 7, so the two bytes are "or".
    EXPECT_EQ(file.ReadAt(two, 2, 8), 2);
    EXPECT_EQ(std::string(two, 2), "or");
    // A read starting exactly at the end returns 0, not the -1 of a failure.
    EXPECT_EQ(file.ReadAt(two, 2, 12), 0) << "at the end";
    ASSERT_TRUE(file.Truncate(5));
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(file.Size(), 5u);
    // Reading by path after Flush shows the truncation on disk, not only through this handle.
    EXPECT_EQ(ReadFileText(dir.Folder() + "f.bin"), "hello");

    // Opened again for update, the bytes are kept.
    File again;
    ASSERT_TRUE(folder.OpenForUpdate("f.bin", again).Ok());
    EXPECT_EQ(ReadAll(again), "hello");
}

TEST(file, a_closed_or_missing_file_fails_every_operation)
{
    TempDir dir;
    File missing = File::OpenForReading(dir.Folder() + "none");
    EXPECT_FALSE(missing.IsOpen());
    char byte = 0;
    // With no open file, each call reports failure in its own form: -1, false or nullopt.
    EXPECT_EQ(missing.ReadAt(&byte, 1, 0), -1);
    EXPECT_FALSE(missing.WriteAt("x", 1, 0));
    EXPECT_FALSE(missing.Flush());
    EXPECT_FALSE(missing.Truncate(0));
    EXPECT_EQ(missing.Size(), std::nullopt);
    EXPECT_EQ(missing.Identity(), std::nullopt);
}

TEST(file, identity_is_the_same_file_unchanged_and_differs_after_a_write_or_a_swap)
{
    TempDir dir;
    const std::string path = dir.Write("a.bin", "abc");
    const File open = File::OpenForReading(path);
    ASSERT_TRUE(open.IsOpen());
    const auto first = open.Identity();
    ASSERT_TRUE(first);
    // The identity from the open handle must equal the one looked up by path, and it carries the
    // size, here 3.
    EXPECT_EQ(first, IdentifyFile(path));
    EXPECT_EQ(first->size, 3u);

    dir.Write("a.bin", "abcd");
    // Rewriting with four bytes changes the identity; a different file with the same bytes differs
    // too.
    EXPECT_NE(IdentifyFile(path), first) << "rewritten";
    const std::string other = dir.Write("b.bin", "abc");
    EXPECT_NE(IdentifyFile(other), IdentifyFile(path)) << "another file";
    EXPECT_EQ(IdentifyFile(dir.Folder()), std::nullopt) << "a folder has none";
}

// Where the two systems differ: the environment's names for the user's
// folders, what an absolute path looks like, and how the user interrupts.
#ifndef _WIN32

TEST(user_folders, come_from_the_environment_with_the_home_folder_as_fallback)
{
    // A non-empty XDG variable is used as given. Otherwise HOME plus ".cache" or ".local/state" is
    // used, and with HOME also unset or empty the result is an empty string.
    const struct {
        const char* name;
        UserFolder folder;
        const char* variable;
        const char* value;
        const char* home;
        std::string expected;
    } cases[] = {
        {"cache given", UserFolder::Cache, "XDG_CACHE_HOME", "/c", "/h", "/c"},
        {"cache from home", UserFolder::Cache, "XDG_CACHE_HOME", nullptr, "/h", "/h/.cache"},
        {"cache empty counts as unset", UserFolder::Cache, "XDG_CACHE_HOME", "", "/h", "/h/.cache"},
        {"cache nowhere", UserFolder::Cache, "XDG_CACHE_HOME", nullptr, nullptr, ""},
        {"state given", UserFolder::State, "XDG_STATE_HOME", "/s", "/h", "/s"},
        {"state from home", UserFolder::State, "XDG_STATE_HOME", nullptr, "/h", "/h/.local/state"},
        {"state nowhere", UserFolder::State, "XDG_STATE_HOME", nullptr, "", ""},
    };
    for (const auto& c : cases) {
        // A nullptr value stands for an absent variable, as the row names show.
        const ScopedEnv variable(c.variable, c.value);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(UserFolderPath(c.folder), c.expected) << c.name;
    }
}

TEST(paths, absolute_and_readable_as_the_system_sees_them)
{
    EXPECT_TRUE(IsAbsolutePath("/games/x"));
    EXPECT_TRUE(IsAbsolutePath("/"));
    EXPECT_FALSE(IsAbsolutePath("games/x"));
    EXPECT_FALSE(IsAbsolutePath("./x"));
    EXPECT_FALSE(IsAbsolutePath(""));

    TempDir dir;
    EXPECT_TRUE(PathReadable(dir.Write("r.txt", "x")));
    EXPECT_FALSE(PathReadable(dir.Folder() + "none"));
}

// The interrupts stay held for the rest of this test program; nothing else
// in it waits for them.
TEST(console_signals, a_wait_ends_on_a_wake_up_an_interrupt_or_its_timeout)
{
    // This must come before the raise calls below; SIGINT's default action would otherwise end the
    // test program.
    HoldConsoleInterrupts();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForConsoleEvent(std::chrono::milliseconds(50)), ConsoleEvent::TimedOut);
    // The lower bound is 40 ms rather than 50 to leave slack for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    // A wake-up from another thread, and one made before the wait.
    std::thread waker([] { WakeConsoleWaiter(); });
    // Joined before the wait, so the wake-up is already pending; the wait must still see it.
    waker.join();
    EXPECT_EQ(WaitForConsoleEvent(std::chrono::seconds(10)), ConsoleEvent::Woken);

    // Each raised signal ends exactly one wait as Interrupted.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::raise(signal);
        EXPECT_EQ(WaitForConsoleEvent(std::chrono::seconds(10)), ConsoleEvent::Interrupted) << signal;
    }
    // A 1 ms wait that times out shows that every event was consumed once.
    EXPECT_EQ(WaitForConsoleEvent(std::chrono::milliseconds(1)), ConsoleEvent::TimedOut) << "nothing left over";
}

#else

TEST(user_folders, are_the_local_application_data_folder)
{
    // LOCALAPPDATA serves both folders; a trailing backslash is dropped, and an unset variable
    // gives an empty string.
    const struct {
        const char* name;
        const char* value;
        std::string expected;
    } cases[] = {
        {"given", "C:\\Users\\u\\AppData\\Local", "C:\\Users\\u\\AppData\\Local"},
        {"trailing separator dropped", "D:\\data\\", "D:\\data"},
        {"unset", nullptr, ""},
    };
    for (const auto& c : cases) {
        const ScopedEnv variable("LOCALAPPDATA", c.value);
        EXPECT_EQ(UserFolderPath(UserFolder::Cache), c.expected) << c.name;
        EXPECT_EQ(UserFolderPath(UserFolder::State), c.expected) << c.name;
    }
}

TEST(paths, absolute_and_readable_as_the_system_sees_them)
{
    // Absolute means a drive letter followed by a separator, or a double separator for a share;
    // "C:games" is relative to a drive, and "\games" and "/games" lack a drive, so neither counts.
    for (const char* absolute : {"C:\\games\\x", "c:/games", "C:\\", "\\\\server\\share\\x", "//server/share"})
        EXPECT_TRUE(IsAbsolutePath(absolute)) << absolute;
    for (const char* relative : {"games\\x", "C:games", "\\games", "/games", ".\\x", ""})
        EXPECT_FALSE(IsAbsolutePath(relative)) << relative;

    TempDir dir;
    EXPECT_TRUE(PathReadable(dir.Write("r.txt", "x")));
    EXPECT_FALSE(PathReadable(dir.Folder() + "none"));
}

// The interrupts stay held for the rest of this test program; nothing else
// in it waits for them. Ctrl-C reaches a program only on a console.
TEST(console_signals, a_wait_ends_on_a_wake_up_or_its_timeout)
{
    // The same sequence as on POSIX without raised signals, since a test cannot count on a
    // console.
    HoldConsoleInterrupts();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForConsoleEvent(std::chrono::milliseconds(50)), ConsoleEvent::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    std::thread waker([] { WakeConsoleWaiter(); });
    waker.join();
    EXPECT_EQ(WaitForConsoleEvent(std::chrono::seconds(10)), ConsoleEvent::Woken);
    EXPECT_EQ(WaitForConsoleEvent(std::chrono::milliseconds(1)), ConsoleEvent::TimedOut) << "nothing left over";
}

#endif

#include "platform/AtomicFile.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestData.h"

namespace fs = std::filesystem;

TEST(atomic_file, replaces_the_whole_file_with_the_given_mode_and_leaves_no_temporary)
{
    TempDir dir;
    const std::string path = dir.Write("state", std::string(100000, 'o'));
    ASSERT_TRUE(WriteFileAtomically(path, "new", FileAccess::OwnerOnly));
    EXPECT_EQ(ReadFileText(path), "new");
    // The mode bits are POSIX's; on Windows the file takes its folder's
    // permissions.
#ifndef _WIN32
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(atomic_file, a_folder_that_cannot_take_it_fails_and_changes_nothing)
{
    TempDir dir;
    EXPECT_FALSE(WriteFileAtomically(dir.Folder() + "missing/state", "x"));
    // A folder where the file should be: the rename fails, the folder stays
    // and the temporary is gone.
    fs::create_directories(dir.Path() / "taken");
    dir.Write("taken/inner", "kept");
    EXPECT_FALSE(WriteFileAtomically(dir.Folder() + "taken", "x"));
    EXPECT_EQ(ReadFileText(dir.Folder() + "taken/inner"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

#include "platform/Drives.h"

#include <cctype>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/TempDir.h"

TEST(system_drives, lists_drive_letters_in_order_with_free_space_on_fixed_ones)
{
    const auto roots = SystemDrives().List();
    ASSERT_FALSE(roots.empty());
    std::string previous;
    bool fixedSeen = false;
    for (const auto& drive : roots) {
        ASSERT_EQ(drive.root.size(), 3u) << drive.root;
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(drive.root[0]))) << drive.root;
        EXPECT_EQ(drive.root.substr(1), ":\\") << drive.root;
        // Being strictly greater than the previous root, starting from the empty string, proves
        // both sorted order and no repeats.
        EXPECT_LT(previous, drive.root) << "in letter order, each once";
        previous = drive.root;
        if (drive.type == DriveType::Fixed) {
            fixedSeen = true;
            EXPECT_TRUE(SystemDrives().FreeBytes(drive.root).has_value()) << drive.root;
        }
    }
    // Wine's C: is the prefix's drive_c, a fixed drive.
    EXPECT_TRUE(fixedSeen);
    EXPECT_EQ(roots.front().root, "C:\\");
}

TEST(system_drives, free_space_of_a_folder_not_made_yet_is_its_volumes)
{
    TempDir dir;
    const auto here = SystemDrives().FreeBytes(dir.Folder());
    ASSERT_TRUE(here.has_value());
    EXPECT_GT(*here, 0u);
    // The cases use backslashes, forward slashes, and a 300-character name that alone exceeds
    // MAX_PATH.
    for (const std::string& missing : {dir.Folder() + "no\\such\\folder\\", dir.Folder() + "no/such/folder/",
                                      dir.Folder() + std::string(300, 'x') + "\\"}) {
        const auto there = SystemDrives().FreeBytes(missing);
        ASSERT_TRUE(there.has_value()) << missing;
        // Other tests write meanwhile: the same volume within a margin.
        EXPECT_NEAR(static_cast<double>(*there), static_cast<double>(*here), 64.0 * 1024 * 1024) << missing;
    }
    // This relies on Q: not existing on the test machine.
    EXPECT_EQ(SystemDrives().FreeBytes("Q:\\nothing\\here\\"), std::nullopt) << "no such drive";
}

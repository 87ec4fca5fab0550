#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/Drives.h"
#include "platform/IniFile.h"
#include "platform/PathExists.h"
#include "support/TempDir.h"

namespace {

// A folder about 400 characters deep below the test's folder, made with the
// \\?\ form (the test's own tools do not take long paths); returned in the
// ordinary form, with '/' between levels as the program writes them.
std::string MakeDeepFolder(const TempDir& dir)
{
    std::wstring wide = L"\\\\?\\" + dir.Path().wstring();
    std::string plain = dir.Folder();
    for (int level = 0; level < 8; ++level) {
        // Level 0 is 48 'a's and level 7 is 48 'h's; with its '/', each level adds 49 characters,
        // 392 for all eight on top of the test folder.
        const std::string name(48, static_cast<char>('a' + level));
        wide += L"\\" + std::wstring(name.begin(), name.end());
        plain += name + "/";
        // A failed level returns an empty string, which the test asserts against.
        if (!::CreateDirectoryW(wide.c_str(), nullptr))
            return {};
    }
    return plain;
}

bool WriteWhole(const std::string& plainPath, const std::string& content)
{
    std::wstring wide(plainPath.begin(), plainPath.end());
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    HANDLE file = ::CreateFileW((L"\\\\?\\" + wide).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD wrote = 0;
    const BOOL ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
    ::CloseHandle(file);
    // A short write also counts as failure.
    return ok && wrote == content.size();
}

} // namespace

TEST(long_paths, services_take_paths_over_260_characters)
{
    TempDir dir;
    const std::string deep = MakeDeepFolder(dir);
    ASSERT_FALSE(deep.empty());
    // Over 400 is far past MAX_PATH (260), so the services cannot be relying on the short limit.
    ASSERT_GT(deep.size(), 400u);
    const std::string ini = deep + "config.ini";
    ASSERT_TRUE(WriteWhole(ini, "[settings]\nupdate=http://a/u.txt\n"));

    EXPECT_TRUE(PathExists(ini));
    EXPECT_TRUE(PathExists(deep));
    EXPECT_FALSE(PathExists(deep + "missing.ini"));
    EXPECT_EQ(ReadIniValue(ini, "settings", "update"), "http://a/u.txt");
    EXPECT_TRUE(SystemDrives().FreeBytes(deep).has_value());
    // A folder that is not made yet must still give its volume's free space.
    EXPECT_TRUE(SystemDrives().FreeBytes(deep + "not/made/yet/").has_value());

    // TempDir's removal cannot reach that deep: the levels go inner first.
    std::wstring wide = L"\\\\?\\" + dir.Path().wstring();
    std::wstring levels[8];
    for (int level = 0; level < 8; ++level) {
        const std::string name(48, static_cast<char>('a' + level));
        wide += L"\\" + std::wstring(name.begin(), name.end());
        levels[level] = wide;
    }
    ::DeleteFileW((levels[7] + L"\\config.ini").c_str());
    // After the file is deleted, the levels go innermost first, since RemoveDirectoryW removes
    // only empty folders.
    for (int level = 7; level >= 0; --level)
        ::RemoveDirectoryW(levels[level].c_str());
}

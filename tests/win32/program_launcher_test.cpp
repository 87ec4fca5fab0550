#include "platform/ProgramLauncher.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "planning/Md5.h"
#include "support/TempDir.h"
#include "support/TestData.h"

// The Windows twin starts the installer by path while it holds the file open
// without share-write or share-delete: the checked file cannot be replaced
// between the check and the start. The programs are copies of trailer_status
// with one byte appended, which each returns as its exit status.

namespace fs = std::filesystem;

namespace {

fs::path ProgramFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, length)).parent_path();
}

// A copy of trailer_status.exe at path that exits with status.
std::string ProgramWithStatus(const fs::path& path, unsigned char status)
{
    fs::create_directories(path.parent_path());
    fs::copy_file(ProgramFolder() / "trailer_status.exe", path, fs::copy_options::overwrite_existing);
    std::ofstream(path, std::ios::binary | std::ios::app).put(static_cast<char>(status));
    return path.string();
}

// Waits for the started program; its exit status, or -1.
int ExitStatusOf(std::int64_t started)
{
    const HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                         static_cast<DWORD>(started));
    if (process == nullptr)
        return -1;
    DWORD status = 0;
    const bool ended = ::WaitForSingleObject(process, 30000) == WAIT_OBJECT_0 &&
                       ::GetExitCodeProcess(process, &status);
    ::CloseHandle(process);
    return ended ? static_cast<int>(status) : -1;
}

// Opens, starts and waits; the status, or -1000 - errno.
int RunOpened(const std::string& path)
{
    File program;
    if (const int error = OpenProgram(path, program); error != 0)
        return -1000 - error;
    std::int64_t child = -1;
    const int error = LaunchOpenedProgram(program, path, &child);
    program.Close();
    return error != 0 ? -1000 - error : ExitStatusOf(child);
}

} // namespace

TEST(program_launcher, a_program_held_open_cannot_be_swapped_and_is_the_one_run)
{
    TempDir dir;
    const std::string path = ProgramWithStatus(dir.Path() / "setup" / "installer.exe", 3);
    const std::string other = ProgramWithStatus(dir.Path() / "setup" / "other.exe", 4);
    File program;
    ASSERT_EQ(OpenProgram(path, program), 0);
    Md5Context context;
    unsigned char digest[16] = {};
    ASSERT_EQ(DigestOpenFile(program, &context, digest), DigestFileOk);
    EXPECT_EQ(DigestToHex(digest), Md5Of(ReadFileText(path)));

    // Someone tries to swap the installer between the check and the start.
    EXPECT_FALSE(::MoveFileExW(fs::path(other).c_str(), fs::path(path).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(::DeleteFileW(fs::path(path).c_str()));

    std::int64_t child = -1;
    ASSERT_EQ(LaunchOpenedProgram(program, path, &child), 0);
    EXPECT_EQ(ExitStatusOf(child), 3);
    program.Close();
    // Once closed, the file can be replaced, and opened anew the new one runs.
    ASSERT_TRUE(::MoveFileExW(fs::path(other).c_str(), fs::path(path).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(RunOpened(path), 4);
}

TEST(program_launcher, failures_come_back_as_errno_values)
{
    TempDir dir;
    fs::create_directories(dir.Path() / "folder.exe");
    const struct {
        const char* label;
        std::string path;
        int expected;
    } cases[] = {
        {"a missing file", dir.Folder() + "missing.exe", -1000 - ENOENT},
        {"a folder", dir.Folder() + "folder.exe", -1000 - EACCES},
        {"not a program", dir.Write("text.exe", "just text"), -1000 - ENOEXEC},
        {"a program", ProgramWithStatus(dir.Path() / "good.exe", 0), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunOpened(c.path), c.expected) << c.label;
}

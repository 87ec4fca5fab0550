/*
 * Runs the process_end helper found next to the test binary, with a marker path as its argument.
 * It checks that the helper ends within 10 s with status 0, no sooner than 300 ms after the start,
 * and that the marker file does not exist afterwards.
 */
#include "platform/ProcessEnd.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "support/TempDir.h"

TEST(process_end, ends_with_status_0_after_the_delay_running_nothing_of_the_program)
{
    TempDir dir;
    const std::filesystem::path marker = dir.Path() / "marker.txt";
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring program = (std::filesystem::path(std::wstring(self, length)).parent_path() /
                                  L"process_end.exe").wstring();
    // Both paths are quoted so that spaces survive; the buffer is passed as mutable data because
    // CreateProcessW may write into its command line.
    std::wstring commandLine = L"\"" + program + L"\" \"" + marker.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &process));
    // A timeout here fails at once, before the exit code or the elapsed time is read.
    ASSERT_EQ(::WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0) << "ended, busy thread and all";
    const auto took = std::chrono::steady_clock::now() - start;
    // Starts at 1 so that a failed GetExitCodeProcess cannot pass as status 0.
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(status, 0u);
    // Ending sooner than 300 ms would mean the helper did not wait out its delay.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "no exit routine, no destructor";
}

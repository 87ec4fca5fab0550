/*
 * Checks CallReportLibrary against the test build of the report library. Arguments must arrive
 * unchanged, and a library that cannot be loaded makes the call return false and log nothing.
 * ScopedEnv points SYSREP_LOG into a temporary folder for one test only.
 */
#include "platform/ReportLibrary.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

// The report library built with the tests (libsysrep.so, Sysrep.dll) writes
// each call as one line to the file named by SYSREP_LOG.

TEST(report_library, hands_texts_and_numbers_to_the_library_unchanged)
{
    TempDir dir;
    const std::string log = dir.Folder() + "sysrep.log";
    ScopedEnv logPath("SYSREP_LOG", log);
    ASSERT_TRUE(CallReportLibrary(".//sysinfo.ini", "版本 1.0", "AB", 5, 10, 0));
    ASSERT_TRUE(CallReportLibrary(".//sysinfo.ini", "", "C\tD", -1, 0, 2147483647));
    // The log separates fields with tabs, so the tab inside the third text shows as a backslash
    // and t. The empty second text leaves two tabs side by side, and -1 and the largest int pass
    // through as written.
    EXPECT_EQ(ReadFileText(log), ".//sysinfo.ini\t版本 1.0\tAB\t5\t10\t0\n"
                                 ".//sysinfo.ini\t\tC\\tD\t-1\t0\t2147483647\n");
}

TEST(report_library, missing_library_does_nothing)
{
    TempDir dir;
    const std::string log = dir.Folder() + "sysrep.log";
    ScopedEnv logPath("SYSREP_LOG", log);
    SetReportLibraryNameForTest("no-such-report-library");
    EXPECT_FALSE(CallReportLibrary(".//sysinfo.ini", "1.0", "AB", 5, 10, 0));
    // The real name is put back before the check, so later tests load the library again.
    SetReportLibraryNameForTest(ReportLibraryName());
    EXPECT_FALSE(std::filesystem::exists(log));
}

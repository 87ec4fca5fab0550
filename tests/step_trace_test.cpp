/*
 * Tests the process-wide step trace and ReportAndTerminate, which reports the trace and ends the
 * process. Because the report ends the process it runs in, each such test runs in a forked child.
 * Each then checks the child's exit status, the time it took and the log named by SYSREP_LOG.
 * Other tests check that appends from several threads are all kept, and that the report completes
 * while other threads keep appending.
 */
#include "run/RunReport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "run/DownloadSession.h"
#include "platform/ReportLibrary.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The outcome RunInChild gathered: exited is false when the child was killed on time-out or ended
// by a signal, and status is then -1.
struct ChildEnd {
    bool exited = false;
    int status = -1;
    std::chrono::milliseconds elapsed{0};
};

// Runs body in a forked child (ReportAndTerminate ends the process it runs
// in) and waits for it to end, killing it after 30 s.
ChildEnd RunInChild(const std::function<void()>& body)
{
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(99); // body should never return
    }
    ChildEnd end;
    int status = 0;
    // Polls with WNOHANG every 10 ms so the 30 s deadline can be checked; on time-out the child is
    // killed and reaped, and a default ChildEnd that reads as not exited is returned.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() - start > std::chrono::seconds(30)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // elapsed counts from before the fork, so it covers the child's whole run.
    end.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    return end;
}

// One expected log line with tab-separated fields: a fixed ini name, the list version, the step
// marks, then 5, 10 and 0 as every case expects them.
std::string ReportLine(const std::string& version, const std::string& steps)
{
    return ".//sysinfo.ini\t" + version + "\t" + steps + "\t5\t10\t0\n";
}

} // namespace

TEST(step_trace, reports_and_ends_with_status_zero_after_two_seconds)
{
    const struct {
        const char* name;
        int installerReady;
        const char* version;
        std::vector<const char*> steps; // "+X": AppendStep, "!X": SendMachineInfo
        std::string expectedLog;
    } cases[] = {
        {"closed before anything", 0, "", {}, ReportLine("", "C")},
        {"paused, resumed, failed, closed", 0, "1.0.3", {"+S", "!S", "+P", "+R", "+E"},
         ReportLine("1.0.3", "S") + ReportLine("1.0.3", "SPREC")},
        {"returning user to the installer", 1, "2.1", {"+B", "!B", "+D", "!D", "+I"},
         ReportLine("2.1", "B") + ReportLine("2.1", "D") + ReportLine("2.1", "BDI")},
        {"installer ready at once", 1, "2.1", {"+I"}, ReportLine("2.1", "I")},
    };
    // The trace is process-wide and never cleared: the children must start
    // from an empty one.
    if (!StepTraceText(g_downloadSession).empty())
        GTEST_SKIP() << "trace not empty at the start";
    // Each SendMachineInfo logs a line carrying only its own mark and adds nothing to the trace;
    // the final report logs the whole trace, followed by C when installerReady is 0.
    for (const auto& c : cases) {
        TempDir dir;
        // Each case gets its own log in a fresh temporary folder, so lines from earlier cases
        // cannot mix in.
        const std::string log = dir.Folder() + "sysrep.log";
        // The child changes the environment and session in its own copy of the process, so the
        // parent's session and trace stay as they were.
        const ChildEnd end = RunInChild([&] {
            ::setenv("SYSREP_LOG", log.c_str(), 1);
            g_downloadSession.installerReady = c.installerReady;
            g_downloadSession.SetListVersion(c.version);
            for (const char* step : c.steps) {
                if (step[0] == '+')
                    AppendStep(g_downloadSession, step + 1);
                else
                    SendMachineInfo(g_downloadSession, step + 1);
            }
            ReportAndTerminate(g_downloadSession);
        });
        EXPECT_TRUE(end.exited) << c.name;
        EXPECT_EQ(end.status, 0) << c.name;
        // ReportAndTerminate takes at least two seconds before exiting, whatever it reported.
        EXPECT_GE(end.elapsed.count(), 2000) << c.name;
        EXPECT_EQ(ReadFileText(log), c.expectedLog) << c.name;
    }
}

TEST(step_trace, nothing_is_reported_when_the_installer_is_ready_and_the_trace_empty)
{
    if (!StepTraceText(g_downloadSession).empty())
        GTEST_SKIP() << "trace not empty at the start";
    TempDir dir;
    const std::string log = dir.Folder() + "sysrep.log";
    const ChildEnd end = RunInChild([&] {
        ::setenv("SYSREP_LOG", log.c_str(), 1);
        // With the installer ready and nothing traced, no report is sent, so the log file is never
        // created.
        g_downloadSession.installerReady = 1;
        ReportAndTerminate(g_downloadSession);
    });
    EXPECT_EQ(end.status, 0);
    EXPECT_GE(end.elapsed.count(), 2000);
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(step_trace, without_the_library_it_still_waits_and_ends_with_status_zero)
{
    TempDir dir;
    const std::string log = dir.Folder() + "sysrep.log";
    const ChildEnd end = RunInChild([&] {
        ::setenv("SYSREP_LOG", log.c_str(), 1);
        // The library name points at one that is not installed, so nothing is logged, yet the wait
        // and the exit status stay the same.
        SetReportLibraryNameForTest("libsysrep-not-installed.so");
        AppendStep(g_downloadSession, "S");
        SendMachineInfo(g_downloadSession, "S");
        ReportAndTerminate(g_downloadSession);
    });
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_GE(end.elapsed.count(), 2000);
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(step_trace, report_completes_while_workers_keep_appending)
{
    TempDir dir;
    const std::string log = dir.Folder() + "sysrep.log";
    const ChildEnd end = RunInChild([&] {
        ::setenv("SYSREP_LOG", log.c_str(), 1);
        // Two detached threads append E every 50 µs and never stop; the report must still finish
        // and the process exit while they run.
        for (int i = 0; i < 2; ++i)
            std::thread([] {
                for (;;) {
                    AppendStep(g_downloadSession, "E");
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ReportAndTerminate(g_downloadSession);
    });
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    const std::string reported = ReadFileText(log);
    ASSERT_FALSE(reported.empty());
    // Only E was appended in this child, so the line has an empty version field and marks
    // beginning with E.
    EXPECT_TRUE(reported.starts_with(".//sysinfo.ini\t\tE")) << reported.substr(0, 40);
}

TEST(step_trace, appends_from_several_threads_lose_nothing)
{
    // Runs in the test process itself, so the trace may already hold marks from earlier tests;
    // only the part after before is counted.
    const std::size_t before = StepTraceText(g_downloadSession).size();
    std::vector<std::thread> threads;
    for (const char* mark : {"P", "R", "E", "D"})
        threads.emplace_back([mark] {
            for (int i = 0; i < 2000; ++i)
                AppendStep(g_downloadSession, mark);
        });
    for (auto& thread : threads)
        thread.join();
    const std::string trace = StepTraceText(g_downloadSession).substr(before);
    // Four threads times 2000 one-character marks give 8000 characters, with each mark 2000 times,
    // only if no append overwrites another.
    EXPECT_EQ(trace.size(), 8000u);
    for (char mark : std::string("PRED"))
        EXPECT_EQ(std::count(trace.begin(), trace.end(), mark), 2000) << mark;
    // An empty mark must leave the length unchanged.
    AppendStep(g_downloadSession, "");
    EXPECT_EQ(StepTraceText(g_downloadSession).size(), before + 8000) << "no text appends nothing";
}

#include "cli/ConsoleClient.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>

#include "app/LocalConfig.h"
#include "cli/ConsoleWindow.h"
#include "cli/JsonEvents.h"
#include "cli/RetryPolicy.h"
#include "platform/ConsoleSignals.h"
#include "platform/PathExists.h"
#include "platform/ProcessEnd.h"
#include "platform/StandardStreams.h"
#include "platform/Utf8Path.h"
#include "platform/WorkerThread.h"
#include "run/Commands.h"
#include "run/DownloadFolderChoice.h"
#include "run/DownloadSession.h"
#include "run/DownloadThread.h"
#include "run/RetryWait.h"
#include "run/RunLog.h"
#include "run/RunReport.h"
#include "transfer/RetrySchedule.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the client's end needs, owned by the client for the whole process:
// the exit status it chose and the --json output (null without it).
struct ConsoleEndState {
    std::atomic<int> exitStatus{ExitAllPresent};
    JsonEvents* json = nullptr;
};

// The exit status of a check that ended the run.
int StatusOfCheck(CheckOutcome outcome)
{
    switch (outcome) {
    case CheckOutcome::NoSpace: return ExitNoSpace;
    case CheckOutcome::FolderGone:
    case CheckOutcome::ListsNotWritten: // the folder is forgotten: name another
    case CheckOutcome::NoWindow: return ExitUsage;
    case CheckOutcome::Ready:
    case CheckOutcome::NothingToFetch: return ExitAllPresent;
    case CheckOutcome::ListsNotFetched:
    case CheckOutcome::Maintenance:
    case CheckOutcome::ListRefused:
    case CheckOutcome::SignatureRefused: break;
    case CheckOutcome::Failed: break;
    }
    return ExitListsFailed;
}

// The client's end of every path: the trace ends in "C" unless the installer
// is ready, the trace is reported, and the process ends with the status the
// client chose. Unlike the window it does not linger: the report call has
// returned by then.
[[noreturn]] void ConsoleEnd(DownloadSession& session, ConsoleEndState& state, EndReason reason)
{
    int status = state.exitStatus.load();
    if (reason == EndReason::InstallerLaunched)
        status = ExitAllPresent;
    else if (reason == EndReason::CheckFailed)
        status = StatusOfCheck(session.LastCheck().outcome);
    if (session.installerReady == 0)
        AppendStep(session, "C");
    const std::string trace = StepTraceText(session);
    if (!trace.empty())
        SendMachineInfo(session, trace);
    const TransferFailure cause =
        reason == EndReason::CheckFailed || status == ExitFileFailed ? MessageReason() : TransferFailure{};
    if (state.json != nullptr)
        state.json->End(status, cause);
    RunLogLine("result: exit " + std::to_string(status) + (cause.Failed() ? ", " + FailureLine(cause) : ""));
    CloseRunLog();
    std::fflush(nullptr);
    EndProcessNow(status);
}

// Ends before the run began: no trace, no report.
[[noreturn]] void EndEarly(const ConsoleEndState& state, int status)
{
    if (state.json != nullptr)
        state.json->End(status);
    EndProcessNow(status);
}

[[noreturn]] void Finish(DownloadSession& session, ConsoleEndState& state, int status)
{
    state.exitStatus = status;
    ConsoleEnd(session, state, EndReason::Closed);
}

std::string FormatMegabytes(double bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / 1048576.0);
    return text;
}

std::string FormatDuration(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 359999)
        return "--:--";
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
    return text;
}

// The speed over the last few seconds, from samples of bytesDone.
class Speedometer {
public:
    void Sample(Clock::time_point now, std::uint64_t bytes)
    {
        m_samples.push_back({now, bytes});
        while (m_samples.size() > 2 && now - m_samples.front().first > std::chrono::seconds(3))
            m_samples.pop_front();
    }
    void Reset() { m_samples.clear(); }
    double BytesPerSecond() const
    {
        if (m_samples.size() < 2)
            return 0.0;
        const auto& first = m_samples.front();
        const auto& last = m_samples.back();
        const double seconds = std::chrono::duration<double>(last.first - first.first).count();
        if (seconds <= 0 || last.second < first.second)
            return 0.0;
        return static_cast<double>(last.second - first.second) / seconds;
    }

private:
    std::deque<std::pair<Clock::time_point, std::uint64_t>> m_samples;
};

std::string ProgressLine(std::uint64_t done, std::uint64_t total, double speed)
{
    const double percent = total != 0 ? static_cast<double>(done) * 100.0 / static_cast<double>(total) : 0.0;
    const double left = speed > 0 && total > done ? static_cast<double>(total - done) / speed : (total > done ? NAN : 0);
    char text[160];
    std::snprintf(text, sizeof text, "%3d%%  %s/%s MB  %s MB/s  剩余 %s", static_cast<int>(std::min(percent, 100.0)),
                  FormatMegabytes(static_cast<double>(done)).c_str(), FormatMegabytes(static_cast<double>(total)).c_str(),
                  FormatMegabytes(speed).c_str(), FormatDuration(left).c_str());
    return text;
}

// The --folder given, made when missing, as an absolute path without a
// trailing '/'; the client ends when it cannot be used.
std::string ChosenFolder(const std::string& given, const ConsoleEndState& ending)
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(PathFromUtf8(given), error).lexically_normal();
    if (!error)
        std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "zorvath-cli: cannot use the download folder %s\n", given.c_str());
        EndEarly(ending, ExitUsage);
    }
    std::string chosen = Utf8FromPath(folder);
    while (chosen.size() > 1 && chosen.back() == '/')
        chosen.pop_back();
    return chosen;
}

// config.ini with the options that stand for its settings applied.
LocalConfig ConfigOf(const CliOptions& options)
{
    LocalConfig config = ReadLocalConfig(options.configPath);
    if (options.connections)
        config.m_connections = *options.connections;
    if (options.limitRate)
        config.m_limitBytesPerSecond = *options.limitRate;
    if (config.m_skippedMirrors > 0)
        std::fprintf(stderr, "zorvath-cli: %d mirror(s) in the settings file left out: not http:// or https:// URLs\n",
                     config.m_skippedMirrors);
    return config;
}

// The client's main loop over the session's runs, on the main thread: it
// starts the download once the check is ready, resumes it after failures as
// the retry policy says, draws progress, and ends the process on every way
// out but the one where every file is present (Run then returns).
class ConsoleLoop {
public:
    ConsoleLoop(const CliOptions& options, DownloadSession& session, ConsoleWindow& window, JsonEvents& json,
                ConsoleEndState& ending)
        : m_options(options), m_session(session), m_window(window), m_json(json), m_ending(ending),
          m_retry(options.retries, options.retryWait)
    {
    }

    void Run()
    {
        for (;;) {
            if (WaitForConsoleEvent(std::chrono::milliseconds(100)) == ConsoleEvent::Interrupted) {
                m_window.PrintLine("zorvath-cli: interrupted; partial files are kept for the next run", true);
                m_ending.exitStatus = ExitInterrupted;
                OnCloseButton(m_session); // the console window answers its question with OK
                Finish(m_session, m_ending, ExitInterrupted);
            }
            const auto now = Clock::now();
            if (const auto download = m_session.DownloadThread()) {
                if (!DownloadTick(*download, now))
                    return;
            } else if (!CheckTick(now)) {
                return;
            }
        }
    }

    // Every file is present: the last progress and the summary line.
    void Summarise()
    {
        m_window.EndProgressLine();
        if (m_options.json) {
            ProgressFigures figures = Figures(m_session.bytesDone);
            figures.filesDone = figures.filesTotal;
            m_json.Progress(figures);
        }
        const std::string folder = m_session.DownloadFolder();
        std::string summary =
            "zorvath-cli: all " + std::to_string(m_session.fileCount.load()) + " files present in " + folder;
        if (m_downloadStarted && m_session.bytesToFetch != 0) {
            const double seconds = std::chrono::duration<double>(Clock::now() - *m_downloadStarted).count();
            const double bytes = static_cast<double>(m_session.bytesToFetch.load());
            char figures[160];
            std::snprintf(figures, sizeof figures, "; fetched %.0f bytes (%s MB) in %.2f s, %s MB/s", bytes,
                          FormatMegabytes(bytes).c_str(), seconds,
                          FormatMegabytes(seconds > 0 ? bytes / seconds : 0).c_str());
            summary += figures;
        }
        m_window.PrintLine(summary);
    }

private:
    ProgressFigures Figures(std::uint64_t done) const
    {
        return ProgressFigures{m_presentFiles + m_json.FilesPlaced(), m_session.fileCount.load(), done,
                               m_session.totalBytes.load(),
                               static_cast<std::uint64_t>(std::llround(m_speedometer.BytesPerSecond()))};
    }

    // While the download runs: false once it has finished.
    bool DownloadTick(const WorkerThread& download, Clock::time_point now)
    {
        if (!m_downloadStarted)
            m_downloadStarted = now;
        if (download.Finished())
            return false;
        if (m_session.pause.Parked()) {
            m_speedometer.Reset();
            if (const int failures = m_session.Failures(); failures != m_handledFailures) {
                m_handledFailures = failures;
                ScheduleResume(now);
            }
            if (now >= m_resumeAt)
                OnStartButton(m_session); // resumes the paused download
            return true;
        }
        const std::uint64_t done = m_session.bytesDone;
        m_speedometer.Sample(now, done);
        if (now - m_lastDraw >= std::chrono::milliseconds(200)) {
            m_lastDraw = now;
            m_window.DrawProgress(ProgressLine(done, m_session.totalBytes, m_speedometer.BytesPerSecond()));
            if (m_options.json)
                m_json.Progress(Figures(done));
        }
        return true;
    }

    // A failure parked the download: when to resume it, or the end.
    void ScheduleResume(Clock::time_point now)
    {
        const RetryPolicy::Decision next = m_retry.OnFailure(m_session.LastFailure().entry, m_session.bytesDone.load());
        if (next.giveUp) {
            m_window.PrintLine("zorvath-cli: giving up after " + std::to_string(next.failuresInRow) +
                                   " failures in a row on one file; run again to continue",
                               true);
            Finish(m_session, m_ending, ExitFileFailed);
        }
        m_resumeAt = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(next.waitSeconds));
        char note[96];
        std::snprintf(note, sizeof note, "zorvath-cli: continuing in %g s (failure %d of %d allowed)",
                      next.waitSeconds, next.failuresInRow, m_options.retries);
        m_window.PrintLine(note);
    }

    // Before the download: false when the check found nothing to fetch.
    bool CheckTick(Clock::time_point now)
    {
        // The check runs until its result is in; a check that cannot use
        // the lists ends the run itself (ConsoleEnd).
        if (CheckRunActive(m_session))
            return true;
        const CheckResult check = m_session.LastCheck();
        if (check.outcome == CheckOutcome::NothingToFetch)
            return false;
        if (check.outcome == CheckOutcome::NoSpace)
            Finish(m_session, m_ending, ExitNoSpace);
        const bool noFolder = check.outcome != CheckOutcome::Ready || m_session.DownloadFolder().empty();
        // The start command runs here, on the client's own thread; it starts
        // no download when the folder went away since the check.
        if (!noFolder && !m_clicked) {
            m_clicked = true;
            m_downloadStarted = now;
            if (const auto plan = m_session.Plan()) {
                for (const PlanEntry& entry : plan->entries)
                    m_presentFiles += entry.Needed() ? 0 : 1;
            }
            OnStartButton(m_session);
            if (m_session.DownloadThread() != nullptr)
                return true;
        }
        m_window.PrintLine("zorvath-cli: no download folder; name one with --folder", true);
        Finish(m_session, m_ending, ExitUsage);
    }

    const CliOptions& m_options;
    DownloadSession& m_session;
    ConsoleWindow& m_window;
    JsonEvents& m_json;
    ConsoleEndState& m_ending;
    RetryPolicy m_retry;
    bool m_clicked = false;
    int m_handledFailures = 0;
    Clock::time_point m_resumeAt{}; // a failed transfer is resumed from then on
    std::optional<Clock::time_point> m_downloadStarted;
    Clock::time_point m_lastDraw{};
    Speedometer m_speedometer;
    int m_presentFiles = 0; // files the check found in place
};

} // namespace

void RunConsoleClient(const CliOptions& options)
{
    // Here, before any thread exists, so that only the loop takes the
    // interrupts.
    HoldConsoleInterrupts();
    DownloadSession& session = g_downloadSession;
    // The client's loop is woken when a run thread ends, so that it need not
    // wait out its tick.
    session.SetRunEndedHook(WakeConsoleWaiter);

    // They live until the process ends, like the window below.
    static JsonEvents json(StandardStream::Output, session);
    static ConsoleEndState ending;
    if (options.json) {
        ending.json = &json;
        json.SetPhase(RunPhase::Checking);
    }
    if (options.configGiven && !PathReadable(options.configPath)) {
        std::fprintf(stderr, "zorvath-cli: cannot read the settings file %s\n", options.configPath.c_str());
        EndEarly(ending, ExitUsage);
    }
    const std::string chosenFolder = options.folder ? ChosenFolder(*options.folder, ending) : std::string();
    if (!OpenRunLog(options.logPath ? *options.logPath : DefaultRunLogPath()) && options.logPath)
        std::fprintf(stderr, "zorvath-cli: cannot write the run log %s\n", options.logPath->c_str());
    RunLogLine("zorvath-cli: run begins");
    RetrySchedule schedule = session.Retries();
    schedule.listTotalSeconds = options.retryWithin;
    if (options.requestRetries)
        schedule.fileRetries = *options.requestRetries;
    session.SetRetries(schedule);
    const LocalConfig config = ConfigOf(options);

    // Both live until the process ends: worker threads may use them to the last.
    static ConsoleWindow window(config, options.quiet, IsTerminal(StandardStream::Output), ending.json);
    static ConsoleProgressBar bar;
    session.mainWindow = &window;
    session.progressBar = &bar;
    session.SetEndRoutine([&session](EndReason reason) { ConsoleEnd(session, ending, reason); });
    session.verifyDigests = options.verify ? 1 : 0;
    session.runObserver = ending.json != nullptr ? static_cast<IRunObserver*>(ending.json) : &window;

    if (options.folder) {
        window.SetChosenFolder(chosenFolder);
        OnBrowseButton(session);
    } else {
        InitDownloadFolder(session, session.environment.FolderStore(), session.environment.Drives(), config, &window);
        StartCheckRun(session, false);
    }

    ConsoleLoop loop(options, session, window, json, ending);
    loop.Run();
    loop.Summarise();
    if (options.install) {
        OnStartButton(session); // launches the installer and ends the process
        Finish(session, ending, ExitFileFailed); // the installer could not be started; the message says why
    }
    Finish(session, ending, ExitAllPresent);
}

/*
 * Passes download events to the observer the session holds at the moment of the call. File ends
 * and retry waits are first written to the run log, whether or not an observer is set.
 */
#include "run/RunObserver.h"

#include "run/DownloadSession.h"
#include "run/RetryWait.h"
#include "run/RunLog.h"

void ReportFileStarted(DownloadSession& session, int entry, const std::string& path, std::uint64_t size)
{
    if (IRunObserver* observer = session.runObserver.load())
        observer->OnFileStarted(entry, path, size);
}

void ReportFileEnded(DownloadSession& session, const FileOutcome& outcome)
{
    // The result is logged as its enum's number; the failure's URL and cause are added only when
    // the outcome failed.
    RunLogLine("file-end: entry " + std::to_string(outcome.entry) + " result " +
               std::to_string(static_cast<int>(outcome.result)) +
               (outcome.failure.Failed() ? ", " + FailureLine(outcome.failure) : ""));
    if (IRunObserver* observer = session.runObserver.load())
        observer->OnFileEnded(outcome);
}

void ReportRetryWait(DownloadSession& session, const TransferFailure& failure, double seconds)
{
    RunLogLine("wait: " + FailureLine(failure) + ", " + std::to_string(seconds) + " s");
    if (IRunObserver* observer = session.runObserver.load())
        observer->OnRetryWait(failure, seconds);
}

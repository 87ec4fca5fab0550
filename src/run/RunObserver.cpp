#include "run/RunObserver.h"

#include "run/DownloadSession.h"

void ReportFileStarted(DownloadSession& session, int entry, const std::string& path, std::uint64_t size)
{
    if (IRunObserver* observer = session.runObserver.load())
        observer->OnFileStarted(entry, path, size);
}

void ReportFileEnded(DownloadSession& session, const FileOutcome& outcome)
{
    if (IRunObserver* observer = session.runObserver.load())
        observer->OnFileEnded(outcome);
}

void ReportRetryWait(DownloadSession& session, const TransferFailure& failure, double seconds)
{
    if (IRunObserver* observer = session.runObserver.load())
        observer->OnRetryWait(failure, seconds);
}

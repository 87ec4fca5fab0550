/*
 * Helpers for the download thread's failure path. A failure is recorded in the session, shown as a
 * main-window message, optionally marked "E" in the step trace, then followed by a pause that
 * parks the thread until the start command resumes it. FailOn sorts folder failures into "not a
 * file" or the step's own result, and DeleteWithRetry repeats removal through it. ResultOf and
 * TextFor map a transfer's end state to a result and a message.
 */
#include "run/PlayerSteps.h"

#include "platform/DisplayPath.h"
#include "platform/TextConversion.h"
#include "run/DownloadSession.h"
#include "run/FileFailure.h"
#include "run/Messages.h"
#include "run/RunReport.h"

namespace {

std::string WithPath(const char* format, const std::string& path)
{
    const std::string text = format;
    const auto at = text.find("%s");
    // Only the first "%s" is replaced. The path goes through DisplayPath with control characters
    // escaped, so they appear escaped in the message rather than raw.
    return text.substr(0, at) + EscapeControlCharacters(DisplayPath(path)) + text.substr(at + 2);
}

} // namespace

std::string FileInUseText(const std::string& path)
{
    return WithPath(kFileInUse, path);
}

void PauseAndPark(const RunContext& run)
{
    // Face and status are set before parking, so the window reads as paused while the thread
    // waits.
    run.window.SetFace(StartFace::Continue);
    run.window.SetText(IDC_STATUS, kPaused);
    run.session.pause.RequestAndPark();
}

void ParkIfRequested(const RunContext& run)
{
    if (run.session.pause.Requested()) {
        run.window.SetFace(StartFace::Continue);
        run.window.SetText(IDC_STATUS, kPaused);
        run.session.pause.ParkWhileRequested();
    }
}

void Fail(const RunContext& run, int index, const std::string& path, FileResult result, const std::string& text,
          bool mark, const TransferFailure& cause)
{
    run.session.RecordFailure(FileOutcome{index, path, result, cause});
    run.window.Message(MessageOwner::MainWindow, text);
    if (mark)
        AppendStep(run.session, "E");
    PauseAndPark(run);
}

void FailOn(const RunContext& run, int index, const PartialFile& file, PartialFile::Name name, FolderStatus status,
            FileResult result, const std::string& text, bool mark)
{
    const std::string path = file.FullPath(name);
    // These three statuses become NotAFile with the failing name's full path, no "E" mark and no
    // cause. Any other status keeps the caller's result and text, records file.Path(), and derives
    // the cause from the status and full path.
    if (status.result == FolderResult::Link || status.result == FolderResult::NotRegular ||
        status.result == FolderResult::Outside)
        Fail(run, index, path, FileResult::NotAFile, WithPath(kNotAFile, path), false);
    else
        Fail(run, index, file.Path(), result, text, mark, FileFailureOf(status, path));
}

void DeleteWithRetry(const RunContext& run, int index, const PartialFile& file, PartialFile::Name name)
{
    // Each failed removal goes through FailOn, which parks the thread; after the player resumes,
    // removal is tried again, and the loop only ends when it succeeds.
    for (FolderStatus status; !(status = file.Remove(name)).Ok();)
        FailOn(run, index, file, name, status, FileResult::FileInUse, FileInUseText(file.FullPath(name)), false);
}

FileResult ResultOf(DownloadState state)
{
    switch (state) {
    case DownloadOk: return FileResult::Placed;
    case DownloadNetError: return FileResult::NetworkFailed;
    case DownloadFileError: return FileResult::DiskFailed;
    case DownloadStopped: return FileResult::Stopped;
    case DownloadSizeError: return FileResult::SizeFailed;
    }
    // Reached only for a value outside the listed states.
    return FileResult::NetworkFailed;
}

const char* TextFor(DownloadState state)
{
    switch (state) {
    case DownloadNetError: return kNetworkFailed;
    case DownloadFileError: return kDiskFull;
    // Stopped, size errors and success all fall through to kDownloadAgain.
    default: return kDownloadAgain;
    }
}

/*
 * Turns run state into JSON events, one per line. Every event starts from EventLocked, which adds
 * the event name and the last phase set. Every line goes out through WriteLocked, which drops all
 * output once End has set m_ended. Public operations hold m_mutex while they build and write a
 * line, so lines from different threads never interleave.
 */
#include "cli/JsonEvents.h"

#include "cli/JsonWriter.h"
#include "run/DownloadSession.h"

namespace {

// The name below the download folder, '/' between folders.
std::string RelativeName(const std::string& folder, const std::string& path)
{
    // The folder is stripped only when path is longer and starts with it. Folder "/dl/" and path
    // "/dl/a/b" give "a/b"; an empty folder, or a path equal to the folder, comes back whole.
    if (!folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0)
        return path.substr(folder.size());
    return path;
}

} // namespace

const char* PhaseWord(RunPhase phase)
{
    switch (phase) {
    case RunPhase::Checking: return "checking";
    case RunPhase::Downloading: return "downloading";
    case RunPhase::Paused: return "paused";
    case RunPhase::Done: return "done";
    case RunPhase::Failed: return "failed";
    }
    // Reached only for a value outside the enum, such as one cast from an int.
    return "failed";
}

const char* OutcomeWord(FileResult result)
{
    switch (result) {
    case FileResult::Placed: return "ok";
    case FileResult::NetworkFailed: return "network-error";
    case FileResult::DiskFailed: return "disk-error";
    case FileResult::Stopped: return "stopped";
    case FileResult::SizeFailed: return "size-error";
    case FileResult::WrongDigest: return "digest-mismatch";
    case FileResult::FileInUse: return "file-in-use";
    case FileResult::NotAFile: return "not-a-file";
    case FileResult::Failed: return "failed";
    }
    return "failed";
}

JsonEvents::JsonEvents(StandardStream stream, const DownloadSession& session) : m_stream(stream), m_session(session)
{
}

JsonObject JsonEvents::EventLocked(const char* name) const
{
    JsonObject object;
    // Reads m_phase, so callers hold m_mutex; every event therefore begins with these two members
    // in this order.
    object.Add("event", name).Add("phase", PhaseWord(m_phase));
    return object;
}

void JsonEvents::WriteLocked(const JsonObject& object)
{
    if (m_ended)
        return;
    // A reader that went away: the run goes on without it.
    WriteToStandardStream(m_stream, object.Line());
}

void JsonEvents::SetPhaseLocked(RunPhase phase)
{
    // The first call always writes, even for Checking, the starting value; after that, repeating
    // the same phase writes nothing.
    if (m_phaseSent && phase == m_phase)
        return;
    m_phase = phase;
    m_phaseSent = true;
    WriteLocked(EventLocked("phase"));
}

void JsonEvents::SetPhase(RunPhase phase)
{
    std::lock_guard lock(m_mutex);
    SetPhaseLocked(phase);
}

void JsonEvents::Progress(const ProgressFigures& figures)
{
    std::lock_guard lock(m_mutex);
    JsonObject object = EventLocked("progress");
    object.Add("files_done", figures.filesDone)
        .Add("files_total", figures.filesTotal)
        .Add("bytes_done", figures.bytesDone)
        .Add("bytes_total", figures.bytesTotal)
        .Add("speed", figures.bytesPerSecond);
    WriteLocked(object);
}

void JsonEvents::Text(const char* event, const std::string& utf8Text)
{
    std::lock_guard lock(m_mutex);
    JsonObject object = EventLocked(event);
    object.Add("text", utf8Text);
    WriteLocked(object);
}

void JsonEvents::Message(const std::string& utf8Text, const std::string& caption, bool okCancel, bool answeredOk,
                         const TransferFailure& reason)
{
    std::lock_guard lock(m_mutex);
    JsonObject object = EventLocked("message");
    object.Add("text", utf8Text);
    if (!caption.empty())
        object.Add("caption", caption);
    object.Add("buttons", okCancel ? "ok-cancel" : "ok").Add("answer", answeredOk ? "ok" : "cancel");
    if (reason.Failed())
        object.Add("reason", ReasonObject(reason));
    WriteLocked(object);
}

void JsonEvents::End(int exitStatus, const TransferFailure& reason)
{
    std::lock_guard lock(m_mutex);
    // The last phase is set before the result. A run still downloading that ends with status 2
    // writes a "phase" event with "failed", then a "result" with "exit":2 and phase "failed".
    SetPhaseLocked(exitStatus == 0 ? RunPhase::Done : RunPhase::Failed);
    JsonObject object = EventLocked("result");
    object.Add("exit", exitStatus);
    if (reason.Failed())
        object.Add("reason", ReasonObject(reason));
    WriteLocked(object);
    // Set last, so the result itself is still written while every later call, file and wait events
    // included, writes nothing.
    m_ended = true;
}

void JsonEvents::OnFileStarted(int entry, const std::string& path, std::uint64_t size)
{
    // The download folder is read before m_mutex is taken, so the lock covers only building and
    // writing the line.
    const std::string name = RelativeName(m_session.DownloadFolder(), path);
    std::lock_guard lock(m_mutex);
    JsonObject object = EventLocked("file-start");
    object.Add("entry", entry).Add("name", name).Add("size", size);
    WriteLocked(object);
}

void JsonEvents::OnFileEnded(const FileOutcome& outcome)
{
    // m_placed is atomic, so it is counted without m_mutex. It also counts files that end after
    // End, whose events are dropped.
    if (outcome.result == FileResult::Placed)
        ++m_placed;
    const std::string name = RelativeName(m_session.DownloadFolder(), outcome.path);
    std::lock_guard lock(m_mutex);
    JsonObject object = EventLocked("file-end");
    object.Add("entry", outcome.entry).Add("name", name).Add("outcome", OutcomeWord(outcome.result));
    if (outcome.patched)
        object.Add("reused", outcome.reusedBytes).Add("fetched", outcome.fetchedBytes);
    if (outcome.failure.Failed())
        object.Add("reason", ReasonObject(outcome.failure));
    WriteLocked(object);
}

void JsonEvents::OnRetryWait(const TransferFailure& failure, double seconds)
{
    std::lock_guard lock(m_mutex);
    if (m_ended)
        return;
    JsonObject object = EventLocked("wait");
    // The wait is truncated to whole milliseconds: 1.5 seconds gives 1500 and 0.0004 gives 0.
    object.Add("reason", ReasonObject(failure)).Add("wait_ms", static_cast<std::int64_t>(seconds * 1000.0));
    WriteLocked(object);
}

JsonObject ReasonObject(const TransferFailure& failure)
{
    JsonObject reason;
    reason.Add("kind", FailureKindName(failure.kind)).Add("url", failure.url);
    // Status 0 stands for no HTTP status and leaves the member out, as an empty detail does.
    if (failure.status != 0)
        reason.Add("status", static_cast<std::int64_t>(failure.status));
    if (!failure.detail.empty())
        reason.Add("detail", failure.detail);
    return reason;
}

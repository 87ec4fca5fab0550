#include "run/DownloadThread.h"

#include <exception>
#include <memory>
#include <vector>

#include "planning/DigestCache.h"
#include "planning/DownloadPlan.h"
#include "platform/FolderBeneath.h"
#include "platform/WorkerThread.h"
#include "run/DownloadRound.h"
#include "run/DownloadSession.h"
#include "run/EntryTransfer.h"
#include "run/Messages.h"
#include "run/MyDownloadState.h"
#include "run/PlayerSteps.h"
#include "run/RunObserver.h"
#include "run/RunReport.h"
#include "run/SourceOrder.h"
#include "transfer/TransferEngine.h"

namespace {

// Shows what stopped the round and waits on the player as a single
// transfer's failure always did; the failed step is repeated by the next
// round.
void DealWith(const RunContext& run, EntryTransfer& entry, EntryTransfer::Trouble trouble, DigestCache* cache)
{
    const int index = entry.Index();
    const PartialFile& file = entry.File();
    switch (trouble) {
    case EntryTransfer::Trouble::None:
        return;
    case EntryTransfer::Trouble::Names:
    case EntryTransfer::Trouble::Stale:
    case EntryTransfer::Trouble::SideFile:
        entry.PrepareWithPlayer(true);
        return;
    case EntryTransfer::Trouble::Transfer:
        if (!entry.FileStatus().Ok())
            FailOn(run, index, file, PartialFile::Name::Partial, entry.FileStatus(), ResultOf(entry.Result()),
                   TextFor(entry.Result()));
        else
            Fail(run, index, file.Path(), ResultOf(entry.Result()), TextFor(entry.Result()), true,
                 entry.Outcome().failure);
        return;
    case EntryTransfer::Trouble::WrongDigest:
        entry.PrepareWithPlayer(false);
        Fail(run, index, file.Path(), FileResult::WrongDigest, kDownloadAgain, true, entry.Outcome().failure);
        return;
    case EntryTransfer::Trouble::Rename:
        while (entry.Land(cache) == EntryTransfer::Trouble::Rename)
            FailOn(run, index, file, PartialFile::Name::Final, entry.FileStatus(), FileResult::FileInUse,
                   FileInUseText(file.Path()), false);
        ReportFileEnded(run.session, entry.Outcome());
        return;
    }
}

// The plan's entries that must come, as transfers beneath the folder.
std::vector<std::unique_ptr<EntryTransfer>> TransfersOf(const RunContext& run, const PlannedFiles* plan,
                                                        const FolderBeneath& beneath, const std::string& folder)
{
    std::vector<std::unique_ptr<EntryTransfer>> entries;
    const int count = plan != nullptr ? plan->FileCount() : 0;
    for (int i = 0; i < count; ++i) {
        const PlanEntry& entry = plan->entries[static_cast<std::size_t>(i)];
        if (!entry.Needed())
            continue;
        // The path relative to the download folder, as listed.
        const std::string relative =
            entry.path.size() >= folder.size() ? entry.path.substr(folder.size()) : entry.path;
        entries.push_back(std::make_unique<EntryTransfer>(run, i, entry, beneath, folder, relative));
    }
    return entries;
}

std::vector<EntryTransfer*> Waiting(const std::vector<std::unique_ptr<EntryTransfer>>& entries)
{
    std::vector<EntryTransfer*> waiting;
    for (const auto& entry : entries) {
        if (!entry->Placed())
            waiting.push_back(entry.get());
    }
    return waiting;
}

// One round over the waiting entries, then what stopped it shown to the
// player. False when an exception ended it: the round is gone by then (its
// hashing thread too), and failedAt is the entry it was working on, or -1.
bool RunRound(const RunContext& run, TransferEngine& engine, MyDownloadState& progress, DigestCache* cache,
              const FolderBeneath& beneath, std::vector<EntryTransfer*> waiting, SourceOrder& sources, int& failedAt)
{
    DownloadRound round(run, engine, progress, cache, std::move(waiting), sources);
    try {
        round.Run();
        // The files landed are made durable before the cache vouches for them.
        if (cache != nullptr)
            cache->Save([&beneath] { return beneath.SyncFileSystem().Ok(); });
        if (EntryTransfer* troubled = round.Troubled())
            DealWith(run, *troubled, round.TroubleOf(), cache);
        else
            // A pause click stopped the transfers; a resume that came in
            // between leaves nothing to wait for.
            ParkIfRequested(run);
        return true;
    } catch (const std::exception&) {
        engine.StopAll();
        failedAt = round.Current();
        return false;
    }
}

// Every needed file in place: the install face, "D" and its report.
void Complete(const RunContext& run)
{
    DownloadSession& session = run.session;
    session.DropPlan();
    session.installerReady = 1;
    run.window.SetFace(StartFace::Install);
    run.window.SetText(IDC_STATUS, kComplete);
    AppendStep(session, "D");
    SendMachineInfo(session, "D");
}

} // namespace

int DownloadThreadProc(const RunContext& run)
{
    DownloadSession& session = run.session;
    if (std::shared_ptr<WorkerThread> check = session.CheckThread())
        check->Wait();

    // The plan is read once the check is over, and kept for the whole run.
    const std::shared_ptr<const PlannedFiles> plan = session.Plan();
    const std::shared_ptr<TransferEngine> engine = session.Engine(EngineOptionsOf(run.options));
    MyDownloadState* progress = session.NewProgress();
    progress->AttachEngine(engine.get());
    session.activeProgress = progress;

    run.window.Show(IDC_BROWSE, false);
    run.window.SetFace(StartFace::Pause);

    const std::string folder = session.DownloadFolder();
    // The list's own base URL, then the mirrors.
    std::vector<std::string> bases{session.FileBaseUrl()};
    bases.insert(bases.end(), run.options.mirrors.begin(), run.options.mirrors.end());
    SourceOrder sources(bases);
    const std::shared_ptr<DigestCache> cache = session.Digests(folder);
    // Every file of the run is reached beneath this one open folder; the
    // engine calls the entries' sinks on this thread only.
    const FolderBeneath beneath(folder.empty() ? std::string("./") : folder);
    const auto entries = TransfersOf(run, plan.get(), beneath, folder);

    for (std::vector<EntryTransfer*> waiting; !(waiting = Waiting(entries)).empty();) {
        ParkIfRequested(run);
        // Clears the stop of the last pause unless a new one is asked.
        progress->OnBegin(0, 0);
        int failedAt = -1;
        if (!RunRound(run, *engine, *progress, cache.get(), beneath, std::move(waiting), sources, failedAt)) {
            // Out of memory or worse: said, and what is not placed is tried
            // again on continue.
            Fail(run, failedAt, failedAt >= 0 ? plan->entries[static_cast<std::size_t>(failedAt)].path : folder,
                 FileResult::Failed, kRunFailed);
        }
    }
    // The files landed are made durable before the cache vouches for them.
    if (cache != nullptr)
        cache->Save([&beneath] { return beneath.SyncFileSystem().Ok(); });
    Complete(run);

    session.activeProgress = nullptr;
    progress->AttachEngine(nullptr);
    return 0;
}

#include "run/CheckThread.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>

#include "app/LocalConfig.h"
#include "planning/DownloadPlan.h"
#include "planning/ServerLists.h"
#include "platform/Drives.h"
#include "platform/FolderBeneath.h"
#include "platform/FolderStore.h"
#include "platform/PathExists.h"
#include "platform/TextConversion.h"
#include "platform/Utf8Path.h"
#include "run/CheckResultText.h"
#include "run/DownloadFolderChoice.h"
#include "run/DownloadSession.h"
#include "run/FetchLists.h"
#include "run/FileFailure.h"
#include "run/ListRefusalCause.h"
#include "run/Messages.h"
#include "run/ParallelPlan.h"
#include "run/RetryWait.h"
#include "run/RunLog.h"
#include "run/RunReport.h"

namespace {

CheckResult Ended(CheckOutcome outcome, const std::string& folder)
{
    CheckResult result;
    result.outcome = outcome;
    result.folder = folder;
    return result;
}

CheckResult Refused(const std::string& folder, const LocalConfig& config, const ListRefusal& refusal)
{
    CheckResult result = Ended(CheckOutcome::ListRefused, folder);
    result.refusal = CheckRefusal{refusal.list, refusal.lineNumber, refusal.fault, refusal.nameFault, refusal.name};
    const std::string& url = refusal.list == SetupListName ? config.m_strSetup : config.m_strUpdate;
    result.failure = ListRefusalOf(url, result.refusal);
    return result;
}

// The listed digest of the installer when it is one of the listed files.
std::optional<std::array<char, 32>> InstallerDigest(const PlannedFiles& plan, const std::string& installerPath)
{
    for (const PlanEntry& entry : plan.entries) {
        if (entry.path == installerPath)
            return entry.md5;
    }
    return std::nullopt;
}

// Reads both lists, every line looked at before anything is made on disk;
// publishes the installer path, the version and the files' base URL.
std::optional<CheckResult> ReadLists(const RunContext& run, const LocalConfig& config, const std::string& folder,
                                     FetchedLists lists, UpdateList& list)
{
    DownloadSession& session = run.session;
    std::string installerName;
    {
        std::istringstream setupList(std::move(lists.setup));
        if (const auto refusal = ReadSetupList(setupList, installerName))
            return Refused(folder, config, *refusal);
    }
    session.SetInstallerPath(folder + ListedNameToLocalPath(LocaleToUtf8(installerName)));
    if (const auto refusal = ReadUpdateList(std::string_view(lists.update), list))
        return Refused(folder, config, *refusal);
    if (!list.head.Available())
        return Ended(CheckOutcome::Maintenance, folder);
    session.SetListVersion(list.head.version);
    run.window.SetText(IDC_VERSION, kVersionLabel + LocaleToUtf8(list.head.version));
    session.SetFileBaseUrl(list.head.baseUrl);
    return std::nullopt;
}

// Plans the folder against the list and publishes the plan; then the
// outcome: the folder unwritable, too little space, or ready.
CheckResult PlanFolder(const RunContext& run, const std::string& folder, const UpdateList& list)
{
    DownloadSession& session = run.session;
    // The folder is held open for the whole plan; no file is reached by path.
    const FolderBeneath beneath(folder.empty() ? std::string("./") : folder);
    auto plan = std::make_shared<const PlannedFiles>(
        PlanFilesInParallel(run, beneath, folder, list.head.baseUrl, list.files));
    const std::uint64_t needed = plan->bytesToFetch;
    const bool anyNeeded = plan->AnyNeeded();
    session.SetInstallerListedDigest(InstallerDigest(*plan, session.InstallerPath()));
    const std::string unwritablePath = plan->unwritablePath;
    const FolderStatus unwritableStatus = plan->unwritable;
    const bool unwritable = !unwritableStatus.Ok();
    session.SetPlan(std::move(plan));
    if (unwritable) {
        CheckResult result = Ended(CheckOutcome::ListsNotWritten, folder);
        result.unwritablePath = unwritablePath;
        result.failure = FileFailureOf(unwritableStatus, unwritablePath);
        return result;
    }
    if (needed != 0 && !folder.empty()) {
        // A failed query cannot tell; the download then meets a full disk
        // with its own message.
        const auto free = run.services.Drives().FreeBytes(folder);
        if (free && *free <= needed) {
            CheckResult result = Ended(CheckOutcome::NoSpace, folder);
            result.bytesNeeded = needed;
            result.bytesFree = *free;
            return result;
        }
    }
    return Ended(anyNeeded ? CheckOutcome::Ready : CheckOutcome::NothingToFetch, folder);
}

// One check of one folder.
CheckResult CheckFolder(const RunContext& run, const LocalConfig& config, const std::string& folder)
{
    DownloadSession& session = run.session;
    // The remembered folder may have been removed since the window chose it.
    if (!folder.empty() && !PathExists(folder))
        return Ended(CheckOutcome::FolderGone, folder);

    session.ResetPlan();
    session.SetInstallerListedDigest(std::nullopt);
    run.window.Enable(IDC_START, false);
    run.window.Enable(IDC_BROWSE, false);
    run.window.SetText(IDC_STATUS, kChecking);

    FetchedLists lists;
    const auto wait = [&run](const TransferFailure& failure, double seconds) {
        WaitBeforeRetry(run, failure, seconds, kChecking);
    };
    if (auto ended = FetchLists(config, run.services.SequenceStore(), folder, lists, wait))
        return *ended;
    UpdateList list;
    if (auto ended = ReadLists(run, config, folder, std::move(lists), list))
        return *ended;
    return PlanFolder(run, folder, list);
}

// Space is short: the run gives the folder up and forgets it.
void GiveUpFolder(const RunContext& run, const LocalConfig& config)
{
    DownloadSession& session = run.session;
    session.SetDownloadFolder({});
    session.folderFromRegistry = 0;
    session.checkFinished = 0;
    session.totalBytes = 0;
    session.bytesToFetch = 0;
    StoreFolder(run.services.FolderStore(), config.m_strRegKey, {});
}

// A folder the run chose itself moves to the first fixed drive with more
// room than needed. The new folder, or nothing when no drive has the room.
std::optional<std::string> MoveDefaultedFolder(const RunContext& run, const LocalConfig& config,
                                               std::uint64_t needed)
{
    const IDrives& drives = run.services.Drives();
    for (const DriveRoot& drive : drives.List()) {
        if (drive.type != DriveType::Fixed)
            continue;
        const auto free = drives.FreeBytes(drive.root);
        if (!free || *free <= needed)
            continue;
        const std::string folder = drive.root + config.m_strDir + "/";
        std::error_code ignored;
        std::filesystem::create_directories(PathFromUtf8(folder), ignored);
        return folder;
    }
    return std::nullopt;
}

void ForgetFolder(const RunContext& run)
{
    run.session.SetDownloadFolder({});
    StoreFolder(run.services.FolderStore(), run.window.Config().m_strRegKey, {});
}

// The lists cannot be used: the window goes, the message comes, the run ends.
[[noreturn]] void EndWithMessage(const RunContext& run, const CheckResult& result)
{
    // The next start asks for another folder.
    if (result.outcome == CheckOutcome::ListsNotWritten)
        ForgetFolder(run);
    run.window.HideMainWindow();
    run.window.Message(MessageOwner::None, CheckResultText(result));
    EndRun(run.session, EndReason::CheckFailed);
}

void ShowFolderGone(const RunContext& run)
{
    ForgetFolder(run);
    run.window.SetText(IDC_FOLDER, kNoFolderPrompt);
    run.window.Enable(IDC_BROWSE, true);
    run.window.Enable(IDC_START, true);
}

void ShowNoSpace(const RunContext& run)
{
    run.window.Enable(IDC_BROWSE, true);
    run.window.Enable(IDC_START, true);
    run.window.Show(IDC_START, true);
    run.window.Show(IDC_BROWSE, true);
    run.window.SetText(IDC_FOLDER, kNoFolderPrompt);
    run.window.SetText(IDC_STATUS, {});
    // The check is over: the enabled button must not keep the checking
    // face. A click now asks for a folder.
    run.window.SetFace(StartFace::Start);
    run.window.Message(MessageOwner::MainWindow, kNoSpaceForGame);
}

// A plan stands: the buttons come back, checkFinished goes up last, and a
// returning user's download starts by itself.
void ShowReady(const RunContext& run, const CheckResult& result)
{
    DownloadSession& session = run.session;
    if (result.outcome == CheckOutcome::NothingToFetch) {
        run.window.SetText(IDC_STATUS, kComplete);
        run.window.SetFace(StartFace::Install);
        session.installerReady = 1;
    }
    if (!result.folder.empty())
        run.window.SetText(IDC_FOLDER, FolderFieldText(result.folder));
    if (session.installerReady == 1) {
        run.window.Show(IDC_BROWSE, false);
        run.window.Enable(IDC_BROWSE, false);
        run.window.SetProgress(100);
    } else {
        run.window.Show(IDC_BROWSE, true);
        run.window.Enable(IDC_BROWSE, true);
        run.window.SetText(IDC_STATUS, {});
        run.window.SetFace(StartFace::Start);
    }
    run.window.Show(IDC_START, true);
    run.window.Enable(IDC_START, true);

    session.checkFinished = 1;
    if (session.installerReady == 0 && session.folderFromRegistry == 1)
        run.window.RunStartCommand();
}

} // namespace

CheckResult RunCheck(const RunContext& run)
{
    DownloadSession& session = run.session;
    if (run.window.Get() == nullptr)
        return {};
    const LocalConfig config = run.window.Config();

    CheckResult result = CheckFolder(run, config, session.DownloadFolder());
    while (result.outcome == CheckOutcome::NoSpace) {
        GiveUpFolder(run, config);
        if (session.folderDefaulted == 0)
            break;
        const auto moved = MoveDefaultedFolder(run, config, result.bytesNeeded);
        if (!moved)
            break;
        session.folderDefaulted = 0;
        session.SetDownloadFolder(*moved);
        run.window.SetText(IDC_FOLDER, FolderFieldText(*moved));
        result = CheckFolder(run, config, *moved);
    }
    session.SetLastCheck(result);
    RunLogLine("check: outcome " + std::to_string(static_cast<int>(result.outcome)) + ", " +
               std::to_string(session.fileCount.load()) + " files, " + std::to_string(session.bytesToFetch.load()) +
               " bytes to fetch" + (result.failure.Failed() ? ", " + FailureLine(result.failure) : ""));
    return result;
}

void ApplyCheckResult(const RunContext& run, const CheckResult& result)
{
    if (run.window.Get() == nullptr || result.outcome == CheckOutcome::NoWindow)
        return;
    if (EndsTheProgram(result.outcome))
        EndWithMessage(run, result);
    switch (result.outcome) {
    case CheckOutcome::FolderGone: ShowFolderGone(run); return;
    case CheckOutcome::NoSpace: ShowNoSpace(run); return;
    default: ShowReady(run, result); return;
    }
}

int CheckThreadProc(const RunContext& run)
{
    CheckResult result;
    try {
        result = RunCheck(run);
    } catch (const std::exception&) {
        // Out of memory or worse: the run ends with a message, not a crash.
        result = Ended(CheckOutcome::Failed, run.session.DownloadFolder());
        run.session.SetLastCheck(result);
    }
    ApplyCheckResult(run, result);
    return 0;
}

#include "run/Commands.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/LocalConfig.h"
#include "planning/DownloadPlan.h"
#include "planning/Md5.h"
#include "platform/PathExists.h"
#include "platform/ProgramLauncher.h"
#include "platform/WorkerThread.h"
#include "run/CheckThread.h"
#include "run/DownloadFolderChoice.h"
#include "run/DownloadSession.h"
#include "run/DownloadThread.h"
#include "run/DownloadWindow.h"
#include "run/Messages.h"
#include "run/RunLog.h"
#include "run/MyDownloadState.h"
#include "run/RunContext.h"
#include "run/RunReport.h"

namespace {

const LocalConfig& Config(IDownloadWindow* window)
{
    static const LocalConfig none;
    return window != nullptr ? window->Config() : none;
}

void RememberFolder(DownloadSession& session, IDownloadWindow* window, const std::string& folder)
{
    StoreFolder(session.environment.FolderStore(), Config(window).m_strRegKey, folder);
}

// What the workers see of the window once the close command has halted
// them: nothing reaches the real window any more, and a worker that needs an
// answer waits for good, as the process is about to end.
class HaltedWindow final : public IDownloadWindow {
public:
    explicit HaltedWindow(LocalConfig config) : m_config(std::move(config)) {}
    const LocalConfig& Config() const override { return m_config; }
    void SetText(int, const std::string&) override {}
    void Enable(int, bool) override {}
    void Show(int, bool) override {}
    void SetFace(StartFace) override {}
    void HideMainWindow() override {}
    MessageAnswer Message(MessageOwner, const std::string&, MessageButtons, const std::string&) override
    {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::optional<std::string> ChooseFolder(const std::string&) override { return std::nullopt; }
    void RunStartCommand() override {}

private:
    LocalConfig m_config;
};

// The workers cannot be frozen from outside without risking a lock they
// hold (the allocator's, the loader's) that the report needs. Instead their
// window is swapped for a silent one, and the transfer in hand is asked to
// stop after its current block, after which the download run parks.
void HaltWorkers(DownloadSession& session, IDownloadWindow* window)
{
    session.mainWindow = session.KeepHaltedWindow(std::make_unique<HaltedWindow>(Config(window)));
    session.progressBar = nullptr;
    session.pause.Request();
    if (MyDownloadState* progress = session.activeProgress.load())
        progress->RequestStop();
}

// Why the open installer may not be started: the empty text when it may.
// A listed installer must still be the bytes the list names; one that is
// not listed is started as it is.
std::string InstallerRefusal(const File& program, const std::optional<std::array<char, 32>>& listed)
{
    if (!listed)
        return {};
    Md5Context context;
    unsigned char digest[16] = {};
    if (DigestOpenFile(program, &context, digest) != DigestFileOk)
        return kInstallerUnreadable;
    const std::string text = DigestToHex(digest);
    // As the download run accepts a file: the listed digits in either case.
    return CompareDigestTextIgnoringCase(text.data(), *listed) == 0 ? std::string() : std::string(kInstallerChanged);
}

void LaunchInstaller(DownloadSession& session, IDownloadWindow* window)
{
    const std::string path = session.InstallerPath();
    // The file whose digest is checked is the very file that starts: one
    // open file for both, so it cannot be swapped in between.
    File program;
    const int opened = OpenProgram(path, program);
    std::string refusal = opened != 0 ? std::strerror(opened)
                                      : InstallerRefusal(program, session.InstallerListedDigest());
    if (refusal.empty()) {
        if (const int error = LaunchOpenedProgram(program, path); error != 0)
            refusal = std::strerror(error);
    }
    if (!refusal.empty()) {
        // The folder stays remembered and the window stays: the user can
        // fix the cause and click again.
        window->Message(MessageOwner::MainWindow, std::string(kInstallerFailed) + path + "\n" + refusal);
        return;
    }
    RememberFolder(session, window, "");
    window->HideMainWindow();
    AppendStep(session, "I");
    EndRun(session, EndReason::InstallerLaunched);
}

void StartDownload(DownloadSession& session, IDownloadWindow* window)
{
    auto thread =
        WorkerThread::Create([run = ContextOf(session)] { DownloadThreadProc(run); }, session.RunEndedHook());
    if (!session.PublishDownloadThread(thread))
        return;
    RememberFolder(session, window, session.DownloadFolder());

    const char* mark = session.folderFromRegistry == 0 ? "S" : "B";
    // The mark goes in before the thread runs, so the trace always reads it
    // before anything the download appends.
    AppendStep(session, mark);
    thread->Run();

    window->Show(IDC_PROGRESS, true);
    SendMachineInfo(session, mark);
}

} // namespace

void OnStartButton(DownloadSession& session)
{
    IDownloadWindow* window = session.mainWindow.load();
    if (window == nullptr)
        return;
    const std::string folder = session.DownloadFolder();
    const std::shared_ptr<WorkerThread> download = session.DownloadThread();

    if (folder.empty()) {
        if (window->Message(MessageOwner::MainWindow, kChooseFolderFirst, MessageButtons::OkCancel) ==
            MessageAnswer::Ok)
            OnBrowseButton(session);
        return;
    }
    if (session.installerReady == 1) {
        LaunchInstaller(session, window);
        return;
    }
    if (download != nullptr && session.pause.Requested()) {
        // A transfer that fails again at once sets the flag again for the
        // next click.
        window->SetFace(StartFace::Pause);
        window->SetText(IDC_STATUS, "");
        AppendStep(session, "R");
        session.pause.Resume();
        return;
    }
    if (download != nullptr) {
        // The flag goes up before the transfer is stopped, so the stopped run
        // always finds it and parks.
        session.pause.Request();
        if (MyDownloadState* progress = session.activeProgress.load()) {
            progress->RequestStop();
            AppendStep(session, "P");
        }
        return;
    }
    if (!PathExists(folder)) {
        session.SetDownloadFolder("");
        RememberFolder(session, window, "");
        window->SetText(IDC_FOLDER, kNoFolderPrompt);
        window->Message(MessageOwner::MainWindow, kFolderGone);
        window->Enable(IDC_BROWSE, true);
        window->Enable(IDC_START, true);
        return;
    }
    if (session.checkFinished == 1)
        StartDownload(session, window);
}

void OnCloseButton(DownloadSession& session)
{
    IDownloadWindow* window = session.mainWindow.load();
    if (window != nullptr &&
        window->Message(MessageOwner::MainWindow, kCloseQuestion, MessageButtons::OkCancel, kCloseCaption) !=
            MessageAnswer::Ok)
        return;

    HaltWorkers(session, window);
    if (window != nullptr)
        window->HideMainWindow();
    EndRun(session, EndReason::Closed);
}

void OnBrowseButton(DownloadSession& session)
{
    IDownloadWindow* window = session.mainWindow.load();
    if (window == nullptr)
        return;
    if (const auto download = session.DownloadThread(); download != nullptr && !download->Finished())
        return;
    window->Enable(IDC_BROWSE, false);
    window->Enable(IDC_START, false);

    bool chosen = false;
    if (std::optional<std::string> path = window->ChooseFolder(kChooseFolderTitle);
        path && IsAbsolutePath(*path)) {
        std::string folder = *path;
        if (folder.back() != '/')
            folder += '/';
        session.SetDownloadFolder(folder);
        chosen = true;
    }
    const std::string folder = session.DownloadFolder();
    if (!folder.empty())
        window->SetText(IDC_FOLDER, FolderFieldText(folder));
    window->Enable(IDC_START, true);
    window->Enable(IDC_BROWSE, true);

    // A folder chosen again is checked again all the same.
    if (chosen)
        StartCheckRun(session, true);
}

std::shared_ptr<WorkerThread> StartCheckRun(DownloadSession& session, bool keepHandle)
{
    // A run from the window logs where the console client's --log did not say.
    EnsureRunLog();
    ++session.activeCheckRuns;
    auto thread = WorkerThread::Create(
        [run = ContextOf(session)] {
            CheckThreadProc(run);
            --run.session.activeCheckRuns;
        },
        session.RunEndedHook());
    if (keepHandle)
        session.PublishCheckThread(thread);
    thread->Run();
    return thread;
}

bool CheckRunActive(const DownloadSession& session)
{
    return session.activeCheckRuns > 0;
}

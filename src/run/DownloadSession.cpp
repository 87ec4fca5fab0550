/*
 * Holds the state that one download session shares between the window, the check run and the
 * download run. Each private value is read and written under m_mutex and handed out as a copy or
 * shared pointer, so a reader never sees it half changed. The public counters and flags are set
 * without that lock. Engine and Digests build their object lazily and reuse it while the options
 * or the folder stay the same.
 */
#include "run/DownloadSession.h"

#include <algorithm>

#include "planning/DigestCache.h"
#include "platform/WorkerThread.h"
#include "run/DownloadWindow.h"
#include "run/MyDownloadState.h"
#include "transfer/TransferEngine.h"

// A session object at namespace scope; ResetForTest returns it to its starting state.
DownloadSession g_downloadSession;

DownloadSession::DownloadSession() = default;
DownloadSession::~DownloadSession() = default;

EndRoutine DownloadSession::EndRoutineOf() const
{
    // Returned by value, so the caller can run the routine after the lock is released.
    std::lock_guard lock(m_mutex);
    return m_endRoutine;
}

void DownloadSession::SetEndRoutine(EndRoutine routine)
{
    std::lock_guard lock(m_mutex);
    m_endRoutine = std::move(routine);
}

std::function<void()> DownloadSession::RunEndedHook() const
{
    std::lock_guard lock(m_mutex);
    return m_runEnded;
}

void DownloadSession::SetRunEndedHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_runEnded = std::move(hook);
}

std::shared_ptr<WorkerThread> DownloadSession::DownloadThread() const
{
    std::lock_guard lock(m_mutex);
    return m_downloadThread;
}

std::shared_ptr<WorkerThread> DownloadSession::CheckThread() const
{
    std::lock_guard lock(m_mutex);
    return m_checkThread;
}

// A finished thread may be replaced. If one is still running it is kept, and false tells the
// caller not to start the new one.
bool DownloadSession::PublishDownloadThread(std::shared_ptr<WorkerThread> thread)
{
    std::lock_guard lock(m_mutex);
    if (m_downloadThread != nullptr && !m_downloadThread->Finished())
        return false;
    m_downloadThread = std::move(thread);
    return true;
}

void DownloadSession::PublishCheckThread(std::shared_ptr<WorkerThread> thread)
{
    std::lock_guard lock(m_mutex);
    m_checkThread = std::move(thread);
}

std::shared_ptr<const PlannedFiles> DownloadSession::Plan() const
{
    std::lock_guard lock(m_mutex);
    return m_plan;
}

void DownloadSession::SetPlan(std::shared_ptr<const PlannedFiles> plan)
{
    // The plan's counts are copied into the public fields before the plan is swapped in. A null
    // plan sets all four to zero.
    fileCount = plan != nullptr ? plan->FileCount() : 0;
    totalBytes = plan != nullptr ? plan->totalBytes : 0;
    bytesToFetch = plan != nullptr ? plan->bytesToFetch : 0;
    bytesDone = plan != nullptr ? plan->bytesDone : 0;
    std::lock_guard lock(m_mutex);
    m_plan = std::move(plan);
}

void DownloadSession::ResetPlan()
{
    SetPlan(nullptr);
}

// Unlike ResetPlan, this releases only the plan and leaves the four counts as they were.
void DownloadSession::DropPlan()
{
    std::lock_guard lock(m_mutex);
    m_plan.reset();
}

std::string DownloadSession::DownloadFolder() const
{
    std::lock_guard lock(m_mutex);
    return m_downloadFolder;
}

void DownloadSession::SetDownloadFolder(const std::string& folder)
{
    std::lock_guard lock(m_mutex);
    m_downloadFolder = folder;
}

std::string DownloadSession::InstallerPath() const
{
    std::lock_guard lock(m_mutex);
    return m_installerPath;
}

void DownloadSession::SetInstallerPath(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_installerPath = path;
}

std::optional<std::array<char, 32>> DownloadSession::InstallerListedDigest() const
{
    std::lock_guard lock(m_mutex);
    return m_installerListedDigest;
}

void DownloadSession::SetInstallerListedDigest(const std::optional<std::array<char, 32>>& digest)
{
    std::lock_guard lock(m_mutex);
    m_installerListedDigest = digest;
}

std::string DownloadSession::ListVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_listVersion;
}

void DownloadSession::SetListVersion(const std::string& version)
{
    std::lock_guard lock(m_mutex);
    m_listVersion = version;
}

std::string DownloadSession::FileBaseUrl() const
{
    std::lock_guard lock(m_mutex);
    return m_fileBaseUrl;
}

void DownloadSession::SetFileBaseUrl(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    m_fileBaseUrl = url;
}

CheckResult DownloadSession::LastCheck() const
{
    std::lock_guard lock(m_mutex);
    return m_lastCheck;
}

void DownloadSession::SetLastCheck(const CheckResult& result)
{
    std::lock_guard lock(m_mutex);
    m_lastCheck = result;
}

int DownloadSession::Failures() const
{
    std::lock_guard lock(m_mutex);
    return m_failures;
}

FileOutcome DownloadSession::LastFailure() const
{
    std::lock_guard lock(m_mutex);
    return m_lastFailure;
}

void DownloadSession::RecordFailure(const FileOutcome& outcome)
{
    std::lock_guard lock(m_mutex);
    ++m_failures;
    m_lastFailure = outcome;
}

// Each call replaces the state kept before with a new one bound to this session. The returned
// pointer is owned here.
MyDownloadState* DownloadSession::NewProgress()
{
    std::lock_guard lock(m_mutex);
    m_lastProgress = std::make_unique<MyDownloadState>(*this);
    return m_lastProgress.get();
}

RetrySchedule DownloadSession::Retries() const
{
    std::lock_guard lock(m_mutex);
    return m_retries;
}

void DownloadSession::SetRetries(const RetrySchedule& schedule)
{
    std::lock_guard lock(m_mutex);
    m_retries = schedule;
}

std::shared_ptr<TransferEngine> DownloadSession::Engine(const TransferEngineOptions& options)
{
    std::lock_guard lock(m_mutex);
    const auto same = [&options](const TransferEngineOptions& made) {
        // Example: asking for 0 connections matches an engine whose options say 1, so that engine
        // is reused. Any other difference, such as a new proxy, makes a new engine, while holders
        // of the old one keep it.
        return made.connections == std::max(1, options.connections) &&
               made.maxBytesPerSecond == options.maxBytesPerSecond && made.stallSeconds == options.stallSeconds &&
               made.connectTimeoutMs == options.connectTimeoutMs && made.proxy == options.proxy &&
               made.retrySchedule == options.retrySchedule;
    };
    if (m_engine == nullptr || !same(m_engine->Options()))
        m_engine = std::make_shared<TransferEngine>(options);
    return m_engine;
}

std::shared_ptr<DigestCache> DownloadSession::Digests(const std::string& folder)
{
    std::lock_guard lock(m_mutex);
    // No folder means no cache, and the cache already held is kept for later calls.
    if (folder.empty())
        return nullptr;
    // A folder whose cache file name is empty stays without a cache. Because m_digests is then
    // null, the next call looks it up again.
    if (m_digests == nullptr || m_digestsFolder != folder) {
        const std::string file = DigestCacheFileFor(folder);
        m_digestsFolder = folder;
        m_digests = file.empty() ? nullptr : std::make_shared<DigestCache>(file);
        if (m_digests != nullptr)
            m_digests->Load();
    }
    return m_digests;
}

IDownloadWindow* DownloadSession::KeepHaltedWindow(std::unique_ptr<IDownloadWindow> window)
{
    std::lock_guard lock(m_mutex);
    // Only the first halted window is kept, so the pointer handed out stays valid for the session.
    // Later windows are discarded.
    if (m_haltedWindow == nullptr)
        m_haltedWindow = std::move(window);
    return m_haltedWindow.get();
}

void DownloadSession::ResetForTest()
{
    mainWindow = nullptr;
    progressBar = nullptr;
    environment = RunEnvironment{};
    stepTrace.Clear();
    pause.Reset();
    // Called before the lock is taken, since SetPlan takes m_mutex itself.
    ResetPlan();
    lastPercent = 0;
    folderFromRegistry = 0;
    checkFinished = 0;
    folderDefaulted = 0;
    installerReady = 0;
    activeCheckRuns = 0;
    activeProgress = nullptr;
    verifyDigests = 0;
    runObserver = nullptr;
    std::lock_guard lock(m_mutex);
    m_endRoutine = nullptr;
    m_runEnded = nullptr;
    m_downloadThread.reset();
    m_checkThread.reset();
    m_downloadFolder.clear();
    m_installerPath.clear();
    m_installerListedDigest.reset();
    m_listVersion.clear();
    m_fileBaseUrl.clear();
    m_lastCheck = CheckResult{};
    m_failures = 0;
    m_lastFailure = FileOutcome{};
    m_lastProgress.reset();
    m_haltedWindow.reset();
    m_engine.reset();
    m_digestsFolder.clear();
    m_digests.reset();
}

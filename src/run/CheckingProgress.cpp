/*
 * Shows how far the present files' digests are while a check runs. The constructor starts a thread
 * running Report, which every 250 ms turns the digests' done and total counts into a bar
 * percentage and a status text. Finish stops and joins that thread. Then, only if a report showed
 * the bar, it records the plan's percentage and hides the bar again.
 */
#include "run/CheckingProgress.h"

#include <chrono>
#include <cstdio>

#include "planning/DownloadPlan.h"
#include "planning/PresentFileDigests.h"
#include "run/DownloadSession.h"
#include "run/Messages.h"

namespace {

std::string CheckingProgressText(std::uint64_t done, std::uint64_t total)
{
    // Example: done 512 MiB of a 2 GiB total gives "25%  0.5GB/2.0GB". Below 1 GiB the sizes are
    // in MB, and a zero total shows 0%.
    const double percent = total != 0 ? static_cast<double>(done) * 100.0 / static_cast<double>(total) : 0.0;
    const bool gib = total >= (std::uint64_t{1} << 30);
    const double unit = gib ? 1073741824.0 : 1048576.0;
    char text[96];
    std::snprintf(text, sizeof text, "%d%%  %.1f%s/%.1f%s", static_cast<int>(percent), static_cast<double>(done) / unit,
                  gib ? "GB" : "MB", static_cast<double>(total) / unit, gib ? "GB" : "MB");
    return kCheckingProgressLabel + std::string(text);
}

} // namespace

CheckingProgress::CheckingProgress(const RunContext& run, const PresentFileDigests& digests)
    : m_run(run), m_digests(digests), m_thread([this] { Report(); })
{
}

CheckingProgress::~CheckingProgress()
{
    // Finish has already joined the thread, and joining it a second time would throw, so this
    // check skips it.
    if (m_thread.joinable())
        StopReporting();
}

void CheckingProgress::StopReporting()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    m_thread.join();
}

void CheckingProgress::Finish(const PlannedFiles& plan)
{
    StopReporting();
    if (!m_shownBar)
        return;
    const int percent = plan.totalBytes != 0 ? static_cast<int>(static_cast<double>(plan.bytesDone) * 100.0 /
                                                                static_cast<double>(plan.totalBytes))
                                             : 0;
    m_run.window.SetProgress(percent);
    m_run.session.lastPercent = percent;
    m_run.window.Show(IDC_PROGRESS, false);
    m_run.window.SetText(IDC_STATUS, kChecking);
}

void CheckingProgress::Report()
{
    std::unique_lock lock(m_mutex);
    // The lock is held while a report runs, so StopReporting waits for that report to end. No
    // report can land after Finish has set the bar.
    while (!m_stopped.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_stop; })) {
        const PresentFileDigests::Progress progress = m_digests.Done();
        // Nothing is shown until the digests know their total, which also avoids a division by
        // zero.
        if (progress.total == 0)
            continue;
        const auto percent =
            static_cast<int>(static_cast<double>(progress.done) * 100.0 / static_cast<double>(progress.total));
        // A retry wait's count has the line meanwhile.
        if (!m_run.session.waitShown)
            m_run.window.SetText(IDC_STATUS, CheckingProgressText(progress.done, progress.total));
        if (!m_shownBar) {
            m_shownBar = true;
            m_run.window.Show(IDC_PROGRESS, true);
        }
        m_run.window.SetProgress(percent);
    }
}

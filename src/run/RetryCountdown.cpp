#include "run/RetryCountdown.h"

#include <algorithm>
#include <cmath>

#include "run/DownloadSession.h"
#include "run/RetryWait.h"
#include "run/RunObserver.h"

RetryCountdown::RetryCountdown(const RunContext& run, std::string afterText)
    : m_run(run), m_afterText(std::move(afterText)), m_thread([this] { Count(); })
{
}

RetryCountdown::~RetryCountdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
    if (m_showing) {
        m_run.session.waitShown = false;
        m_run.window.SetText(IDC_STATUS, m_afterText);
    }
}

void RetryCountdown::Begin(const TransferFailure& failure, double seconds)
{
    ReportRetryWait(m_run.session, failure, seconds);
    {
        std::lock_guard lock(m_mutex);
        m_ends.push_back(Clock::now() +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    }
    m_changed.notify_all();
}

bool RetryCountdown::SoonestLocked(Clock::time_point now, Clock::time_point& soonest)
{
    m_ends.erase(std::remove_if(m_ends.begin(), m_ends.end(), [now](Clock::time_point end) { return end <= now; }),
                 m_ends.end());
    if (m_ends.empty())
        return false;
    soonest = *std::min_element(m_ends.begin(), m_ends.end());
    return true;
}

void RetryCountdown::Count()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const Clock::time_point now = Clock::now();
        Clock::time_point soonest;
        if (!SoonestLocked(now, soonest)) {
            if (m_showing) {
                m_showing = false;
                m_shown.clear();
                m_run.session.waitShown = false;
                lock.unlock();
                m_run.window.SetText(IDC_STATUS, m_afterText);
                lock.lock();
            }
            m_changed.wait(lock, [this] { return m_stop || !m_ends.empty(); });
            continue;
        }
        const double left = std::chrono::duration<double>(soonest - now).count();
        m_showing = true;
        m_run.session.waitShown = true;
        // A wait may end a little early (coarse timers): the same number is
        // not sent again.
        if (std::string text = RetryWaitText(left); text != m_shown) {
            m_shown = text;
            // The window may hop to its own thread: no lock held meanwhile.
            lock.unlock();
            m_run.window.SetText(IDC_STATUS, text);
            lock.lock();
        }
        // On when the number shown goes down by one (at the end itself for
        // the last one), so that every number stands its whole second and a
        // late wake still shows the right one; sooner when a new wait comes.
        const double shown = std::ceil(left);
        const auto next = soonest - std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(shown - 1.0));
        const std::size_t waits = m_ends.size();
        m_changed.wait_until(lock, next, [this, waits] { return m_stop || m_ends.size() != waits; });
    }
}

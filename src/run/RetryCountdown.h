#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run/RunContext.h"
#include "transfer/TransferFailure.h"

// Counts the seconds of the retry waits of requests the engine holds (file
// transfers, size queries) down on the status line, one step a second, on a
// thread of its own: the engine's thread is busy driving the other requests
// and cannot. While waits are pending the soonest one is shown ("服务器繁忙,
// N 秒后重试") and the session's waitShown holds the speed and checking lines
// back; when the last one is over, afterText takes the line back until those
// lines come again. Begin may be called from any thread.
class RetryCountdown {
public:
    RetryCountdown(const RunContext& run, std::string afterText);
    // Ends the count; the line gets afterText when a wait was still shown.
    ~RetryCountdown();
    RetryCountdown(const RetryCountdown&) = delete;
    RetryCountdown& operator=(const RetryCountdown&) = delete;

    // A request failed in passing and goes again in seconds: the observer
    // and the run log are told once, the line counts it down.
    void Begin(const TransferFailure& failure, double seconds);

private:
    using Clock = std::chrono::steady_clock;
    void Count();
    // Drops the waits that are over; the soonest end left, if any.
    bool SoonestLocked(Clock::time_point now, Clock::time_point& soonest);

    const RunContext& m_run;
    const std::string m_afterText;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_ends;
    bool m_stop = false;
    bool m_showing = false;
    std::string m_shown; // the busy text on the line now, while m_showing
    std::thread m_thread;
};

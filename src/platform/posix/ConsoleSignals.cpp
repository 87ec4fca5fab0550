/*
 * Lets one loop take console interrupts synchronously instead of through signal handlers.
 * HoldConsoleInterrupts blocks SIGINT, SIGTERM, SIGHUP and a wake signal, and records the calling
 * thread; WaitForConsoleEvent then collects them with sigtimedwait. Other threads call
 * WakeConsoleWaiter to send the wake signal to that thread. Waking before HoldConsoleInterrupts
 * has run does nothing.
 */
#include "platform/ConsoleSignals.h"

#include <atomic>
#include <csignal>

#include <pthread.h>
#include <signal.h>

namespace {

constexpr int kWakeSignal = SIGUSR2;

sigset_t g_waits;
pthread_t g_loopThread;
std::atomic<bool> g_held{false};

} // namespace

void HoldConsoleInterrupts()
{
    // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked here, before any thread exists, so that every thread inherits
    // the mask and only the loop's wait takes these signals.
    sigemptyset(&g_waits);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, kWakeSignal})
        sigaddset(&g_waits, number);
    pthread_sigmask(SIG_BLOCK, &g_waits, nullptr);
    g_loopThread = pthread_self();
    g_held = true;
}

ConsoleEvent WaitForConsoleEvent(std::chrono::milliseconds timeout)
{
    // The timeout is split into seconds and nanoseconds for timespec, e.g. 1500 ms becomes {1,
    // 500000000}.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec wait{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
    const int signal = sigtimedwait(&g_waits, nullptr, &wait);
    if (signal == kWakeSignal)
        return ConsoleEvent::Woken;
    if (signal > 0)
        return ConsoleEvent::Interrupted;
    // sigtimedwait returns -1 on timeout and also when interrupted, and both are reported as
    // TimedOut.
    return ConsoleEvent::TimedOut;
}

void WakeConsoleWaiter()
{
    // g_loopThread is only set once g_held is true.
    if (g_held)
        pthread_kill(g_loopThread, kWakeSignal);
}

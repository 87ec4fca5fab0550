#include "platform/ConsoleSignals.h"

#include <atomic>

#include <windows.h>

// Ctrl-C and Ctrl-Break, the console window closing, and the user logging
// off or the system shutting down reach the console control handler, which
// the system runs on a thread of its own: it only sets an event that the
// loop waits for. For a closing window, a log-off or a shut-down the system
// ends the process once the handler returns, so the handler then waits
// there, and the loop ends the process itself, partials kept, as after
// Ctrl-C (the system allows it about five seconds). Both events reset
// themselves when a wait takes them, so a wake-up made while nobody waits is
// kept for the next wait.
namespace {

HANDLE g_interrupt = nullptr;
HANDLE g_wake = nullptr;
std::atomic<bool> g_held{false};

BOOL WINAPI OnConsoleControl(DWORD event)
{
    ::SetEvent(g_interrupt);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

void HoldConsoleInterrupts()
{
    g_interrupt = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    g_held = true;
}

ConsoleEvent WaitForConsoleEvent(std::chrono::milliseconds timeout)
{
    const HANDLE events[] = {g_interrupt, g_wake};
    const DWORD result = ::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(timeout.count()));
    if (result == WAIT_OBJECT_0)
        return ConsoleEvent::Interrupted;
    if (result == WAIT_OBJECT_0 + 1)
        return ConsoleEvent::Woken;
    return ConsoleEvent::TimedOut;
}

void WakeConsoleWaiter()
{
    if (g_held)
        ::SetEvent(g_wake);
}

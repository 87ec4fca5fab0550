#pragma once

#include <chrono>

// The console client's loop and the user's interrupt: Ctrl-C, the terminal
// closing, or a request to end the process reach the loop as an event it
// waits for, never as a handler that runs in the middle of other code. Other
// threads wake the loop early (a run thread that ended).

// Call once on the loop's thread before any other thread exists: from then
// on the interrupts wait for WaitForConsoleEvent on that thread, and writing
// to a closed pipe fails with an error instead of ending the process.
void HoldConsoleInterrupts();

enum class ConsoleEvent {
    Interrupted, // the user (or the system) asked the program to end
    Woken,       // WakeConsoleWaiter was called
    TimedOut,    // neither within the timeout
};

// Waits on the loop's thread for an interrupt or a wake-up, at most timeout.
// A wake-up made while nobody waits is kept for the next wait.
ConsoleEvent WaitForConsoleEvent(std::chrono::milliseconds timeout);

// Wakes the loop's wait (or the next one). Any thread; does nothing before
// HoldConsoleInterrupts.
void WakeConsoleWaiter();

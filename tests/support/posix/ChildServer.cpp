/*
 * Waits for a forked server child to accept connections, and ends it later. Both functions poll
 * with waitpid WNOHANG, so the parent never blocks on a child that is still running. Both take the
 * pid by reference and set it to -1 once the child has been reaped.
 */
#include "support/posix/ChildServer.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>

#include "support/LoopbackSockets.h"

bool ChildServerAnswers(pid_t& pid, std::uint16_t port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Reaping here notices a child that exited early, for example because its port was taken,
        // without waiting out the full 10 s.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        if (LoopbackPortAnswers(port))
            return true;
        // A pause of 20 ms between probes, so up to about 500 probes fit in the 10 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void EndChildServer(pid_t& pid)
{
    // A pid of -1 (already reaped) or 0 has nothing to end, so a second call does nothing.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // waitpid returns 0 while the child still runs; both its pid and -1 end the loop.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // A blocking wait after SIGKILL reaps the child so it does not linger as a zombie.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

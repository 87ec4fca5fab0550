/*
 * Holds an InstanceLock in a forked child, so the test process sees the lock as held by another
 * process. The child reports over a pipe whether it got the lock and then sleeps until Kill ends
 * it.
 */
#include "support/LockHolder.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/InstanceLock.h"

LockHolder::LockHolder(const std::string& name)
{
    int fds[2];
    // When no pipe can be made, no child is started and acquired is left as it was.
    if (::pipe(fds) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        InstanceLock lock;
        // A single byte, '1' when the child got the lock and '0' when it did not.
        const char answer = lock.Acquire(name) ? '1' : '0';
        (void)!::write(fds[1], &answer, 1);
        // The child never returns, so its InstanceLock stays alive until it is killed.
        for (;;)
            ::pause();
    }
    m_process = pid;
    ::close(fds[1]);
    char answer = '0';
    // Blocks until the child reports; if the child dies first, read returns 0 and acquired is not
    // changed.
    if (::read(fds[0], &answer, 1) == 1)
        acquired = answer == '1';
    ::close(fds[0]);
}

void LockHolder::Kill()
{
    if (m_process > 0) {
        ::kill(static_cast<pid_t>(m_process), SIGKILL);
        ::waitpid(static_cast<pid_t>(m_process), nullptr, 0);
    }
    m_process = -1;
}

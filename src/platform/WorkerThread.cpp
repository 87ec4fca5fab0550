/*
 * Runs a procedure on a detached std::thread; one mutex and condition variable guard three flags:
 * started makes Run start once, suspended carries the SuspendSelf/Resume handshake, finished is
 * set after proc returns for Wait and Finished. A thread-local pointer lets Current find the
 * running object.
 */
#include "platform/WorkerThread.h"

namespace {
thread_local WorkerThread* t_current = nullptr;
}

WorkerThread::WorkerThread(std::function<void()> proc, std::function<void()> finished)
    : m_proc(std::move(proc)), m_finishedHook(std::move(finished))
{
}

std::shared_ptr<WorkerThread> WorkerThread::Create(std::function<void()> proc, std::function<void()> finished)
{
    // new instead of make_shared because the constructor is private.
    return std::shared_ptr<WorkerThread>(new WorkerThread(std::move(proc), std::move(finished)));
}

std::shared_ptr<WorkerThread> WorkerThread::Start(std::function<void()> proc)
{
    auto thread = Create(std::move(proc));
    thread->Run();
    return thread;
}

void WorkerThread::Run()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    // The lambda holds a shared_ptr copy, keeping the object alive until the thread ends even
    // after every caller drops its handle.
    std::thread([self = shared_from_this()] {
        t_current = self.get();
        self->m_proc();
        t_current = nullptr;
        {
            std::lock_guard lock(self->m_mutex);
            self->m_finished = true;
            self->m_cv.notify_all();
        }
        // The hook runs outside the lock and after finished is set, so Finished() already returns
        // true inside it.
        if (self->m_finishedHook)
            self->m_finishedHook();
    }).detach();
}

void WorkerThread::SuspendSelf()
{
    std::unique_lock lock(m_mutex);
    m_suspended = true;
    m_cv.notify_all();
    // A Resume that came before this call found the flag false and did nothing, so it is not
    // remembered; the predicate also absorbs spurious wakeups.
    m_cv.wait(lock, [this] { return !m_suspended; });
}

bool WorkerThread::Resume()
{
    std::lock_guard lock(m_mutex);
    if (!m_suspended)
        return false;
    m_suspended = false;
    m_cv.notify_all();
    return true;
}

bool WorkerThread::IsSuspended() const
{
    std::lock_guard lock(m_mutex);
    return m_suspended;
}

void WorkerThread::Wait()
{
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_finished; });
}

bool WorkerThread::Finished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

WorkerThread* WorkerThread::Current()
{
    return t_current;
}

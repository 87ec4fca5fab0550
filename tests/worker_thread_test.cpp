/*
 * Tests WorkerThread's start, park and resume behaviour. Start runs a procedure at once, while
 * Create waits for Run. SuspendSelf parks the calling worker until Resume, and a resume sent
 * before parking is lost. An optional finished hook runs after the procedure. WaitUntil polls
 * every millisecond for up to ten seconds and then simply returns, leaving the next expectation to
 * fail.
 */
#include "platform/WorkerThread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

void WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(worker_thread, resume_wakes_a_parked_worker)
{
    std::atomic<int> stage{0};
    auto worker = WorkerThread::Start([&] {
        stage = 1;
        WorkerThread::Current()->SuspendSelf();
        stage = 2;
    });
    // Once the worker reports itself parked, stage must still be 1.
    WaitUntil([&] { return worker->IsSuspended(); });
    EXPECT_EQ(stage.load(), 1);
    EXPECT_TRUE(worker->Resume());
    worker->Wait();
    EXPECT_EQ(stage.load(), 2);
}

TEST(worker_thread, resume_before_the_worker_parks_has_no_effect)
{
    std::atomic<bool> mayPark{false};
    auto worker = WorkerThread::Start([&] {
        while (!mayPark)
            std::this_thread::yield();
        WorkerThread::Current()->SuspendSelf();
    });
    EXPECT_FALSE(worker->Resume()); // not parked yet: lost, as a resume of a running thread is
    mayPark = true;
    WaitUntil([&] { return worker->IsSuspended(); });
    // Parked is not finished: the procedure has not reached its end.
    EXPECT_FALSE(worker->Finished());
    EXPECT_TRUE(worker->Resume());
    worker->Wait();
    EXPECT_TRUE(worker->Finished());
}

TEST(worker_thread, created_handle_runs_only_when_told)
{
    std::atomic<bool> ran{false};
    auto worker = WorkerThread::Create([&] { ran = true; });
    // 20 ms gives a started thread time to run, so ran staying false shows that nothing started.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran.load());
    worker->Run();
    worker->Wait();
    EXPECT_TRUE(ran.load());
}

// The hook comes after the procedure, with the thread already finished.
TEST(worker_thread, the_finished_hook_sees_the_thread_finished)
{
    std::atomic<int> calls{0};
    std::atomic<bool> sawFinished{false};
    std::shared_ptr<WorkerThread> worker;
    std::mutex made;
    {
        // The lock is held until worker is assigned and Run has returned; the hook takes the same
        // lock, so it cannot read worker before it is set.
        std::lock_guard hold(made);
        worker = WorkerThread::Create([] {}, [&] {
            std::lock_guard wait(made);
            sawFinished = worker->Finished();
            ++calls;
        });
        worker->Run();
    }
    worker->Wait();
    // Polls for up to about 2 s instead of relying on Wait returning only after the hook.
    for (int i = 0; i < 2000 && calls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(sawFinished.load());
    // A thread made without a hook calls none.
    auto plain = WorkerThread::Start([] {});
    plain->Wait();
    // Gives any hook time to run before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), 1);
}

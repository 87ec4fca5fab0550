/*
 * Keeps one process-wide writer as a shared pointer under a mutex; a caller copies it under the
 * lock and calls it outside, so replacing the writer meanwhile does not destroy it mid-call.
 */
#include "transfer/RequestLog.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::mutex g_writerMutex;
std::shared_ptr<std::function<void(const RequestRecord&)>> g_writer;
std::atomic<bool> g_writerSet{false};

} // namespace

void SetRequestWriter(std::function<void(const RequestRecord&)> writer)
{
    std::lock_guard lock(g_writerMutex);
    g_writer = writer ? std::make_shared<std::function<void(const RequestRecord&)>>(std::move(writer)) : nullptr;
    // Lets RequestWriterSet answer without taking the lock.
    g_writerSet = g_writer != nullptr;
}

bool RequestWriterSet()
{
    return g_writerSet.load();
}

void WriteRequestRecord(const RequestRecord& record)
{
    std::shared_ptr<std::function<void(const RequestRecord&)>> writer;
    {
        std::lock_guard lock(g_writerMutex);
        writer = g_writer;
    }
    if (writer)
        (*writer)(record);
}

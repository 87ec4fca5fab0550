#include "run/RunLog.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "platform/UserFolders.h"
#include "transfer/RequestLog.h"

namespace {

// A run's file at most, and the runs kept besides the current one.
constexpr std::size_t RunLogBytes = 4 * 1024 * 1024;
constexpr std::size_t RunLogsKept = 4;
// Lines queued at most (the queue is allocated whole: about 0.4 MiB);
// beyond, the oldest are dropped rather than the transfers held.
constexpr std::size_t RunLogQueue = 1024;

std::mutex g_logMutex;
std::shared_ptr<spdlog::logger> g_log;
// The log's own queue and thread; dropping it writes out what is queued.
std::shared_ptr<spdlog::details::thread_pool> g_pool;

std::shared_ptr<spdlog::logger> CurrentLog()
{
    std::lock_guard lock(g_logMutex);
    return g_log;
}

void WriteRequest(const RequestRecord& record)
{
    const auto log = CurrentLog();
    if (log == nullptr)
        return;
    log->info("{} {} range={} status={} bytes={} ms={} connection={}{}{}", record.method, record.url,
              record.range.empty() ? "-" : record.range, record.status, record.bytes, record.milliseconds,
              record.newConnection ? "new" : "reused", record.cause.empty() ? "" : " cause=", record.cause);
}

} // namespace

std::string DefaultRunLogPath()
{
    const std::string state = UserFolderPath(UserFolder::State);
    return state.empty() ? std::string() : state + "/zorvath/run.log";
}

bool OpenRunLog(const std::string& path)
{
    CloseRunLog();
    if (path.empty())
        return false;
    try {
        std::error_code error;
        const std::filesystem::path file(path);
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path(), error);
        auto pool = std::make_shared<spdlog::details::thread_pool>(RunLogQueue, 1);
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, RunLogBytes, RunLogsKept, true);
        auto log = std::make_shared<spdlog::async_logger>("run", std::move(sink), pool,
                                                          spdlog::async_overflow_policy::overrun_oldest);
        log->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %v");
        {
            std::lock_guard lock(g_logMutex);
            g_log = std::move(log);
            g_pool = std::move(pool);
        }
        SetRequestWriter(WriteRequest);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void EnsureRunLog()
{
    if (CurrentLog() == nullptr)
        OpenRunLog(DefaultRunLogPath());
}

void RunLogLine(const std::string& text)
{
    if (const auto log = CurrentLog())
        log->info("{}", text);
}

void CloseRunLog()
{
    SetRequestWriter(nullptr);
    std::shared_ptr<spdlog::logger> log;
    std::shared_ptr<spdlog::details::thread_pool> pool;
    {
        std::lock_guard lock(g_logMutex);
        log.swap(g_log);
        pool.swap(g_pool);
    }
    if (log != nullptr)
        log->flush();
    log.reset();
    // Its thread writes out every queued line and the flush, then ends.
    pool.reset();
}

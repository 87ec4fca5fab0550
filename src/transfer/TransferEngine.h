#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transfer/DownloadState.h"
#include "transfer/HostBackoff.h"
#include "transfer/MultipartByteranges.h"
#include "transfer/RetrySchedule.h"
#include "transfer/TransferSink.h"

// Largest block a sink is handed.
inline constexpr std::size_t TransferEngineBlockSize = 524288;

struct TransferEngineOptions {
    // Connections open at once, over all servers. Also the number of jobs in
    // flight: 1 runs the jobs strictly one after another, in the order added.
    int connections = 6;
    // A job that receives nothing for this long ends with DownloadNetError.
    long stallSeconds = 30;
    long connectTimeoutMs = 5000;
    // "http://host:port" of an HTTP proxy for every request, whatever the
    // environment says; empty: the proxy variables of the environment, as
    // ProxyForUrl reads them, for each request.
    std::string proxy;
    // Bytes per second of file bodies over all jobs together; 0: no limit.
    // A job is held (its connection not read) while the shared budget is
    // spent; held time is not a stall.
    std::uint64_t maxBytesPerSecond = 0;
    // How long a request that failed in passing waits before it goes again,
    // and how often it may.
    RetrySchedule retrySchedule;
};

// The answer to one size query. state DownloadOk: status 200; size is the
// Content-Length (0 when absent or not a number). Else DownloadNetError (no
// answer, another status) or DownloadStopped; size 0. body: the whole answer
// body when it was short and kept (see QuerySizes), else null.
struct RemoteSize {
    DownloadState state = DownloadNetError;
    std::uint64_t size = 0;
    std::shared_ptr<const std::string> body;
};

// One file, or one closed range of it, to fetch into a sink.
// startOffset: the first byte wanted; for a whole file, the bytes already
// present (asked for with "Range: bytes=N-"). lastOffset: the last byte
// wanted, inclusive, for a closed range ("Range: bytes=N-M"), answered only
// by a 206 of exactly those bytes (anything else fails BadAnswer and hands
// nothing over); none: up to the file's end. knownSize: the file's length
// when the caller knows it, else 0; a resumed job (startOffset > 0, no
// lastOffset) of unknown size first sends a probe GET, abandoned after its
// headers, to learn it. body: the whole file, already received (a size
// query's kept body); the job then hands the bytes wanted to the sink and
// sends no request. ranges: two or more closed ranges, in order and apart,
// asked in one request (startOffset and lastOffset are then not read);
// answered only by a 206 multipart/byteranges whose parts are exactly those
// ranges, each handed to the sink at its offset (OnBegin is told the first
// range's start); anything else ends the job with TransferFault::NoMultiRange,
// a 200 body never reaching the sink.
struct TransferRequest {
    std::string url;
    std::uint64_t startOffset = 0;
    std::uint64_t knownSize = 0;
    std::shared_ptr<const std::string> body;
    std::optional<std::uint64_t> lastOffset;
    std::vector<ClosedRange> ranges;
    // Times a failure that may pass (IsPassing) is waited out and the
    // request sent again (from the bytes delivered), the sink told OnWait;
    // -1: the engine's retrySchedule.fileRetries; 0: none (a caller with
    // another server to try).
    int retries = 0;
};

using TransferJobId = std::uint64_t;

// What the engine saw, for tests and benchmarks.
struct TransferEngineStats {
    std::uint64_t connectionsOpened = 0; // new connections curl made
    std::uint64_t http2Answers = 0;      // file bodies that came over HTTP/2
    std::uint64_t retryWaits = 0;        // waits before a request went again
};

// Many HTTP transfers on one curl multi handle: keep-alive connections reused
// from job to job, HTTP/2 multiplexing where an https server offers it, at
// most options.connections connections. A server that answers busy is
// pressed less and left alone for its wait (HostBackoff), while the others
// go on. Each job (a size query or a file)
// moves through one state, changed in one place (Enter); redirects are
// followed hop by hop, up to kMaxRedirects, each hop choosing its proxy. The engine has no thread of its own:
// the caller's thread drives it in Run (or QuerySizes), and every sink call
// happens there, as the download run's progress and stop calls always have.
// Stop and StopAll may be called from any thread; everything else from the
// driving thread only. libcurl's codes never leave the engine.
class TransferEngine {
public:
    explicit TransferEngine(TransferEngineOptions options = {});
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // False when curl could not be set up; every job then ends DownloadNetError.
    bool IsOpen() const;

    // Asks for each URL's size with a plain GET (no extra headers), many at
    // once. The body is abandoned after the answer headers, unless it is
    // short (64 KiB at most) and of known length: then it is read so that the
    // connection serves the next query, and kept in the answer while the
    // bodies kept come to no more than keepBytes in all (dropped beyond).
    // Blocks until all are answered; runs any file jobs added before as well.
    // Results in the order of urls.
    // retries: as TransferRequest::retries, for each query. onWait, when
    // given, is told of each query that failed in passing and waits before
    // it goes again (as a file's sink is told OnWait), on this thread.
    using WaitListener = std::function<void(const TransferFailure& failure, double seconds)>;
    std::vector<RemoteSize> QuerySizes(const std::vector<std::string>& urls, std::uint64_t keepBytes = 0,
                                       int retries = 0, const WaitListener& onWait = {});

    // Queues a file job (url as listed: backslashes and unsafe bytes are
    // encoded). It starts in Run. sink is called from Run only.
    TransferJobId Add(const TransferRequest& request, ITransferSink& sink);

    // Drives all jobs until each has ended (OnEnd called). A sink may Add or
    // Stop jobs from its calls. When a sink throws, every job not ended is
    // dropped without a further sink call and the exception goes on: the
    // next Run starts clean.
    void Run();

    // Work for the driving thread in each turn of Run, right after the
    // turn's requests went out (and before Run returns): a sink defers what
    // finishing a file takes (its digest, write, rename) to here, so that
    // the next request on the connection does not wait for it. It may Stop
    // or Add jobs. Empty: none. Driving thread, not during Run.
    void SetAfterSending(std::function<void()> work) { m_afterSending = std::move(work); }

    // Ends a job at its next block: bytes gathered are delivered, then
    // OnEnd(DownloadStopped). A job not yet started ends without OnBegin.
    // Any thread; a job already ended is left alone.
    void Stop(TransferJobId id);
    // Stop for every job added so far (jobs added later run normally).
    void StopAll();

    TransferEngineStats Stats() const { return m_stats; }
    // The options it was made with (connections at least 1).
    const TransferEngineOptions& Options() const { return m_options; }
    // How hard it presses each server; shared with the list fetches of its
    // run, so that both keep to what the servers said.
    std::shared_ptr<HostBackoff> Backoff() const { return m_backoff; }

private:
    struct Job;
    enum class JobState : int;
    // The one place a job's state changes, doing what entering the new
    // state means (see TransferEngine.cpp).
    void Enter(Job& job, JobState next, TransferFault fault = TransferFault::None);
    void Launch(Job& job);
    void Issue(Job& job);
    void SetRequest(Job& job);
    void Deliver(Job& job);
    void Release(Job& job);
    void Detach(Job& job);
    // Detaches the job's curl handle and keeps it for the next jobs (cleans
    // it up when it ended while paused); frees its header list.
    void GiveBackHandle(Job& job);
    void Decide(Job& job, JobState next, TransferFault fault = TransferFault::None);
    void OnRequestDone(Job& job, int curlCode);
    void FollowRedirect(Job& job);
    bool AnswerHeaders(Job& job);
    bool SizeAnswer(Job& job, long status);
    bool BodyAnswer(Job& job, long status);
    bool PartsAnswer(Job& job, long status);
    std::size_t PartBytes(Job& job, const char* data, std::size_t length);
    void EndWithBlocks(Job& job, JobState next, TransferFault fault = TransferFault::None);
    void ApplyStops();
    // Ends the jobs nothing came for over the stall limit; true when a job is held.
    bool CheckStalls();
    bool StopAsked(TransferJobId id);
    void Drive();
    // Starts queued jobs, in the order queued, while there are connections
    // and their servers allow them; the milliseconds until a server that
    // held its jobs back takes them again (-1: none waits for time).
    long StartJobs();
    // Moves the jobs whose wait is over to the front of the queue; the
    // milliseconds until the next one's is (-1: none waits).
    long WakeWaitingJobs();
    // Failed, or Waiting when the failure may pass and retries are left.
    JobState AfterFailure(Job& job, JobState was);
    void Park(Job& job);
    void RecordRequest(Job& job, int curlCode);
    void DropAll();
    bool TakeBudget(Job& job, std::size_t bytes);
    void RefillBudget();
    void ReleaseHeldJobs();
    long MillisecondsUntilBudget() const;
    static std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* job);
    static std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count, void* job);

    TransferEngineOptions m_options;
    std::function<void()> m_afterSending;
    void* m_multi = nullptr; // CURLM*
    std::vector<void*> m_spareEasy; // CURL* handles kept for the next jobs
    std::vector<std::unique_ptr<Job>> m_waiting; // in the order added
    std::vector<std::unique_ptr<Job>> m_active;
    // Jobs waiting out a retry wait, holding no connection.
    std::vector<std::unique_ptr<Job>> m_parked;
    std::shared_ptr<HostBackoff> m_backoff;
    std::size_t m_nextWaiting = 0;
    std::vector<RemoteSize>* m_sizeResults = nullptr;
    const WaitListener* m_sizeWait = nullptr; // during QuerySizes
    std::uint64_t m_keepLeft = 0; // bytes of short size-query bodies still to keep
    TransferEngineStats m_stats;

    // The shared budget of the speed limit, in bytes: may run below zero by
    // the last piece taken, which the next refills pay back.
    double m_budget = 0;
    std::chrono::steady_clock::time_point m_budgetTime;
    std::size_t m_releaseFrom = 0; // where the next release round starts, for fairness

    std::atomic<TransferJobId> m_nextId {1};
    std::atomic<TransferJobId> m_stopBelow {0}; // jobs with a smaller id are stopped
    std::mutex m_stopMutex;
    std::vector<TransferJobId> m_stopRequests;
    std::atomic<bool> m_stopPending {false};
};

#include "transfer/TransferEngine.h"

#include <algorithm>
#include <chrono>
#include <strings.h>
#include <utility>

#include <curl/curl.h>

#include "transfer/BodyBlocks.h"
#include "transfer/ContentHeaders.h"
#include "transfer/CurlFailure.h"
#include "transfer/CurlGlobal.h"
#include "transfer/CurlRequest.h"
#include "transfer/HttpRequestText.h"
#include "transfer/RedirectTarget.h"
#include "transfer/RequestLog.h"
#include "transfer/RetrySchedule.h"
#include "transfer/UrlPath.h"

namespace {

using Clock = std::chrono::steady_clock;

// curl's read size; 64 KiB measured fastest on loopback.
constexpr long ReceiveBufferSize = 64 * 1024;
// A size query reads and drops an answer body up to this long instead of
// abandoning it, so that the connection stays open for the next query
// (abandoning an HTTP/1.1 body closes the connection).
constexpr std::uint64_t SizeQueryDrainLimit = 64 * 1024;

// Under a speed limit: the budget saved up while no job wants it, at most a
// tenth of a second's worth (one read at least), so that a pause is not
// followed by a burst.
double BudgetCap(double bytesPerSecond)
{
    return std::max(bytesPerSecond / 10.0, static_cast<double>(ReceiveBufferSize));
}

// Under a speed limit, smaller reads spread a slow rate over the jobs more
// evenly: a sixteenth of a second's worth, from curl's usual 16 KiB up to
// the 64 KiB of an unlimited run.
long LimitedReceiveBufferSize(std::uint64_t bytesPerSecond)
{
    return static_cast<long>(std::clamp<std::uint64_t>(bytesPerSecond / 16, 16 * 1024, ReceiveBufferSize));
}

CURLM* Multi(void* handle) { return static_cast<CURLM*>(handle); }
CURL* Easy(void* handle) { return static_cast<CURL*>(handle); }

bool IsRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The header lines of every file request, in their order: the accept
// block, the range line (when there is one), the client block.
curl_slist* FileRequestHeaders(const std::string& rangeLine)
{
    const std::string text = FileRequestAcceptBlock() + rangeLine + FileRequestClientBlock();
    curl_slist* list = nullptr;
    for (std::size_t from = 0; from < text.size();) {
        const auto end = text.find("\r\n", from);
        list = curl_slist_append(list, text.substr(from, end - from).c_str());
        from = end + 2;
    }
    return list;
}

TransferFault FaultOfStatus(long status)
{
    if (status >= 500 && status < 600)
        return TransferFault::ServerError;
    if (status >= 400 && status < 500)
        return TransferFault::Refused;
    return TransferFault::BadAnswer;
}

} // namespace

// Where a job stands. Every change goes through TransferEngine::Enter, which
// also does what entering the state means. The transitions:
//
//   Queued     -> Sizing (a size query) | Probing (a resumed file of unknown
//                 size) | Requesting | Receiving (the body in hand, no
//                 request) | Done (the file already whole) | Failed | Stopped
//   Sizing     -> Draining (a short answer body read on) | Closing (answer
//                 read) | Sizing (a redirect hop; a length curl refused,
//                 asked again) | Failed
//   Draining   -> Done | Failed (by the size answer's status)
//   Probing    -> Closing (length learnt) | Probing (a redirect hop) | Failed
//   Requesting -> Receiving (answer accepted: the sink told OnBegin) |
//                 Closing (answer refused) | Requesting (a redirect hop) | Failed
//   Receiving  -> Done | Stopped | Failed (cut short, stalled) | Closing (the
//                 sink said stop)
//   Closing    -> what the answer decided once curl lets go of the request:
//                 Done | Failed | Stopped | Requesting (after a probe, or a
//                 206 of other bytes to an open range: the whole file again)
//   any state  -> Stopped (Stop, StopAll) | Failed (stalled)
//   Failed     -> entered as Waiting instead when the failure may pass
//                 (IsPassing) and the job has retries left: its connection
//                 goes back to the others, and once the wait is over it is
//                 launched again (from the bytes delivered) before the queue
//   Waiting    -> Queued-like relaunch (Sizing | Probing | Requesting) |
//                 Stopped
//
// A new request (Sizing, Probing, Requesting, entered again or anew) always
// goes out through Issue, the one way a request is (re)started.
enum class TransferEngine::JobState : int {
    Queued,
    Sizing,
    Draining,
    Probing,
    Requesting,
    Receiving,
    Closing,
    Waiting,
    Done,
    Failed,
    Stopped,
};

struct TransferEngine::Job {
    enum class Kind { Size, File };

    TransferEngine* engine = nullptr;
    TransferJobId id = 0;
    Kind kind = Kind::File;
    JobState state = JobState::Queued;
    // While Closing: the state the job goes to when curl lets go, and the
    // fault of a Failed end.
    JobState afterClose = JobState::Failed;
    TransferFault fault = TransferFault::None;
    // The last failure, with its cause; the one a failed job ends with.
    TransferFailure failure;
    int retriesLeft = 0;
    int retriesDone = 0;
    std::size_t host = 0;      // its server in the engine's HostBackoff
    std::uint64_t sentCuts = 0; // the server's halvings when it was sent
    Clock::time_point wakeAt; // while Waiting
    char errorText[CURL_ERROR_SIZE] = {};
    std::string url; // of the current hop, on the wire
    int hops = 0;    // redirects followed in this request

    // Size query: where its answer goes, and the answer.
    std::size_t sizeIndex = 0;
    RemoteSize answer;
    // Size query asked again with the Content-Length left to us: curl refused
    // the answer's length (not a number), which we read as "unknown".
    bool lengthAsText = false;

    // File job.
    ITransferSink* sink = nullptr;
    std::uint64_t start = 0;               // the first byte asked for
    std::optional<std::uint64_t> last;     // a closed range's last byte
    std::uint64_t knownSize = 0;           // 0: unknown
    std::uint64_t total = 0;               // told with OnBegin
    std::uint64_t nextOffset = 0;          // where the next block goes
    BodyBlocks blocks {TransferEngineBlockSize};
    std::shared_ptr<const std::string> body; // the file already in hand

    CURL* easy = nullptr;
    bool attached = false; // easy is in the multi handle
    bool held = false;     // paused by us until the speed limit allows more
    curl_slist* headerList = nullptr;
    Clock::time_point lastActivity;

    // The answer of the current hop.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string location; // not empty: a redirect, its body dropped

    // A size query's short body being kept (its length taken from the budget).
    std::uint64_t keepLength = 0;
    std::string keptBody;

    // Several closed ranges asked at once, and the reader of their answer.
    std::vector<ClosedRange> ranges;
    std::optional<MultipartByteranges> parts;

    // The range line of the current request: only a body request that asks
    // for less than the whole file has one.
    std::string RangeText() const
    {
        if (state != JobState::Requesting)
            return std::string();
        if (ranges.size() >= 2)
            return MultiRangeLine(ranges);
        if (last)
            return RangeLine(start, *last);
        return start > 0 ? OpenRangeLine(start) : std::string();
    }
    bool Ended() const { return state == JobState::Done || state == JobState::Failed || state == JobState::Stopped; }
    bool Header(const char* name, std::string& value) const
    {
        for (const auto& [key, text] : headers) {
            if (strcasecmp(key.c_str(), name) == 0) {
                value = text;
                return true;
            }
        }
        return false;
    }

    BodyBlocks::Emit ToSink()
    {
        // A stop asked meanwhile (from any thread) ends the job after this block.
        return [this](const char* data, std::size_t size) {
            const std::uint64_t at = nextOffset;
            nextOffset += size;
            return sink->OnBlock(at, data, size) && !engine->StopAsked(id);
        };
    }
};

TransferEngine::TransferEngine(TransferEngineOptions options)
    : m_options(std::move(options)), m_backoff(std::make_shared<HostBackoff>(std::max(1, m_options.connections)))
{
    m_options.connections = std::max(1, m_options.connections);
    EnsureCurlGlobal();
    CURLM* multi = curl_multi_init();
    if (multi == nullptr)
        return;
    const long connections = m_options.connections;
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, connections);
    m_multi = multi;
    m_budgetTime = Clock::now();
    if (m_options.maxBytesPerSecond != 0)
        m_budget = BudgetCap(static_cast<double>(m_options.maxBytesPerSecond));
}

TransferEngine::~TransferEngine()
{
    for (auto& job : m_active)
        Detach(*job);
    for (void* easy : m_spareEasy)
        curl_easy_cleanup(Easy(easy));
    if (m_multi != nullptr)
        curl_multi_cleanup(Multi(m_multi));
}

bool TransferEngine::IsOpen() const
{
    return m_multi != nullptr;
}

TransferJobId TransferEngine::Add(const TransferRequest& request, ITransferSink& sink)
{
    auto job = std::make_unique<Job>();
    job->engine = this;
    job->id = m_nextId++;
    job->url = EncodeUrlPath(request.url);
    job->host = m_backoff->Index(job->url);
    job->sink = &sink;
    job->start = request.startOffset;
    job->last = request.lastOffset;
    if (request.ranges.size() >= 2) {
        job->ranges = request.ranges;
        job->start = request.ranges.front().first;
        job->last = request.ranges.back().last;
    }
    job->knownSize = request.body != nullptr ? request.body->size() : request.knownSize;
    job->body = request.body;
    job->retriesLeft = request.retries < 0 ? m_options.retrySchedule.fileRetries : request.retries;
    const auto id = job->id;
    m_waiting.push_back(std::move(job));
    return id;
}

std::vector<RemoteSize> TransferEngine::QuerySizes(const std::vector<std::string>& urls, std::uint64_t keepBytes,
                                                   int retries, const WaitListener& onWait)
{
    const int retriesEach = retries < 0 ? m_options.retrySchedule.fileRetries : retries;
    std::vector<RemoteSize> results(urls.size());
    m_sizeResults = &results;
    m_sizeWait = onWait ? &onWait : nullptr;
    m_keepLeft = keepBytes;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto job = std::make_unique<Job>();
        job->engine = this;
        job->id = m_nextId++;
        job->kind = Job::Kind::Size;
        job->url = EncodeUrlPath(urls[i]);
        job->host = m_backoff->Index(job->url);
        job->sizeIndex = i;
        job->retriesLeft = retriesEach;
        m_waiting.push_back(std::move(job));
    }
    Run();
    m_sizeResults = nullptr;
    m_sizeWait = nullptr;
    m_keepLeft = 0;
    return results;
}

void TransferEngine::Stop(TransferJobId id)
{
    {
        std::lock_guard lock(m_stopMutex);
        m_stopRequests.push_back(id);
    }
    m_stopPending = true;
    if (m_multi != nullptr)
        curl_multi_wakeup(Multi(m_multi));
}

void TransferEngine::StopAll()
{
    const TransferJobId below = m_nextId.load();
    TransferJobId current = m_stopBelow.load();
    while (current < below && !m_stopBelow.compare_exchange_weak(current, below)) {
    }
    m_stopPending = true;
    if (m_multi != nullptr)
        curl_multi_wakeup(Multi(m_multi));
}

bool TransferEngine::StopAsked(TransferJobId id)
{
    if (id < m_stopBelow.load())
        return true;
    if (!m_stopPending.load())
        return false;
    std::lock_guard lock(m_stopMutex);
    return std::find(m_stopRequests.begin(), m_stopRequests.end(), id) != m_stopRequests.end();
}

void TransferEngine::Enter(Job& job, JobState next, TransferFault fault)
{
    if (job.Ended())
        return;
    const JobState was = job.state;
    if (next == JobState::Failed) {
        job.fault = fault;
        next = AfterFailure(job, was);
    }
    job.state = next;
    switch (next) {
    case JobState::Queued:
    case JobState::Draining:
        return;
    case JobState::Waiting:
        Park(job);
        return;
    case JobState::Sizing:
    case JobState::Probing:
    case JobState::Requesting:
        // The same state again is the next hop of one request; another one
        // is a new request, with redirects of its own.
        if (next != was)
            job.hops = 0;
        Issue(job);
        return;
    case JobState::Receiving:
        job.nextOffset = job.start;
        job.sink->OnBegin(job.total, job.start);
        return;
    case JobState::Closing:
        job.fault = fault;
        return;
    case JobState::Done:
    case JobState::Failed:
    case JobState::Stopped:
        // A body in hand asked the server nothing.
        if (next == JobState::Done && job.body == nullptr)
            m_backoff->Succeeded(job.host);
        job.fault = fault;
        Release(job);
        return;
    }
}

void TransferEngine::Decide(Job& job, JobState next, TransferFault fault)
{
    job.afterClose = next;
    Enter(job, JobState::Closing, fault);
}

void TransferEngine::EndWithBlocks(Job& job, JobState next, TransferFault fault)
{
    // What came before the end stands; a sink that stops at the last block
    // stopped the job.
    const bool more = job.blocks.Flush(job.ToSink());
    Enter(job, next == JobState::Done && !more ? JobState::Stopped : next, fault);
}

void TransferEngine::Launch(Job& job)
{
    if (job.kind == Job::Kind::Size) {
        Enter(job, JobState::Sizing);
    } else if (job.body != nullptr) {
        Deliver(job);
    } else if (job.last && *job.last < job.start) {
        Enter(job, JobState::Failed, TransferFault::BadAnswer);
    } else if (!job.last && job.knownSize != 0 && job.start == job.knownSize) {
        // A file already whole needs no request.
        Enter(job, JobState::Done);
    } else if (!job.last && job.start > 0 && job.knownSize == 0) {
        Enter(job, JobState::Probing);
    } else {
        Enter(job, JobState::Requesting);
    }
}

void TransferEngine::Issue(Job& job)
{
    // The request before (a probe, the last hop, an answer refused) is done with.
    Detach(job);
    curl_slist_free_all(job.headerList);
    job.headerList = nullptr;
    if (m_multi != nullptr && job.easy == nullptr) {
        if (!m_spareEasy.empty()) {
            job.easy = Easy(m_spareEasy.back());
            m_spareEasy.pop_back();
        } else {
            job.easy = curl_easy_init();
        }
    }
    if (m_multi == nullptr || job.easy == nullptr) {
        Enter(job, JobState::Failed, TransferFault::NoConnection);
        return;
    }
    // A size query goes as plain as it can.
    if (job.state != JobState::Sizing)
        job.headerList = FileRequestHeaders(job.RangeText());
    SetRequest(job);
    job.headers.clear();
    job.location.clear();
    job.held = false;
    job.lastActivity = Clock::now();
    if (curl_multi_add_handle(Multi(m_multi), job.easy) != CURLM_OK) {
        Enter(job, JobState::Failed, TransferFault::NoConnection);
        return;
    }
    job.attached = true;
}

void TransferEngine::SetRequest(Job& job)
{
    CURL* easy = job.easy;
    const std::uint64_t limit = m_options.maxBytesPerSecond;
    CurlRequestSettings settings;
    settings.connectTimeoutMs = m_options.connectTimeoutMs;
    // A job we hold back for the speed limit is not slow: then only our own
    // stall check, which knows about holding, watches the server.
    settings.stallSeconds = limit == 0 ? m_options.stallSeconds : 0;
    // Each hop of a redirect chooses its own proxy (no_proxy may name its host).
    settings.proxy = m_options.proxy;
    ApplyCurlRequest(easy, job.url, settings);
    // h2 where an https server offers it (ALPN), HTTP/1.1 otherwise.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // https: wait for a connection being set up that may take one more
    // stream rather than open another. Never for http: there is nothing to
    // share, and each job would wait for the one before it.
    if (strncasecmp(job.url.c_str(), "https:", 6) == 0)
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, limit == 0 ? ReceiveBufferSize : LimitedReceiveBufferSize(limit));
    // An answer we read only the headers of is not checked either: a
    // Content-Length that is not a number must reach us as text. A size
    // query first goes with the check on, so that a short body can be read
    // to its end; only an answer curl refuses is asked again without.
    const bool lengthAsText = job.state == JobState::Probing || (job.state == JobState::Sizing && job.lengthAsText);
    curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, lengthAsText ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferEngine::OnHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &job);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferEngine::OnBodyBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &job);
    job.errorText[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job.errorText);
    if (job.headerList != nullptr)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job.headerList);
}

void TransferEngine::Deliver(Job& job)
{
    const std::string& body = *job.body;
    job.start = std::min<std::uint64_t>(job.start, body.size());
    const std::uint64_t end = job.last ? std::min<std::uint64_t>(*job.last + 1, body.size()) : body.size();
    job.total = body.size();
    Enter(job, JobState::Receiving);
    bool going = true;
    for (std::uint64_t at = job.start; going && at < end; at += TransferEngineBlockSize) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(TransferEngineBlockSize, end - at));
        going = job.ToSink()(body.data() + at, size);
    }
    Enter(job, going ? JobState::Done : JobState::Stopped);
}

void TransferEngine::Detach(Job& job)
{
    if (!job.attached)
        return;
    job.attached = false;
    curl_multi_remove_handle(Multi(m_multi), job.easy);
    long connects = 0;
    if (curl_easy_getinfo(job.easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0)
        m_stats.connectionsOpened += static_cast<std::uint64_t>(connects);
}

void TransferEngine::GiveBackHandle(Job& job)
{
    Detach(job);
    if (job.easy != nullptr) {
        // A handle ended while paused is not reused: it would start the next
        // job paused, with the last one's unread bytes.
        if (job.held) {
            curl_easy_cleanup(job.easy);
        } else {
            curl_easy_setopt(job.easy, CURLOPT_HTTPHEADER, nullptr);
            m_spareEasy.push_back(job.easy);
        }
        job.easy = nullptr;
    }
    job.held = false;
    curl_slist_free_all(job.headerList);
    job.headerList = nullptr;
}

void TransferEngine::Release(Job& job)
{
    GiveBackHandle(job);
    job.blocks.Release();
    job.body.reset();
    const DownloadState result = job.state == JobState::Done    ? DownloadOk
                                 : job.state == JobState::Stopped ? DownloadStopped
                                                                  : DownloadNetError;
    if (job.kind == Job::Kind::Size) {
        if (m_sizeResults != nullptr) {
            RemoteSize& slot = (*m_sizeResults)[job.sizeIndex];
            slot = result == DownloadOk ? job.answer : RemoteSize {result, 0, nullptr};
            if (result == DownloadOk && job.keepLength != 0 && job.keptBody.size() == job.keepLength)
                slot.body = std::make_shared<const std::string>(std::move(job.keptBody));
            else
                m_keepLeft += job.keepLength;
        }
        job.keepLength = 0;
        std::string().swap(job.keptBody); // frees it, as an assignment would not
        return;
    }
    if (result == DownloadNetError) {
        job.sink->OnFault(job.fault != TransferFault::None ? job.fault : TransferFault::NoConnection);
        job.sink->OnFailure(job.failure);
    }
    job.sink->OnEnd(result);
    job.sink = nullptr;
}

bool TransferEngine::AnswerHeaders(Job& job)
{
    long status = 0;
    curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &status);
    std::string text;
    switch (job.state) {
    case JobState::Sizing:
        return SizeAnswer(job, status);
    case JobState::Probing:
        // Its status does not matter: the body request decides. Without a
        // length, or shorter than the bytes present, the file is fetched
        // again from its start.
        job.knownSize = job.Header("Content-Length", text) ? ParseContentLength(text) : 0;
        if (job.knownSize == 0 || job.start > job.knownSize)
            job.start = 0;
        Decide(job, job.knownSize != 0 && job.start == job.knownSize ? JobState::Done : JobState::Requesting);
        return false;
    case JobState::Requesting:
        return BodyAnswer(job, status);
    default:
        return false;
    }
}

bool TransferEngine::SizeAnswer(Job& job, long status)
{
    std::string text;
    job.answer = RemoteSize {DownloadNetError, 0, nullptr};
    if (status != 200) {
        job.Header("Retry-After", text);
        job.failure = FailureOfStatus(status, text, job.url);
        text.clear();
    }
    if (status == 200) {
        job.answer.state = DownloadOk;
        if (job.Header("Content-Length", text))
            job.answer.size = ParseContentLength(text);
    }
    const JobState end = job.answer.state == DownloadOk ? JobState::Done : JobState::Failed;
    // A short body of known length is read to keep the connection, and kept
    // while the budget lasts: it is then the file itself, unless it came
    // encoded.
    const bool drain = !job.lengthAsText && job.Header("Content-Length", text)
                       && ParseContentLength(text) <= SizeQueryDrainLimit;
    if (!drain) {
        Decide(job, end);
        return false;
    }
    const bool encoded = job.Header("Content-Encoding", text) && strcasecmp(text.c_str(), "identity") != 0;
    const std::uint64_t size = job.answer.size;
    if (status == 200 && !encoded && size > 0 && size <= m_keepLeft) {
        m_keepLeft -= size;
        job.keepLength = size;
        job.keptBody.reserve(size);
    }
    Enter(job, JobState::Draining);
    return true;
}

bool TransferEngine::BodyAnswer(Job& job, long status)
{
    std::string text;
    if (!job.ranges.empty())
        return PartsAnswer(job, status);
    if (status != 200 && status != 206) {
        job.Header("Retry-After", text);
        job.failure = FailureOfStatus(status, text, job.url);
        Decide(job, JobState::Failed, FaultOfStatus(status));
        return false;
    }
    // We asked for the stored bytes; a server that encodes anyway would have
    // us write compressed bytes into the game file.
    if (job.Header("Content-Encoding", text) && strcasecmp(text.c_str(), "identity") != 0) {
        Decide(job, JobState::Failed, TransferFault::BadAnswer);
        return false;
    }
    std::uint64_t total = job.knownSize;
    if (status == 200) {
        // A 200 body is the whole file: never appended to bytes present, and
        // never taken for a closed range. Bytes present beyond the announced
        // length are kept for the user.
        if (job.last || (job.start > 0 && total != 0 && job.start > total)) {
            Decide(job, JobState::Failed, TransferFault::BadAnswer);
            return false;
        }
        job.start = 0;
        if (total == 0 && job.Header("Content-Length", text))
            total = ParseContentLength(text);
    } else {
        const auto range = job.Header("Content-Range", text) ? ParseContentRange(text) : std::nullopt;
        if (!RangeAnswersRequest(range, job.start, job.last, job.knownSize)) {
            // Bytes from elsewhere, or of another file: a join would be
            // corrupt. A resumed file is asked for whole once; a whole-file
            // request or a closed range answered so is the server's fault.
            if (job.start > 0 && !job.last) {
                job.start = 0;
                Decide(job, JobState::Requesting);
            } else {
                Decide(job, JobState::Failed, TransferFault::BadAnswer);
            }
            return false;
        }
        if (total == 0 && range->total)
            total = *range->total;
    }
    job.total = total;
    Enter(job, JobState::Receiving);
    return true;
}

// The answer to several ranges: a 206 multipart/byteranges of stored bytes,
// or the server is to be asked one range a request.
bool TransferEngine::PartsAnswer(Job& job, long status)
{
    std::string text;
    const bool encoded = job.Header("Content-Encoding", text) && strcasecmp(text.c_str(), "identity") != 0;
    const auto boundary = job.Header("Content-Type", text) ? ByterangesBoundary(text) : std::nullopt;
    if (status != 206 || encoded || !boundary) {
        Decide(job, JobState::Failed, TransferFault::NoMultiRange);
        return false;
    }
    job.parts.emplace(*boundary, job.ranges, job.knownSize);
    job.total = job.knownSize;
    Enter(job, JobState::Receiving);
    return true;
}

// Body bytes of a multipart answer: each part's bytes go to the sink at
// their offset as they come (the reader keeps a part's headers at most).
std::size_t TransferEngine::PartBytes(Job& job, const char* data, std::size_t length)
{
    const auto result = job.parts->Add(data, length, [&job](std::uint64_t offset, const char* bytes, std::size_t size) {
        job.nextOffset = offset + size;
        return job.sink->OnBlock(offset, bytes, size) && !job.engine->StopAsked(job.id);
    });
    if (result == MultipartByteranges::Result::Stopped) {
        Decide(job, JobState::Stopped);
        return 0;
    }
    if (result == MultipartByteranges::Result::Bad) {
        Decide(job, JobState::Failed, TransferFault::NoMultiRange);
        return 0;
    }
    job.lastActivity = Clock::now();
    return length;
}

std::size_t TransferEngine::OnHeaderLine(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& job = *static_cast<Job*>(self);
    const std::size_t length = size * count;
    job.lastActivity = Clock::now();
    // Only a request's answer is read; lines after it (trailers) are not.
    if (job.state != JobState::Sizing && job.state != JobState::Probing && job.state != JobState::Requesting)
        return length;
    const std::string line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (an interim one, or the next hop): forget the last.
        job.headers.clear();
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200)
            return length;
        if (IsRedirect(status) && job.Header("Location", job.location) && !job.location.empty())
            return length; // its body is read and dropped so that the connection stays usable
        return job.engine->AnswerHeaders(job) ? length : 0;
    }
    std::string name;
    std::string value;
    if (SplitHeaderLine(line, name, value))
        job.headers.emplace_back(std::move(name), std::move(value));
    return length;
}

std::size_t TransferEngine::OnBodyBytes(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& job = *static_cast<Job*>(self);
    const std::size_t length = size * count;
    job.lastActivity = Clock::now();
    if (!job.location.empty())
        return length;
    if (job.state == JobState::Draining) {
        if (job.keepLength == 0)
            return length;
        // A body kept is a file fetched: it spends the speed limit's budget.
        if (!job.engine->TakeBudget(job, length))
            return CURL_WRITEFUNC_PAUSE;
        // More than announced: nothing of it is trusted.
        if (job.keptBody.size() + length > job.keepLength) {
            job.engine->m_keepLeft += job.keepLength;
            job.keepLength = 0;
            std::string().swap(job.keptBody); // frees it, as an assignment would not
        } else {
            job.keptBody.append(data, length);
        }
        return length;
    }
    if (job.state != JobState::Receiving)
        return 0;
    // curl keeps these bytes and hands them again once we release the job.
    if (!job.engine->TakeBudget(job, length))
        return CURL_WRITEFUNC_PAUSE;
    if (job.parts)
        return job.engine->PartBytes(job, data, length);
    if (!job.blocks.Add(data, length, job.ToSink())) {
        job.engine->Decide(job, JobState::Stopped);
        return 0;
    }
    // The sink's own time (a block written to disk) is not the server's stall.
    job.lastActivity = Clock::now();
    return length;
}

void TransferEngine::FollowRedirect(Job& job)
{
    std::string next;
    if (++job.hops > kMaxRedirects || !ResolveRedirect(job.url, job.location, next)) {
        Enter(job, JobState::Failed, TransferFault::BadAnswer);
        return;
    }
    job.url = next;
    Enter(job, job.state);
}

void TransferEngine::OnRequestDone(Job& job, int curlCode)
{
    if (!job.location.empty() && !job.Ended()) {
        FollowRedirect(job);
        return;
    }
    switch (job.state) {
    case JobState::Closing:
        Enter(job, job.afterClose, job.fault);
        return;
    case JobState::Sizing:
        if (!job.lengthAsText && curlCode == CURLE_WEIRD_SERVER_REPLY) {
            job.lengthAsText = true;
            Enter(job, JobState::Sizing);
            return;
        }
        job.failure = FailureOfCurl(job.easy, curlCode, job.errorText, job.url);
        Enter(job, JobState::Failed, TransferFault::NoConnection);
        return;
    case JobState::Draining:
        Enter(job, job.answer.state == DownloadOk ? JobState::Done : JobState::Failed);
        return;
    case JobState::Probing:
    case JobState::Requesting:
        // No answer at all.
        job.failure = FailureOfCurl(job.easy, curlCode, job.errorText, job.url);
        Enter(job, JobState::Failed, TransferFault::NoConnection);
        return;
    case JobState::Receiving:
        if (curlCode != CURLE_OK)
            job.failure = FailureOfCurl(job.easy, curlCode, job.errorText, job.url);
        if (curlCode == CURLE_OK && job.parts && !job.parts->Complete())
            EndWithBlocks(job, JobState::Failed, TransferFault::NoMultiRange);
        else if (curlCode == CURLE_OK)
            EndWithBlocks(job, JobState::Done);
        else
            EndWithBlocks(job, JobState::Failed,
                          curlCode == CURLE_OPERATION_TIMEDOUT ? TransferFault::Stalled : TransferFault::CutShort);
        return;
    default:
        return;
    }
}

bool TransferEngine::TakeBudget(Job& job, std::size_t bytes)
{
    if (m_options.maxBytesPerSecond == 0)
        return true;
    if (m_budget <= 0)
        RefillBudget();
    if (m_budget <= 0) {
        job.held = true;
        return false;
    }
    m_budget -= static_cast<double>(bytes);
    return true;
}

void TransferEngine::RefillBudget()
{
    const auto now = Clock::now();
    const double rate = static_cast<double>(m_options.maxBytesPerSecond);
    const double seconds = std::chrono::duration<double>(now - m_budgetTime).count();
    m_budgetTime = now;
    m_budget = std::min(m_budget + seconds * rate, BudgetCap(rate));
}

void TransferEngine::ReleaseHeldJobs()
{
    if (m_options.maxBytesPerSecond == 0 || m_active.empty())
        return;
    RefillBudget();
    // Round by round from where the last one stopped, so that no job is
    // always last to get the budget.
    const std::size_t count = m_active.size();
    for (std::size_t i = 0; i < count && m_budget > 0; ++i) {
        const std::size_t index = (m_releaseFrom + i) % count;
        Job& job = *m_active[index];
        if (job.Ended() || !job.held || job.easy == nullptr)
            continue;
        job.held = false;
        job.lastActivity = Clock::now();
        m_releaseFrom = index + 1;
        // curl hands the kept bytes to OnBodyBytes from within this call,
        // which may hold the job again.
        curl_easy_pause(job.easy, CURLPAUSE_CONT);
    }
}

long TransferEngine::MillisecondsUntilBudget() const
{
    if (m_options.maxBytesPerSecond == 0 || m_budget > 0)
        return 0;
    const double seconds = -m_budget / static_cast<double>(m_options.maxBytesPerSecond);
    return static_cast<long>(seconds * 1000.0) + 1;
}

void TransferEngine::ApplyStops()
{
    if (!m_stopPending.exchange(false))
        return;
    std::vector<TransferJobId> asked;
    {
        std::lock_guard lock(m_stopMutex);
        asked.swap(m_stopRequests);
    }
    const auto below = m_stopBelow.load();
    const auto stopped = [&](const Job& job) {
        return job.id < below || std::find(asked.begin(), asked.end(), job.id) != asked.end();
    };
    for (auto& job : m_active) {
        if (job->Ended() || !stopped(*job))
            continue;
        if (job->state == JobState::Receiving)
            EndWithBlocks(*job, JobState::Stopped);
        else
            Enter(*job, JobState::Stopped);
    }
    for (std::size_t i = m_nextWaiting; i < m_waiting.size(); ++i) {
        if (m_waiting[i] != nullptr && stopped(*m_waiting[i]))
            Enter(*m_waiting[i], JobState::Stopped);
    }
    for (auto& job : m_parked) {
        if (!job->Ended() && stopped(*job))
            Enter(*job, JobState::Stopped);
    }
}

TransferEngine::JobState TransferEngine::AfterFailure(Job& job, JobState was)
{
    if (!job.failure.Failed()) {
        // A failure of our own reading: the answer broke the rules.
        job.failure.kind = job.fault == TransferFault::Stalled    ? FailureKind::TimedOut
                           : job.fault == TransferFault::CutShort ? FailureKind::ConnectionReset
                                                                   : FailureKind::BadAnswer;
        job.failure.url = UrlWithoutSecrets(job.url);
    }
    thread_local std::mt19937_64 random = SeededRandom();
    const auto now = Clock::now();
    double seconds = RetryWaitSeconds(m_options.retrySchedule, job.retriesDone, job.failure, random);
    // The server's word holds for all its requests, whether this one goes
    // again or not: they wait together.
    if (IsBusy(job.failure)) {
        m_backoff->Busy(job.host, job.sentCuts, now, seconds, job.failure.retryAfterSeconds.value_or(0.0));
        seconds = std::max(seconds, std::chrono::duration<double>(m_backoff->HeldUntil(job.host) - now).count());
    }
    if (job.retriesLeft <= 0 || !IsPassing(job.failure) || StopAsked(job.id) || m_multi == nullptr)
        return JobState::Failed;
    --job.retriesLeft;
    ++job.retriesDone;
    ++m_stats.retryWaits;
    job.wakeAt = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // The bytes delivered stand: the next request asks for the rest.
    if (was == JobState::Receiving && job.kind == Job::Kind::File) {
        if (!job.last && job.total != 0)
            job.knownSize = job.total;
        job.start = job.nextOffset;
    }
    if (job.kind == Job::Kind::File)
        job.sink->OnWait(job.failure, seconds);
    else if (m_sizeWait != nullptr)
        (*m_sizeWait)(job.failure, seconds);
    return JobState::Waiting;
}

void TransferEngine::Park(Job& job)
{
    GiveBackHandle(job);
    job.headers.clear();
    job.location.clear();
    job.blocks.Release();
    if (job.keepLength != 0) {
        m_keepLeft += job.keepLength;
        job.keepLength = 0;
        std::string().swap(job.keptBody); // frees it, as an assignment would not
    }
}

long TransferEngine::StartJobs()
{
    const auto now = Clock::now();
    // Requests running and servers that take no more now, by server.
    std::size_t hosts = m_backoff->Count();
    std::vector<int> running(hosts, 0);
    std::vector<char> full(hosts, 0);
    std::size_t fullCount = 0;
    long opensMs = -1;
    for (const auto& job : m_active)
        ++running[job->host];
    bool gap = false;
    // One that ends at once (no handle, stopped before it started) makes
    // room again. A sink may add jobs, and servers, from within Launch.
    for (std::size_t i = m_nextWaiting; i < m_waiting.size(); ++i) {
        if (m_active.size() >= static_cast<std::size_t>(m_options.connections) || fullCount >= hosts)
            break;
        if (m_waiting[i] == nullptr)
            continue;
        if (m_waiting[i]->Ended()) {
            m_waiting[i].reset();
            gap = gap || i != m_nextWaiting;
            continue;
        }
        const std::size_t host = m_waiting[i]->host;
        if (host >= hosts) {
            hosts = m_backoff->Count();
            running.resize(hosts, 0);
            full.resize(hosts, 0);
        }
        if (full[host] != 0)
            continue;
        // A body in hand needs no server.
        if (m_waiting[i]->body == nullptr && !m_backoff->MayStart(host, running[host], now)) {
            full[host] = 1;
            ++fullCount;
            const auto opens = m_backoff->OpensAt(host);
            if (opens > now) {
                const long ms = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(opens - now).count());
                opensMs = opensMs < 0 ? ms : std::min(opensMs, ms);
            }
            continue;
        }
        auto job = std::move(m_waiting[i]);
        gap = gap || i != m_nextWaiting;
        job->sentCuts = m_backoff->Cuts(host);
        if (job->body == nullptr)
            m_backoff->Started(host, now);
        Launch(*job);
        if (job->state == JobState::Waiting) {
            m_parked.push_back(std::move(job));
        } else if (!job->Ended()) {
            ++running[host];
            m_active.push_back(std::move(job));
        }
    }
    // Jobs held back keep their places; the ones taken leave none.
    if (gap)
        m_waiting.erase(std::remove(m_waiting.begin() + static_cast<std::ptrdiff_t>(m_nextWaiting), m_waiting.end(),
                                    nullptr),
                        m_waiting.end());
    while (m_nextWaiting < m_waiting.size() && m_waiting[m_nextWaiting] == nullptr)
        ++m_nextWaiting;
    return opensMs;
}

long TransferEngine::WakeWaitingJobs()
{
    const auto now = Clock::now();
    std::vector<std::unique_ptr<Job>> due;
    long nextMs = -1;
    for (auto& job : m_parked) {
        if (job->Ended())
            continue;
        if (job->wakeAt <= now) {
            due.push_back(std::move(job));
            continue;
        }
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(job->wakeAt - now).count();
        nextMs = nextMs < 0 ? static_cast<long>(ms) : std::min(nextMs, static_cast<long>(ms));
    }
    m_parked.erase(std::remove_if(m_parked.begin(), m_parked.end(),
                                  [](const std::unique_ptr<Job>& job) { return job == nullptr || job->Ended(); }),
                   m_parked.end());
    if (!due.empty()) {
        // Before the queue: they were started before anything in it.
        for (auto& job : due)
            job->state = JobState::Queued;
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(m_nextWaiting));
        m_nextWaiting = 0;
        m_waiting.insert(m_waiting.begin(), std::make_move_iterator(due.begin()), std::make_move_iterator(due.end()));
    }
    return nextMs;
}

void TransferEngine::Run()
{
    try {
        Drive();
    } catch (...) {
        DropAll();
        throw;
    }
}

void TransferEngine::DropAll()
{
    const auto drop = [this](Job& job) {
        if (job.easy != nullptr) {
            Detach(job);
            curl_easy_cleanup(job.easy);
            job.easy = nullptr;
        }
        curl_slist_free_all(job.headerList);
        job.headerList = nullptr;
        if (job.keepLength != 0)
            m_keepLeft += job.keepLength;
    };
    for (auto& job : m_active)
        drop(*job);
    for (std::size_t i = m_nextWaiting; i < m_waiting.size(); ++i)
        if (m_waiting[i] != nullptr)
            drop(*m_waiting[i]);
    m_active.clear();
    m_waiting.clear();
    m_parked.clear();
    m_nextWaiting = 0;
}

bool TransferEngine::CheckStalls()
{
    // curl's own low-speed check averages over several seconds; this one
    // ends a job once nothing at all has come for the whole limit. A job we
    // hold is waiting for us, not for the server.
    const auto now = Clock::now();
    const auto stall = std::chrono::seconds(m_options.stallSeconds);
    bool anyHeld = false;
    for (auto& job : m_active) {
        if (job->Ended() || job->state == JobState::Waiting)
            continue;
        if (job->held) {
            anyHeld = true;
            job->lastActivity = now;
            continue;
        }
        if (now - job->lastActivity < stall)
            continue;
        job->failure = TransferFailure{FailureKind::TimedOut, UrlWithoutSecrets(job->url), 0,
                                       "nothing received for " + std::to_string(m_options.stallSeconds) + " s", {}};
        if (job->state == JobState::Receiving)
            EndWithBlocks(*job, JobState::Failed, TransferFault::Stalled);
        else
            Enter(*job, JobState::Failed, TransferFault::Stalled);
    }
    return anyHeld;
}

// The run log's line for the request easy just finished with curl's code.
void TransferEngine::RecordRequest(Job& job, int curlCode)
{
    RequestRecord record;
    record.url = UrlWithoutSecrets(job.url);
    record.range = job.last ? "bytes=" + std::to_string(job.start) + "-" + std::to_string(*job.last)
                   : job.kind == Job::Kind::File && job.start > 0 ? "bytes=" + std::to_string(job.start) + "-"
                                                                  : std::string();
    curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &record.status);
    curl_off_t bytes = 0;
    if (curl_easy_getinfo(job.easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes) == CURLE_OK && bytes > 0)
        record.bytes = static_cast<std::uint64_t>(bytes);
    curl_off_t micros = 0;
    if (curl_easy_getinfo(job.easy, CURLINFO_TOTAL_TIME_T, &micros) == CURLE_OK)
        record.milliseconds = static_cast<long>(micros / 1000);
    long connects = 0;
    record.newConnection = curl_easy_getinfo(job.easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0;
    if (curlCode != CURLE_OK && curlCode != CURLE_WRITE_ERROR)
        record.cause = FailureCauseText(FailureOfCurl(job.easy, curlCode, job.errorText, job.url));
    else if (record.status >= 400)
        record.cause = FailureCauseText(FailureOfStatus(record.status, {}, job.url));
    WriteRequestRecord(record);
}

void TransferEngine::Drive()
{
    const auto ended = [](const std::unique_ptr<Job>& job) { return job->Ended(); };
    const auto waiting = [](const std::unique_ptr<Job>& job) { return job->state == JobState::Waiting; };
    for (;;) {
        ApplyStops();
        m_active.erase(std::remove_if(m_active.begin(), m_active.end(), ended), m_active.end());
        // A job waiting to go again holds no connection.
        for (auto& job : m_active) {
            if (waiting(job))
                m_parked.push_back(std::move(job));
        }
        m_active.erase(std::remove(m_active.begin(), m_active.end(), nullptr), m_active.end());
        long wakeMs = WakeWaitingJobs();
        const long opensMs = StartJobs();
        if (opensMs >= 0)
            wakeMs = wakeMs < 0 ? opensMs : std::min(wakeMs, opensMs);
        if (m_nextWaiting == m_waiting.size()) {
            m_waiting.clear();
            m_nextWaiting = 0;
        }
        if (m_active.empty() && m_waiting.empty() && m_parked.empty()) {
            // The work left may add jobs (and stops none that are not there).
            if (m_afterSending)
                m_afterSending();
            if (m_waiting.empty())
                return;
            continue;
        }

        int running = 0;
        curl_multi_perform(Multi(m_multi), &running);
        // The new requests are out: the server works on them meanwhile.
        if (m_afterSending)
            m_afterSending();
        int left = 0;
        bool someEnded = false;
        while (CURLMsg* message = curl_multi_info_read(Multi(m_multi), &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Job* job = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
            if (job != nullptr) {
                if (RequestWriterSet())
                    RecordRequest(*job, message->data.result);
                long version = 0;
                if (job->state == JobState::Receiving
                    && curl_easy_getinfo(job->easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK
                    && version == CURL_HTTP_VERSION_2_0)
                    ++m_stats.http2Answers;
                OnRequestDone(*job, message->data.result);
                someEnded = true;
            }
        }
        ReleaseHeldJobs();
        const bool anyHeld = CheckStalls();
        // Room made: start the next jobs now, not after the next answer.
        if (someEnded || (!m_active.empty() && std::all_of(m_active.begin(), m_active.end(), ended)))
            continue;
        // A held job's connection is not watched by curl: wake when the
        // budget allows it more.
        long waitMs = anyHeld ? std::clamp(MillisecondsUntilBudget(), 1L, 100L) : 100L;
        if (wakeMs >= 0)
            waitMs = std::clamp(wakeMs, 1L, waitMs);
        curl_multi_poll(Multi(m_multi), nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
}

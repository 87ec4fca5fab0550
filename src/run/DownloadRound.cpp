#include "run/DownloadRound.h"

#include <mutex>

#include "run/DownloadSession.h"
#include "run/MyDownloadState.h"
#include "run/RunObserver.h"
#include "run/SourceOrder.h"
#include "transfer/TransferEngine.h"

namespace {

// The bytes in flight between the download thread and the round's hashing
// thread: a few blocks, so that a slower disk or digest holds the transfers
// back instead of growing memory.
constexpr std::size_t DigestBufferSize = 256 * 1024;
constexpr std::size_t DigestBuffers = 8;

} // namespace

DownloadRound::DownloadRound(const RunContext& run, TransferEngine& engine, MyDownloadState& progress,
                             DigestCache* cache, std::vector<EntryTransfer*> waiting, SourceOrder& sources)
    : m_run(run), m_engine(engine), m_progress(progress), m_cache(cache), m_waiting(std::move(waiting)),
      m_sources(sources)
{
}

DownloadRound::~DownloadRound()
{
    for (EntryTransfer* entry : m_waiting)
        entry->SetRound(nullptr);
}

void DownloadRound::Run()
{
    for (EntryTransfer* entry : m_waiting)
        entry->SetRound(this);
    // The hashing thread lives while the transfers do: a round that goes on
    // to wait for the player has none left.
    m_digests.emplace(DigestBufferSize, DigestBuffers);
    m_countdown.emplace(m_run, std::string());
    for (int i = 0; i < m_engine.Options().connections; ++i)
        AddNext();
    {
        std::lock_guard driving(m_run.session.EngineDriver());
        m_engine.SetAfterSending([this] { LandEnded(); });
        try {
            m_engine.Run();
        } catch (...) {
            m_engine.SetAfterSending({});
            throw;
        }
        m_engine.SetAfterSending({});
    }
    m_countdown.reset();
    LandEnded();
    m_digests.reset();
}

void DownloadRound::Waiting(const TransferFailure& failure, double seconds)
{
    if (m_countdown)
        m_countdown->Begin(failure, seconds);
}

void DownloadRound::Ended(EntryTransfer& entry)
{
    if (entry.Result() == DownloadOk) {
        // The next file's request goes out first; this one lands once it
        // has (LandEnded).
        m_toLand.push_back(&entry);
        AddNext();
        return;
    }
    // One that goes on at the next source keeps its place among the transfers.
    if (entry.Result() == DownloadNetError && GoElsewhere(entry))
        return;
    if (entry.Result() != DownloadStopped)
        Stop(entry, EntryTransfer::Trouble::Transfer);
    ReportFileEnded(m_run.session, entry.Outcome());
    AddNext();
}

void DownloadRound::LandEnded()
{
    // Taken first: a landing that stops the round ends other transfers.
    std::vector<EntryTransfer*> ended;
    ended.swap(m_toLand);
    for (EntryTransfer* entry : ended) {
        const auto trouble = entry->Land(m_cache);
        if (trouble != EntryTransfer::Trouble::None)
            Stop(*entry, trouble);
        ReportFileEnded(m_run.session, entry->Outcome());
    }
}

void DownloadRound::Continue(const TransferRequest& request, EntryTransfer& entry)
{
    m_engine.Add(request, entry);
    if (m_progress.StopRequested())
        m_engine.StopAll();
}

bool DownloadRound::SeveralRangesOf(const std::string& url) const
{
    return m_sources.SeveralRangesOf(url);
}

void DownloadRound::AskOneRangeOf(const std::string& url)
{
    m_sources.AskOneRangeOf(url);
}

void DownloadRound::Relaunch(EntryTransfer& entry)
{
    Launch(entry, false);
}

void DownloadRound::Stop(EntryTransfer& entry, EntryTransfer::Trouble trouble)
{
    if (m_troubled == nullptr) {
        m_troubled = &entry;
        m_trouble = trouble;
    }
    m_engine.StopAll();
}

void DownloadRound::AddNext()
{
    if (m_next >= m_waiting.size() || m_troubled != nullptr || m_progress.StopRequested())
        return;
    EntryTransfer& entry = *m_waiting[m_next++];
    entry.BeginAttempt(m_sources);
    Launch(entry, true);
}

// Readies the entry and hands it to the engine; trouble on the way stops the
// round. first: the file's first source in this round, whose start is told
// (a move to the next source is the same file going on).
void DownloadRound::Launch(EntryTransfer& entry, bool first)
{
    TransferRequest request;
    const auto trouble = entry.Prepare(m_cache, request);
    if (trouble != EntryTransfer::Trouble::None) {
        Stop(entry, trouble);
        return;
    }
    // A busy or failing server is left for the next source first; the last
    // one is waited for and asked again (the engine's retries).
    SourceOrder::Tried tried = entry.Tried();
    tried.Add(entry.Source());
    request.retries = m_sources.Next(tried) == m_sources.Count() ? -1 : 0;
    // Several ranges in one answer are not taken up again in the middle: a
    // patch whose request fails goes on from its partial's record instead.
    if (request.ranges.size() > 1)
        request.retries = 0;
    m_current = entry.Index();
    if (first)
        ReportFileStarted(m_run.session, entry.Index(), entry.File().Path(), entry.Entry().size);
    m_engine.Add(request, entry);
    // A pause clicked while it was added must stop it as well.
    if (m_progress.StopRequested())
        m_engine.StopAll();
}

// A transfer that failed on the network goes on at the next source this
// attempt has not tried, from the bytes it has (the partial file is kept as
// after any failure). False when no source is left: the failure is the
// player's to see. With one source it is always false, as the run had it
// before mirrors.
bool DownloadRound::GoElsewhere(EntryTransfer& entry)
{
    if (m_sources.Count() < 2)
        return false;
    m_sources.Failed(entry.Source(), entry.Fault());
    entry.Tried().Add(entry.Source());
    const std::size_t next = m_sources.Next(entry.Tried());
    if (next == m_sources.Count())
        return false;
    // A round that is stopping leaves the entry waiting; the next round
    // begins it again from the first source.
    if (m_troubled != nullptr || m_progress.StopRequested())
        return true;
    entry.UseSource(next, m_sources.Base(next));
    Launch(entry, false);
    return true;
}

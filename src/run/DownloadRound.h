#pragma once

#include <optional>
#include <string>
#include <vector>

#include "planning/DigestQueue.h"
#include "run/EntryTransfer.h"
#include "run/RetryCountdown.h"
#include "run/RunContext.h"

class DigestCache;
class MyDownloadState;
class SourceOrder;
class TransferEngine;

// One pass of the engine over the entries still waiting: up to the run's
// connection count at once, the next one added as one ends; a transfer that
// fails on the network goes on at the next source. The first trouble stops
// every transfer at its next block and is kept for the run to show; a pause
// click stops them the same way (MyDownloadState::RequestStop). Its blocks
// are hashed on a thread of its own while it runs. Download thread only.
class DownloadRound {
public:
    DownloadRound(const RunContext& run, TransferEngine& engine, MyDownloadState& progress, DigestCache* cache,
                  std::vector<EntryTransfer*> waiting, SourceOrder& sources);
    // The entries forget the round even when Run was left by an exception,
    // so a transfer ending later never reaches a round that is gone.
    ~DownloadRound();
    DownloadRound(const DownloadRound&) = delete;
    DownloadRound& operator=(const DownloadRound&) = delete;

    // Drives the transfers until each has ended or been stopped.
    void Run();

    // The entry that stopped the round and why, if one did.
    EntryTransfer* Troubled() const { return m_troubled; }
    EntryTransfer::Trouble TroubleOf() const { return m_trouble; }
    // The index in the plan of the entry last handed to the engine; -1
    // before the first.
    int Current() const { return m_current; }

    MyDownloadState& Progress() { return m_progress; }
    // Hashes the entries' blocks beside the transfers; only during Run.
    DigestQueue& Digests() { return *m_digests; }

    // Called by an entry whose transfer failed in passing and goes again in
    // seconds: counted down on the status line while the others move.
    void Waiting(const TransferFailure& failure, double seconds);
    // Called by an entry whose transfer ended. One that ended well lands
    // (LandEnded) after the next transfer's request went out.
    void Ended(EntryTransfer& entry);
    // Called by a patched entry from its sink calls: the next range of its
    // file goes to the engine, as the same transfer going on.
    void Continue(const TransferRequest& request, EntryTransfer& entry);
    // Whether a patched entry may ask the server of url for several ranges in
    // one request (remembered by the run's SourceOrder).
    bool SeveralRangesOf(const std::string& url) const;
    void AskOneRangeOf(const std::string& url);
    // Called by a patched entry that gives way to a plain download: it is
    // readied and handed to the engine again at the source it has.
    void Relaunch(EntryTransfer& entry);

private:
    // Lands the entries whose transfers ended well since the last call:
    // digest checked, file renamed into place, its end reported.
    void LandEnded();
    void Stop(EntryTransfer& entry, EntryTransfer::Trouble trouble);
    void AddNext();
    void Launch(EntryTransfer& entry, bool first);
    bool GoElsewhere(EntryTransfer& entry);

    const RunContext& m_run;
    TransferEngine& m_engine;
    MyDownloadState& m_progress;
    DigestCache* m_cache;
    std::vector<EntryTransfer*> m_waiting;
    SourceOrder& m_sources;
    std::size_t m_next = 0;
    int m_current = -1;
    EntryTransfer* m_troubled = nullptr;
    EntryTransfer::Trouble m_trouble = EntryTransfer::Trouble::None;
    std::vector<EntryTransfer*> m_toLand; // ended well, not landed yet
    // Counts the transfers' retry waits down; only during Run.
    std::optional<RetryCountdown> m_countdown;
    // Last, so that it is gone (every queued block hashed, its thread
    // joined) before anything else of the round, also when Run is left by
    // an exception.
    std::optional<DigestQueue> m_digests;
};

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "planning/PartialFile.h"
#include "planning/PlanEntry.h"
#include "planning/RunningDigest.h"
#include "run/EntryPatch.h"
#include "run/FileOutcome.h"
#include "run/RunContext.h"
#include "run/SourceOrder.h"
#include "transfer/TransferEngine.h"

class DigestCache;
class DownloadRound;

// Files of at most this size, with nothing of them on disk, are received
// into memory and written whole (one open, one write, one rename) once
// their digest is right; no side file, no flush of their own.
inline constexpr std::uint64_t kWholeInMemoryBytes = 64 * 1024;

// One needed entry of the plan on its way into place: its partial file, the
// digest of the bytes in it, the source it comes from and how its last
// transfer ended. It is the engine's sink for that transfer; every call runs
// on the download thread.
class EntryTransfer final : public ITransferSink {
public:
    // Why an entry stopped the run; None: it did not.
    // Names: something other than a regular file at one of the names.
    enum class Trouble { None, Names, Stale, SideFile, Transfer, WrongDigest, Rename };

    // beneath: the download folder held open by the download thread, which
    // makes every call on this entry; folder its path, relative the entry's
    // name below it.
    EntryTransfer(const RunContext& run, int index, const PlanEntry& entry, const FolderBeneath& beneath,
                  const std::string& folder, const std::string& relative);

    int Index() const { return m_index; }
    const PlanEntry& Entry() const { return m_entry; }
    const PartialFile& File() const { return m_file; }

    // The server the next transfer goes to: source in the run's
    // SourceOrder, the URL being its base and the relative path.
    void UseSource(std::size_t source, const std::string& base);
    // A new attempt at the file: the first source in the run's order, and
    // every source may be tried once more.
    void BeginAttempt(const SourceOrder& sources);
    std::size_t Source() const { return m_source; }
    SourceOrder::Tried& Tried() { return m_tried; }
    // What failed when the last transfer ended DownloadNetError.
    TransferFault Fault() const { return m_fault; }
    bool Placed() const { return m_placed; }
    DownloadState Result() const { return m_result; }
    // Why the partial file could not be opened for the last transfer, or
    // why the last rename failed; Ok when neither did.
    FolderStatus FileStatus() const { return m_fileStatus; }
    // How the file stands once its last transfer ended and was landed.
    FileOutcome Outcome() const;

    // Readies the files for a transfer without waiting on the player: what
    // the plan said to drop, and bytes found wrong, removed; the side file
    // written first (so a partial file never exists without the version it
    // belongs to); the digest seeded with the bytes present. Trouble::None,
    // or what must be dealt with (with a message) before it can go.
    Trouble Prepare(DigestCache* cache, TransferRequest& request);
    // The name checks and removals of Prepare (and the folders and the side
    // file when writeSide), waiting on the player for each failure as the
    // run always has (Fail parks).
    void PrepareWithPlayer(bool writeSide);

    // The round whose transfers this entry is among; null: none.
    void SetRound(DownloadRound* round) { m_round = round; }

    void OnBegin(std::uint64_t total, std::uint64_t startOffset) override;
    bool OnBlock(std::uint64_t offset, const char* data, std::size_t size) override;
    void OnEnd(DownloadState result) override;
    void OnFault(TransferFault fault) override { m_fault = fault; }
    void OnFailure(const TransferFailure& failure) override { m_failure = failure; }
    // Tells the observer; the round counts the wait down on the status line.
    void OnWait(const TransferFailure& failure, double seconds) override;

    // After a transfer ended DownloadOk: compares the digest of the bytes as
    // written with the listed one and renames. Trouble::None when placed.
    Trouble Land(DigestCache* cache);

    // A patched file: bytes the old file gave and bytes fetched for it (the
    // map and the ranges), 0 for a file fetched whole. A patch that gave
    // way to a plain download counts what it fetched all the same.
    std::uint64_t ReusedBytes() const { return m_reusedBytes; }
    std::uint64_t PatchFetchedBytes() const { return m_patchFetchedBytes; }
    // The patch's result failed its digest and the file was fetched whole.
    bool PatchFailed() const { return m_patchFailed; }

private:
    // The patch's side of the sink calls (PlanAction::Patch, until it gives
    // way to a plain download).
    bool PatchBlock(std::uint64_t offset, const char* data, std::size_t size);
    void PatchEnded(DownloadState result);
    void PatchStart();
    void PatchNextOrFinish();
    // The plain download takes over, from the partial's bytes when
    // keepPartial (they are the new file's first bytes), else from nothing.
    void GiveWay(bool keepPartial);

    // A write into the download folder failed (error: why): the transfer
    // ends DownloadFileError, FileStatus tells why.
    void FileFailed(FileError error);
    // The resume offset for the next transfer: the partial's length, or 0
    // when it cannot be a beginning of the file; the digest follows it.
    std::uint64_t ResumeFrom(DigestCache* cache);
    // A file received in memory: its digest checked, then written whole.
    Trouble LandFromMemory(DigestCache* cache);
    // A file held in memory that turned out longer than that: on to the
    // partial file, as any other.
    void SpillToDisk();
    // Frees the memory a file was received into.
    void DropMemory();
    // Remembers a placed file's digest; the cache file is written (at most
    // once a second) only after the folder's file system was made durable.
    void Remember(DigestCache* cache, const std::optional<FileIdentity>& identity, const std::string& digest);

    const RunContext& m_run;
    int m_index;
    const PlanEntry& m_entry;
    PartialFile m_file;
    std::string m_relative;
    std::size_t m_source = 0;
    SourceOrder::Tried m_tried;
    std::string m_url;
    TransferFault m_fault = TransferFault::None;
    TransferFailure m_failure;
    bool m_placed = false;
    bool m_staleDropped = false;
    bool m_prepared = false; // Prepare ran before
    // Bytes of this partial file that must go before it is continued.
    bool m_dropPartial = false;
    RunningDigest m_digest;
    // The whole partial file's digest, when the cache knew it.
    std::optional<std::string> m_wholeDigest;
    PartialWriter m_out;
    // The transfer is received into m_memory (kWholeInMemoryBytes).
    bool m_inMemory = false;
    std::string m_memory;
    bool m_fileFailed = false;
    FolderStatus m_fileStatus;
    DownloadState m_result = DownloadOk;
    DownloadRound* m_round = nullptr;
    // Patch: the map is fetched while m_patch is set and m_patchStarted is
    // not; then the ranges. Null for a plain transfer.
    std::unique_ptr<EntryPatch> m_patch;
    bool m_patchStarted = false;
    bool m_patchGaveWay = false;
    bool m_patchFailed = false;
    std::uint64_t m_reusedBytes = 0;
    std::uint64_t m_patchFetchedBytes = 0;
};

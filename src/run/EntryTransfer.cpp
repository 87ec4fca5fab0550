#include "run/EntryTransfer.h"

#include <chrono>

#include "planning/DigestCache.h"
#include "planning/DownloadPlan.h"
#include "run/DownloadRound.h"
#include "run/DownloadSession.h"
#include "run/FileFailure.h"
#include "run/Messages.h"
#include "run/MyDownloadState.h"
#include "run/PlayerSteps.h"
#include "run/RunLog.h"
#include "run/RunObserver.h"

namespace {

// Takes back the bytes counted for a partial file that is dropped.
void UncountBytes(DownloadSession& session, std::uint64_t dropped)
{
    std::uint64_t done = session.bytesDone;
    while (!session.bytesDone.compare_exchange_weak(done, done > dropped ? done - dropped : 0)) {
    }
}

} // namespace

EntryTransfer::EntryTransfer(const RunContext& run, int index, const PlanEntry& entry, const FolderBeneath& beneath,
                             const std::string& folder, const std::string& relative)
    : m_run(run), m_index(index), m_entry(entry), m_file(beneath, folder, relative), m_relative(relative)
{
}

void EntryTransfer::UseSource(std::size_t source, const std::string& base)
{
    m_source = source;
    m_url = base + m_relative;
}

void EntryTransfer::BeginAttempt(const SourceOrder& sources)
{
    m_tried.Clear();
    const std::size_t first = sources.Next(m_tried);
    UseSource(first, sources.Base(first));
}

FileOutcome EntryTransfer::Outcome() const
{
    FileResult result = FileResult::Placed;
    if (!m_placed)
        result = m_result != DownloadOk ? ResultOf(m_result)
                 : m_dropPartial        ? FileResult::WrongDigest
                                        : FileResult::FileInUse;
    FileOutcome outcome{m_index, m_file.Path(), result, m_placed ? TransferFailure{} : m_failure};
    // A full disk or a refused write says so, not the transfer before it.
    if (!m_placed) {
        const auto name = result == FileResult::FileInUse ? PartialFile::Name::Final : PartialFile::Name::Partial;
        if (TransferFailure cause = FileFailureOf(m_fileStatus, m_file.FullPath(name)); cause.Failed())
            outcome.failure = std::move(cause);
    }
    if (m_entry.action == PlanAction::Patch) {
        outcome.patched = true;
        outcome.reusedBytes = m_reusedBytes;
        outcome.fetchedBytes = m_patchFetchedBytes;
    }
    return outcome;
}

void EntryTransfer::OnWait(const TransferFailure& failure, double seconds)
{
    if (m_round != nullptr)
        m_round->Waiting(failure, seconds);
    else
        ReportRetryWait(m_run.session, failure, seconds);
}

void EntryTransfer::FileFailed(FileError error)
{
    // The first failure is the one the player is told of.
    if (!m_fileFailed && m_fileStatus.Ok())
        m_fileStatus = FolderStatus{FolderResult::IoError, error != FileError::None ? error : FileError::Other};
    m_fileFailed = true;
}

EntryTransfer::Trouble EntryTransfer::Prepare(DigestCache* cache, TransferRequest& request)
{
    using Name = PartialFile::Name;
    const bool patching = m_entry.action == PlanAction::Patch && !m_patchGaveWay;
    const bool small = !patching && (m_entry.body != nullptr || m_entry.size != 0) &&
                       m_entry.size <= kWholeInMemoryBytes;
    // The first transfer of a small file whose names the plan found free
    // looks at none of them again: it is written with an exclusive create
    // and a rename, neither of which follows a link.
    const bool untouched = small && m_entry.namesFree && !m_prepared;
    m_prepared = true;
    // A link, FIFO, device or folder at one of the names is never opened,
    // removed or followed.
    Name which = Name::Final;
    if (!untouched && !m_file.CheckNames(which).Ok())
        return Trouble::Names;
    if (!m_staleDropped) {
        if ((m_entry.dropFinal && !m_file.Remove(Name::Final).Ok()) ||
            (m_entry.dropPartial && (!m_file.Remove(Name::Partial).Ok() || !m_file.Remove(Name::Side).Ok())))
            return Trouble::Stale;
        m_staleDropped = true;
    }
    if (m_dropPartial) {
        if (!m_file.Remove(Name::Partial).Ok() || !m_file.Remove(Name::Side).Ok())
            return Trouble::WrongDigest;
        m_dropPartial = false;
        m_digest.Reset();
    }
    if (!m_file.MakeFolders().Ok())
        return Trouble::SideFile;
    // A small file with nothing of it on disk is received into memory and
    // written whole once its digest is right; a file already in hand is
    // written whole at once. The side file, which tells a later run what a
    // partial file belongs to, is for the others.
    m_memory.clear();
    m_inMemory = small && (untouched || m_file.PartialLength() == 0);
    if (!m_inMemory && m_entry.body == nullptr && !m_file.WriteSideFile(m_entry.md5).Ok())
        return Trouble::SideFile;

    m_fileFailed = false;
    m_fileStatus = FolderStatus{};
    m_result = DownloadOk;
    m_fault = TransferFault::None;
    if (patching) {
        // First the block map, whole, then the ranges it leaves to fetch.
        m_patch = std::make_unique<EntryPatch>(m_entry);
        m_patchStarted = false;
        request.url = m_url + kBlockMapSuffix;
        return Trouble::None;
    }
    request.url = m_url;
    request.startOffset = m_inMemory ? 0 : ResumeFrom(cache);
    if (m_inMemory) {
        m_wholeDigest.reset();
        m_digest.Reset();
    }
    // Where the check learnt the size, no probe is sent; where it received
    // the whole file, no request at all.
    request.knownSize = m_entry.size;
    request.body = m_entry.body;
    m_fileFailed = false;
    m_fileStatus = FolderStatus{};
    m_result = DownloadOk;
    m_fault = TransferFault::None;
    m_failure = TransferFailure{};
    return Trouble::None;
}

std::uint64_t EntryTransfer::ResumeFrom(DigestCache* cache)
{
    std::uint64_t start = m_file.PartialLength();
    const std::uint64_t size = m_entry.size;
    // Longer than the file can be is no beginning of it: begin again.
    if (size != 0 && start > size) {
        m_file.TruncatePartial();
        start = 0;
    }
    m_wholeDigest.reset();
    if (start == 0) {
        m_digest.Reset();
    } else if (m_digest.Length() != start) {
        // A whole partial file the cache knows needs no reading at all;
        // any other prefix is hashed once, here, before more is appended.
        const auto identity = cache != nullptr && start == size ? m_file.PartialIdentity() : std::nullopt;
        if (identity)
            m_wholeDigest = cache->Find(*identity);
        if (!m_wholeDigest && !m_file.SeedDigest(m_digest, start)) {
            m_file.TruncatePartial();
            start = 0;
        }
    }
    return start;
}

void EntryTransfer::PrepareWithPlayer(bool writeSide)
{
    using Name = PartialFile::Name;
    Name which = Name::Final;
    for (FolderStatus status; !(status = m_file.CheckNames(which)).Ok();)
        FailOn(m_run, m_index, m_file, which, status, FileResult::DiskFailed, kDiskFull);
    if (!m_staleDropped) {
        if (m_entry.dropFinal)
            DeleteWithRetry(m_run, m_index, m_file, Name::Final);
        if (m_entry.dropPartial) {
            DeleteWithRetry(m_run, m_index, m_file, Name::Partial);
            DeleteWithRetry(m_run, m_index, m_file, Name::Side);
        }
        m_staleDropped = true;
    }
    if (m_dropPartial) {
        DeleteWithRetry(m_run, m_index, m_file, Name::Partial);
        DeleteWithRetry(m_run, m_index, m_file, Name::Side);
        m_dropPartial = false;
        m_digest.Reset();
    }
    while (writeSide) {
        if (const FolderStatus status = m_file.MakeFolders(); !status.Ok()) {
            FailOn(m_run, m_index, m_file, Name::Final, status, FileResult::DiskFailed, kDiskFull);
            continue;
        }
        if (const FolderStatus status = m_file.WriteSideFile(m_entry.md5); !status.Ok()) {
            FailOn(m_run, m_index, m_file, Name::Side, status, FileResult::DiskFailed, kDiskFull);
            continue;
        }
        break;
    }
}

void EntryTransfer::OnBegin(std::uint64_t, std::uint64_t startOffset)
{
    // A patch's writer is opened once the map is in, for all its ranges.
    if (m_patch)
        return;
    m_wholeDigest.reset();
    if (m_inMemory) {
        m_memory.clear();
        m_memory.reserve(static_cast<std::size_t>(m_entry.size));
        m_digest.Reset();
        return;
    }
    m_fileStatus = m_file.OpenWriter(m_entry.md5, m_out);
    if (!m_fileStatus.Ok() || !m_out.IsOpen()) {
        m_fileFailed = true;
        return;
    }
    // The whole file again: never appended to the bytes present.
    if (startOffset == 0 && m_digest.Length() + m_file.PartialLength() > 0) {
        m_digest.Reset();
        if (!m_out.Restart())
            FileFailed(m_out.Error());
    }
}

bool EntryTransfer::OnBlock(std::uint64_t offset, const char* data, std::size_t size)
{
    if (m_patch)
        return PatchBlock(offset, data, size);
    // A server that sends more than the file's size said goes to the disk
    // as any other file does.
    if (m_inMemory && m_memory.size() + size > kWholeInMemoryBytes)
        SpillToDisk();
    if (m_inMemory) {
        // Hashed whole when it lands: a few kilobytes cost less than a
        // hand-over to the hashing thread.
        m_memory.append(data, size);
    } else if (m_fileFailed || !m_out.WriteAt(offset, data, size)) {
        // A whole file or its rest comes in order, so the digest follows
        // the file's bytes as they land.
        FileFailed(m_out.Error());
        return false;
    } else {
        // Hashed on the round's thread; settled in OnEnd.
        m_round->Digests().Update(m_digest, data, size);
    }
    if (m_entry.action == PlanAction::Patch)
        m_patchFetchedBytes += size; // a patch that gave way
    // As a single transfer always did: a block written after the pause was
    // asked is kept but not counted.
    MyDownloadState& progress = m_round->Progress();
    if (progress.ShouldStop() != 0) {
        // Held bytes are dropped at the end; these were never counted.
        if (m_inMemory)
            m_memory.resize(m_memory.size() - size);
        return false;
    }
    progress.OnProgress(m_entry.size, size);
    return true;
}

void EntryTransfer::SpillToDisk()
{
    m_inMemory = false;
    m_fileStatus = m_file.WriteSideFile(m_entry.md5);
    if (m_fileStatus.Ok())
        m_fileStatus = m_file.OpenWriter(m_entry.md5, m_out);
    m_fileFailed = !m_fileStatus.Ok() || !m_out.IsOpen();
    if (!m_fileFailed && !m_out.WriteAt(0, m_memory.data(), m_memory.size()))
        FileFailed(m_out.Error());
    m_round->Digests().Update(m_digest, m_memory.data(), m_memory.size());
    DropMemory();
}

void EntryTransfer::DropMemory()
{
    // Assigning an empty string would keep the buffer's capacity: with
    // thousands of entries that is every small file held to the end.
    std::string().swap(m_memory);
}

void EntryTransfer::OnEnd(DownloadState result)
{
    if (m_patch) {
        PatchEnded(result);
        return;
    }
    m_out = PartialWriter();
    m_result = m_fileFailed ? DownloadFileError : result;
    // Bytes held in memory by a transfer that did not end well are gone:
    // the next one starts from nothing, and they are no longer counted.
    if (m_inMemory && m_result != DownloadOk) {
        UncountBytes(m_run.session, m_memory.size());
        DropMemory();
    }
    if (m_round != nullptr) {
        // Every byte written is in the digest before anyone reads it.
        m_round->Digests().Settle(m_digest);
        m_round->Ended(*this);
    }
}

EntryTransfer::Trouble EntryTransfer::LandFromMemory(DigestCache* cache)
{
    m_digest.Reset();
    m_digest.Update(m_memory.data(), m_memory.size());
    const std::string digest = m_digest.Hex();
    if (CompareDigestTextIgnoringCase(digest.data(), m_entry.md5) != 0) {
        // Wrong bytes never reach the disk; the ones counted are taken back.
        UncountBytes(m_run.session, m_memory.size());
        DropMemory();
        m_dropPartial = true;
        m_digest.Reset();
        return Trouble::WrongDigest;
    }
    std::optional<FileIdentity> identity;
    m_fileStatus = m_file.PlaceWhole(m_memory, identity);
    if (!m_fileStatus.Ok()) {
        if (m_fileStatus.result != FolderResult::IoError && m_file.PartialLength() == m_memory.size()) {
            // The complete partial file is on disk: it is renamed as any other.
            m_inMemory = false;
            DropMemory();
            return Trouble::Rename;
        }
        m_result = DownloadFileError;
        UncountBytes(m_run.session, m_memory.size());
        DropMemory();
        m_digest.Reset();
        return Trouble::Transfer;
    }
    DropMemory();
    m_placed = true;
    Remember(cache, identity, digest);
    return Trouble::None;
}

void EntryTransfer::Remember(DigestCache* cache, const std::optional<FileIdentity>& identity,
                             const std::string& digest)
{
    if (cache == nullptr || !identity || digest.empty())
        return;
    cache->Remember(*identity, digest);
    // Files land without a flush of their own: the cache file, which
    // vouches for their bytes, is written only after they are durable.
    cache->SaveAtMostEvery(std::chrono::seconds(1), [this] { return m_file.SyncFileSystem().Ok(); });
}

EntryTransfer::Trouble EntryTransfer::Land(DigestCache* cache)
{
    if (m_inMemory)
        return LandFromMemory(cache);
    // The bytes were digested as they were written; a partial file that is
    // not exactly those bytes is read once more instead.
    std::string digest = m_wholeDigest.value_or(std::string());
    bool matches = false;
    if (!digest.empty()) {
        matches = CompareDigestTextIgnoringCase(digest.data(), m_entry.md5) == 0;
    } else if (m_digest.Length() == m_file.PartialLength()) {
        digest = m_digest.Hex();
        matches = CompareDigestTextIgnoringCase(digest.data(), m_entry.md5) == 0;
    } else {
        matches = m_file.PartialMatches(m_entry.md5);
    }
    if (!matches) {
        // Wrong bytes: they must not become the file, and a resume must not
        // continue them. The bytes counted for them are taken back.
        UncountBytes(m_run.session, m_file.PartialLength());
        m_failure = TransferFailure{FailureKind::DigestMismatch, UrlWithoutSecrets(m_url), 0,
                                    "listed " + std::string(m_entry.md5.data(), m_entry.md5.size()) +
                                        (digest.empty() ? std::string() : ", received " + digest),
                                    {}};
        m_dropPartial = true;
        m_digest.Reset();
        m_file.TruncatePartial();
        return Trouble::WrongDigest;
    }
    // The complete partial file is kept until the rename succeeds.
    m_fileStatus = m_file.Commit();
    if (!m_fileStatus.Ok())
        return Trouble::Rename;
    m_placed = true;
    if (cache != nullptr && !digest.empty())
        Remember(cache, m_file.FinalIdentity(), digest);
    return Trouble::None;
}

bool EntryTransfer::PatchBlock(std::uint64_t offset, const char* data, std::size_t size)
{
    m_patchFetchedBytes += size;
    if (!m_patchStarted)
        return m_patch->MapBytes(data, size) && m_round->Progress().ShouldStop() == 0;
    if (m_fileFailed || !m_patch->Fetched(offset, data, size)) {
        FileFailed(m_out.Error());
        return false;
    }
    MyDownloadState& progress = m_round->Progress();
    if (progress.ShouldStop() != 0)
        return false;
    progress.OnProgress(m_entry.size, size);
    return true;
}

void EntryTransfer::PatchEnded(DownloadState result)
{
    if (!m_patchStarted) {
        // No map (a 404, a refused answer), or one too long: a plain
        // download, from what the partial holds. A pause is a pause.
        if (result == DownloadOk) {
            PatchStart();
        } else if (result == DownloadStopped && !m_patch->MapTooLong()) {
            m_patch.reset();
            OnEnd(result);
        } else {
            GiveWay(true);
        }
        return;
    }
    if (result == DownloadOk && !m_fileFailed) {
        PatchNextOrFinish();
        return;
    }
    if (result == DownloadNetError && m_fault == TransferFault::NoMultiRange) {
        // The server does not answer several ranges as asked: one a
        // request from now on, from where the bytes built end.
        m_round->AskOneRangeOf(m_url);
        m_fault = TransferFault::None;
        PatchNextOrFinish();
        return;
    }
    if (result == DownloadNetError && m_fault == TransferFault::BadAnswer) {
        // Not even one range answered as asked (a 200 for it): the file
        // comes whole, after the bytes built.
        GiveWay(true);
        return;
    }
    // A range that failed or was stopped ends the transfer as a plain one
    // would; the next attempt fetches the map again and goes on from the
    // partial's bytes.
    m_patch.reset();
    OnEnd(result);
}

void EntryTransfer::PatchStart()
{
    m_fileStatus = m_file.OpenWriter(m_entry.md5, m_out);
    if (!m_fileStatus.Ok() || !m_out.IsOpen()) {
        m_fileFailed = true;
        m_patch.reset();
        OnEnd(DownloadFileError);
        return;
    }
    // The partial file holds the new file's first bytes in order (a patch
    // or a download before): the build goes on after them, their digest
    // read once. Anything else in it is dropped.
    const ByteRanges ranges = m_file.PartialRanges();
    const std::uint64_t built = ranges.ContiguousFromStart();
    // (Nothing may stand after them: a new file longer than listed would
    // digest right over its listed bytes.)
    const bool goOn = built > 0 && ranges.Total() == built && built <= m_entry.size &&
                      m_file.PartialLength() == built &&
                      (m_digest.Length() == built || m_file.SeedDigest(m_digest, built));
    if (!goOn) {
        m_digest.Reset();
        if (!m_out.Restart()) {
            FileFailed(m_out.Error());
            m_patch.reset();
            OnEnd(DownloadFileError);
            return;
        }
    }
    const EntryPatch::Start start = m_patch->Begin(m_file, m_out, m_digest);
    if (start != EntryPatch::Start::Ready) {
        GiveWay(true);
        return;
    }
    m_patchStarted = true;
    m_reusedBytes = m_patch->ReusedBytes();
    // The old file's blocks count as done; the player sees the bytes that
    // are really still to come.
    m_run.session.bytesDone += m_reusedBytes;
    std::uint64_t toFetch = m_run.session.bytesToFetch;
    while (!m_run.session.bytesToFetch.compare_exchange_weak(toFetch, toFetch > m_reusedBytes ? toFetch - m_reusedBytes : 0)) {
    }
    PatchNextOrFinish();
}

void EntryTransfer::PatchNextOrFinish()
{
    if (auto request = m_patch->NextRequest(m_url, m_round->SeveralRangesOf(m_url))) {
        m_round->Continue(*request, *this);
        return;
    }
    const auto digest = m_patch->Finish();
    const FileError error = m_out.Error();
    m_out = PartialWriter();
    m_patch.reset();
    if (!digest) {
        FileFailed(error);
        OnEnd(DownloadFileError);
        return;
    }
    if (CompareDigestTextIgnoringCase(digest->data(), m_entry.md5) != 0) {
        // The map lied, or the old file changed under the scan: the file is
        // fetched whole, once; never patched again in this run.
        RunLogLine("patch of " + m_file.Path() + " did not give the listed digest: fetched whole once");
        m_patchFailed = true;
        GiveWay(false);
        return;
    }
    m_wholeDigest = *digest;
    OnEnd(DownloadOk);
}

void EntryTransfer::GiveWay(bool keepPartial)
{
    m_out = PartialWriter();
    m_patch.reset();
    m_patchGaveWay = true;
    if (!keepPartial) {
        UncountBytes(m_run.session, m_file.PartialLength());
        m_dropPartial = true;
        m_digest.Reset();
    }
    m_round->Relaunch(*this);
}

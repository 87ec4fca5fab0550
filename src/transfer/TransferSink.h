#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/DownloadState.h"
#include "transfer/TransferFault.h"
#include "transfer/TransferFailure.h"

// Where TransferEngine hands one file job's body. All three are called on the
// thread that drives the engine (TransferEngine::Run), never at the same time
// for one job; the sink must outlive its job (until OnEnd) and must not throw
// (its calls run inside libcurl's callbacks).
class ITransferSink {
public:
    virtual ~ITransferSink() = default;
    // Once, when the server accepted the body request, before any block.
    // total: the file's whole length (0 when unknown). startOffset: where the
    // first block goes in the file: the offset asked for, or 0 when the server
    // sends the whole file instead of an open range; then the bytes present
    // must be dropped, never appended to.
    virtual void OnBegin(std::uint64_t total, std::uint64_t startOffset) = 0;
    // The next bytes of the body, in order, up to TransferEngineBlockSize at a
    // time; offset: where they go in the file (startOffset for the first
    // block, each next one right after the last). False stops the job after
    // this block (it counts as delivered).
    virtual bool OnBlock(std::uint64_t offset, const char* data, std::size_t size) = 0;
    // Exactly once per job, last. DownloadOk: the body is complete (or the file
    // was already whole: then OnBegin never came). DownloadStopped: the sink or
    // a Stop ended it; the blocks delivered stand. DownloadNetError: no or a
    // wrong answer, a failed body, a stall; blocks before the failure were
    // delivered and stand.
    virtual void OnEnd(DownloadState result) = 0;
    // Just before OnEnd(DownloadNetError), and only then: what failed. Never
    // TransferFault::None. Sinks that do not go elsewhere need not listen.
    virtual void OnFault(TransferFault fault) { (void)fault; }
    // Just before OnEnd(DownloadNetError), after OnFault: the failure with
    // its cause (the last one, when the job was sent again before).
    virtual void OnFailure(const TransferFailure& failure) { (void)failure; }
    // The job failed in passing and goes again in seconds; the bytes
    // delivered stand and the job goes on from after them (a new OnBegin).
    // Its connection serves other jobs meanwhile.
    virtual void OnWait(const TransferFailure& failure, double seconds)
    {
        (void)failure;
        (void)seconds;
    }
};

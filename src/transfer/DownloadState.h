#pragma once

#include <cstdint>

// The transfer layer's results. Values are stable.
enum DownloadState : std::int32_t {
    DownloadOk = 0,
    DownloadNetError = 1,
    DownloadFileError = 2,
    DownloadStopped = 3,
    DownloadSizeError = 4,
};

// Progress and stop of a download run, as the run's transfers report them
// (MyDownloadState). All three run on the thread that drives the transfers.
class IDownloadState {
public:
    virtual ~IDownloadState() = default;
    // Once per round of transfers, before its first block.
    virtual void OnBegin(std::uint64_t totalSize, std::uint64_t localSize) = 0;
    // After each written block when ShouldStop said no.
    virtual void OnProgress(std::uint64_t totalSize, std::uint64_t blockSize) = 0;
    // After each written block; non-zero ends the transfer.
    virtual int ShouldStop() = 0;
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "planning/DigestQueue.h"
#include "planning/RunningDigest.h"
#include "transfer/TransferSink.h"

// A file job's sink for the benchmarks: each block written at its offset into
// one file, opened when the body begins (so that many queued jobs do not each
// hold an open file) and, given a DigestQueue, hashed beside the transfer as
// the download run hashes its files. Called on the engine's driving thread.
class BenchFileSink final : public ITransferSink {
public:
    explicit BenchFileSink(std::string path, DigestQueue* digests = nullptr)
        : m_path(std::move(path)), m_digests(digests)
    {
    }
    ~BenchFileSink() override { Close(); }
    BenchFileSink(const BenchFileSink&) = delete;
    BenchFileSink& operator=(const BenchFileSink&) = delete;

    void OnBegin(std::uint64_t, std::uint64_t startOffset) override
    {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // The whole file again: the bytes present go.
        if (m_fd >= 0 && startOffset == 0 && ::ftruncate(m_fd, 0) != 0)
            Close();
    }
    bool OnBlock(std::uint64_t offset, const char* data, std::size_t size) override
    {
        for (std::size_t done = 0; m_fd >= 0 && done < size;) {
            const auto wrote = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(offset + done));
            if (wrote <= 0)
                Close();
            else
                done += static_cast<std::size_t>(wrote);
        }
        if (m_fd < 0) {
            m_failed = true;
            return false;
        }
        if (m_digests != nullptr)
            m_digests->Update(m_digest, data, size);
        return true;
    }
    void OnEnd(DownloadState result) override
    {
        Close();
        if (m_digests != nullptr)
            m_digests->Settle(m_digest);
        m_result = m_failed ? DownloadFileError : result;
    }

    DownloadState Result() const { return m_result; }
    // The MD5 of the bytes written, in hexadecimal (with a DigestQueue only).
    std::string Hex() const { return m_digest.Hex(); }

private:
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    std::string m_path;
    DigestQueue* m_digests;
    RunningDigest m_digest;
    int m_fd = -1;
    bool m_failed = false;
    DownloadState m_result = DownloadFileError;
};

/*
 * Hashes data for RunningDigest objects on one background thread. Update copies the caller's bytes
 * into a fixed pool of buffers and queues them as pieces; the Hash thread takes pieces in order,
 * feeds each to its digest outside the lock and returns the buffer to the free list. Settle waits
 * until a digest has nothing queued or in progress; pieces point at their digest, so it must stay
 * alive until then.
 */
#include "planning/DigestQueue.h"

#include <algorithm>
#include <cstring>

#include "platform/ThreadName.h"

DigestQueue::DigestQueue(std::size_t bufferSize, std::size_t bufferCount)
    : m_bufferSize(std::max<std::size_t>(1, bufferSize)),
      m_memory(new unsigned char[m_bufferSize * std::max<std::size_t>(1, bufferCount)])
{
    // Both counts are at least 1, so the pool always has a buffer and Update can make progress.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, bufferCount); ++i)
        m_free.push_back(m_memory.get() + i * m_bufferSize);
    m_thread = std::thread([this] { Hash(); });
}

DigestQueue::~DigestQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_queued.notify_one();
    // The hasher drains every queued piece before it returns, so join waits for that.
    m_thread.join();
}

void DigestQueue::Update(RunningDigest& digest, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Example: with 64 KiB buffers, 150 KiB is queued as pieces of 64, 64 and 22 KiB; size 0
    // queues nothing.
    while (size > 0) {
        unsigned char* buffer = nullptr;
        {
            std::unique_lock lock(m_mutex);
            // Blocks while every buffer is queued, which caps memory use at the pool size.
            m_done.wait(lock, [this] { return !m_free.empty(); });
            buffer = m_free.back();
            m_free.pop_back();
        }
        // The copy is made outside the lock, while the hasher works.
        const std::size_t take = std::min(size, m_bufferSize);
        std::memcpy(buffer, bytes, take);
        {
            std::lock_guard lock(m_mutex);
            m_pieces.push_back(Piece{&digest, buffer, take});
        }
        m_queued.notify_one();
        bytes += take;
        size -= take;
    }
}

void DigestQueue::Settle(const RunningDigest& digest)
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] {
        // The piece being hashed has already left m_pieces, so it is checked apart.
        if (m_hashing == &digest)
            return false;
        return std::none_of(m_pieces.begin(), m_pieces.end(), [&](const Piece& piece) { return piece.digest == &digest; });
    });
}

void DigestQueue::Hash()
{
    NameCurrentThread(DigestQueueThreadName);
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Closing still hashes every piece queued before.
        m_queued.wait(lock, [this] { return !m_pieces.empty() || m_closing; });
        if (m_pieces.empty())
            return;
        // Pieces leave in the order queued, so each digest sees its bytes in order.
        const Piece piece = m_pieces.front();
        m_pieces.pop_front();
        m_hashing = piece.digest;
        lock.unlock();
        piece.digest->Update(piece.bytes, piece.size);
        lock.lock();
        m_hashing = nullptr;
        m_free.push_back(piece.bytes);
        // notify_all wakes both Update waiting for a buffer and Settle waiting for its digest.
        m_done.notify_all();
    }
}

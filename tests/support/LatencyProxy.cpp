/*
 * Relays plain-http client connections to a loopback server and holds each client piece back by
 * one round trip. The accept thread polls the listening socket every 50 ms, starts one Relay
 * thread per connection and reaps the finished ones. Relay waits for the first request line and
 * connects to the server it names. It then queues client bytes with their send times and forwards
 * server bytes at once. Every loop checks m_stop, so the destructor's flag ends all threads within
 * about one wait.
 */
#include "support/LatencyProxy.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <vector>

#include "support/LoopbackSockets.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns true only when all size bytes went out. A would-block waits up to 50 ms for room and
// retries; stop or any other failure gives false with the rest unsent.
bool SendAll(LoopbackSocket socket, const char* data, std::size_t size, const std::atomic<bool>& stop)
{
    while (size > 0 && !stop) {
        const std::int64_t sent = SendOnSocket(socket, data, size);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && SocketWouldBlock()) {
            WaitForSocket(socket, true, 50);
            continue;
        }
        return false;
    }
    return size == 0;
}

// host and port of "GET http://host:port/path HTTP/1.1"; false when the
// request line is not an absolute http URL.
bool ParseTarget(const std::string& head, std::string& host, std::uint16_t& port)
{
    const auto space = head.find(' ');
    const std::string prefix = "http://";
    if (space == std::string::npos || head.compare(space + 1, prefix.size(), prefix) != 0)
        return false;
    const auto from = space + 1 + prefix.size();
    const auto end = head.find_first_of("/ ", from);
    const auto authority = head.substr(from, end - from);
    const auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    port = colon == std::string::npos ? 80 : static_cast<std::uint16_t>(std::atoi(authority.c_str() + colon + 1));
    return !host.empty();
}

// Loopback only: "localhost" or 127.0.0.1.
LoopbackSocket ConnectTo(const std::string& host, std::uint16_t port)
{
    // Any other host gets kNoSocket, which makes Relay drop the client connection.
    if (host != "localhost" && host != "127.0.0.1")
        return kNoSocket;
    const LoopbackSocket socket = ConnectToLoopback(port);
    if (socket != kNoSocket)
        SendWithoutDelay(socket);
    return socket;
}

} // namespace

LatencyProxy::LatencyProxy(int roundTripMs) : m_roundTripMs(roundTripMs)
{
    m_listenFd = ListenOnLoopback(256, m_port, "latency proxy");
    m_acceptThread = std::thread([this] { Accept(); });
}

LatencyProxy::~LatencyProxy()
{
    // The accept thread is joined first because it alone touches m_links; Relay threads see m_stop
    // within their 50 ms waits.
    m_stop = true;
    m_acceptThread.join();
    for (auto& link : m_links)
        link->thread.join();
    CloseSocket(m_listenFd);
}

std::string LatencyProxy::Url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void LatencyProxy::Accept()
{
    while (!m_stop) {
        if (!WaitForSocket(m_listenFd, false, 50))
            continue;
        const LoopbackSocket fd = AcceptOnLoopback(m_listenFd);
        if (fd == kNoSocket)
            continue;
        ++m_connections;
        // Threads of closed connections are joined here, as new ones come.
        for (auto it = m_links.begin(); it != m_links.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = m_links.erase(it);
            } else {
                ++it;
            }
        }
        auto link = std::make_unique<Link>();
        auto* raw = link.get();
        // The thread keeps only a raw pointer. Its Link stays in m_links until the thread has been
        // joined, so done is always written to a live object.
        link->thread = std::thread([this, fd, raw] {
            Relay(fd);
            CloseSocket(fd);
            raw->done = true;
        });
        m_links.push_back(std::move(link));
    }
}

void LatencyProxy::Relay(LoopbackSocket client)
{
    const auto delay = std::chrono::milliseconds(m_roundTripMs);
    SendWithoutDelay(client);
    // The handshake's round trip: nothing flows before it has passed.
    const auto open = Clock::now() + delay;

    LoopbackSocket server = kNoSocket;
    std::string head; // the first request's start, until the server is known
    // Client bytes on their way, each piece with the time it may go on.
    std::deque<std::pair<Clock::time_point, std::string>> outbound;
    std::vector<char> buffer(64 * 1024);
    bool clientOpen = true;
    while (!m_stop) {
        const auto now = Clock::now();
        // Pieces go out in arrival order once due; a send failure ends the relay and closes the
        // server connection.
        while (server != kNoSocket && !outbound.empty() && outbound.front().first <= now) {
            const auto& piece = outbound.front().second;
            if (!SendAll(server, piece.data(), piece.size(), m_stop)) {
                CloseSocket(server);
                return;
            }
            outbound.pop_front();
        }
        // The relay ends once the client has closed and everything it sent has reached the server.
        if (!clientOpen && outbound.empty())
            break;

        // The wait is cut to the first piece's due time. The +1 rounds up the truncated
        // milliseconds (12.7 ms left casts to 12, waits 13), so the loop does not wake just before
        // the piece is due.
        int timeout = 50;
        if (!outbound.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(outbound.front().first - now);
            timeout = static_cast<int>(std::max<long>(0, std::min<long>(timeout, wait.count() + 1)));
        }
        // A closed client is left out of the wait. server stays kNoSocket, and so is left out too,
        // until the first request line is parsed.
        const LoopbackSocket sockets[2] = {clientOpen ? client : kNoSocket, server};
        bool ready[2] = {false, false};
        WaitForReading(sockets, ready, 2, timeout);
        if (clientOpen && ready[0]) {
            const std::int64_t got = ReceiveOnSocket(client, buffer.data(), buffer.size());
            if (got > 0) {
                std::string piece(buffer.data(), static_cast<std::size_t>(got));
                if (server < 0) {
                    head += piece;
                    std::string host;
                    std::uint16_t port = 0;
                    // Bytes gather in head until a whole request line is in. Then the server is
                    // connected, and the whole head, not just the last read, becomes the first
                    // piece queued.
                    if (head.find("\r\n") == std::string::npos)
                        continue;
                    if (!ParseTarget(head, host, port) || (server = ConnectTo(host, port)) == kNoSocket)
                        return;
                    piece.swap(head);
                }
                // Due time: one round trip after arrival, but never before open plus one round
                // trip. With 20 ms, a piece arriving 5 ms after accept goes at 40 ms.
                outbound.emplace_back(std::max(open, Clock::now()) + delay, std::move(piece));
            } else if (got == 0 || !SocketWouldBlock()) {
                clientOpen = false;
            }
        }
        // Server bytes go straight to the client; the server's close or any failure ends the
        // relay.
        if (server != kNoSocket && ready[1]) {
            const std::int64_t got = ReceiveOnSocket(server, buffer.data(), buffer.size());
            if (got < 0 && SocketWouldBlock())
                continue;
            if (got <= 0 || !SendAll(client, buffer.data(), static_cast<std::size_t>(got), m_stop))
                break;
        }
    }
    if (server != kNoSocket)
        CloseSocket(server);
}

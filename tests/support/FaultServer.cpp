/*
 * A loopback HTTP server for tests that answers each request from a script of replies, so a client
 * can be fed error statuses, ranges, wrong headers, short bodies or stalls. One thread accepts
 * connections one at a time; each is read to the end of its head, recorded, answered and closed.
 * The script, the bodies and the recorded requests are shared with the test thread under one
 * mutex. Request n takes script entry n, and every request past the end reuses the last entry. The
 * destructor sets the stop flag, which the socket waits check at least every 50 ms, then joins the
 * thread.
 */
#include "support/FaultServer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "support/LoopbackSockets.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for socket to become readable (or writable), in short steps so that
// a stop request is seen; false on time-out, stop or failure.
bool WaitFor(LoopbackSocket socket, bool forWriting, Clock::time_point deadline, const std::atomic<bool>& stop)
{
    // Gives up when stop is set or the deadline passes; each WaitForSocket call waits at most 50
    // ms, so neither goes unseen for long.
    while (!stop && Clock::now() < deadline) {
        if (WaitForSocket(socket, forWriting, 50))
            return true;
    }
    return false;
}

bool SendAll(LoopbackSocket socket, const char* data, std::size_t size, const std::atomic<bool>& stop)
{
    // One 10 s deadline covers the whole buffer, not each send.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (size > 0) {
        if (!WaitFor(socket, true, deadline, stop))
            return false;
        // A partial send advances the pointer and loops; a count of zero or less is a failure.
        const std::int64_t sent = SendOnSocket(socket, data, size);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reason phrase for the status line; any status not listed gets the word Status.
const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// Finds the first header whose name matches without regard to case. The colon must sit exactly at
// the name's length, so Range does not match Range-Extra, and leading spaces of the value are
// dropped. Returns empty when absent, which a caller cannot tell from an empty value.
std::string RecordedRequest::Header(const std::string& name) const
{
    for (const auto& line : headers) {
        const auto colon = line.find(':');
        const auto same = [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        };
        if (colon == name.size() && std::equal(name.begin(), name.end(), line.begin(), same)) {
            auto value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
    }
    return {};
}

FaultServer::FaultServer()
{
    // Stores the port chosen for the listening socket in m_port before the serving thread starts,
    // so BaseUrl is ready once the constructor returns.
    KeepLoopbackOffProxies();
    m_listenFd = ListenOnLoopback(16, m_port, "fault server");
    m_thread = std::thread([this] { Serve(); });
}

FaultServer::~FaultServer()
{
    // Stop comes first so Serve and any reply in progress leave their waits; the join comes before
    // closing the listening socket the thread still polls.
    m_stop = true;
    m_thread.join();
    CloseSocket(m_listenFd);
}

std::string FaultServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

void FaultServer::SetBody(std::string body)
{
    std::lock_guard lock(m_mutex);
    m_body = std::move(body);
}

void FaultServer::SetBodyAt(const std::string& path, std::string body)
{
    std::lock_guard lock(m_mutex);
    m_bodies[path] = std::move(body);
}

void FaultServer::SetScript(std::vector<FaultReply> script)
{
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

std::vector<RecordedRequest> FaultServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FaultServer::Serve()
{
    // Connections are served one after another on this thread, so a stalled reply holds back the
    // next client until it ends.
    while (!m_stop) {
        if (!WaitForSocket(m_listenFd, false, 50))
            continue;
        const LoopbackSocket socket = AcceptOnLoopback(m_listenFd);
        if (socket == kNoSocket)
            continue;
        // Counted as soon as a connection is accepted, even if no request head follows.
        ++m_connections;
        Answer(socket);
        CloseSocket(socket);
    }
}

void FaultServer::Answer(LoopbackSocket fd)
{
    // Read the request head (bounded in size and time).
    std::string head;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Reads until the blank line ending the head or 64 KiB, within 5 s; a closed or silent client
    // gets no answer, and any body bytes read past the head are ignored.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        if (!WaitFor(fd, false, deadline, m_stop))
            return;
        char chunk[4096];
        const std::int64_t got = ReceiveOnSocket(fd, chunk, sizeof chunk);
        if (got <= 0)
            return;
        head.append(chunk, static_cast<std::size_t>(got));
    }
    RecordedRequest request;
    std::size_t from = 0;
    // Splits the head into lines, stopping at the first empty one; the first line is the request
    // line, and the rest are kept as raw header lines.
    for (;;) {
        const auto end = head.find("\r\n", from);
        if (end == std::string::npos || end == from)
            break;
        const auto line = head.substr(from, end - from);
        if (request.requestLine.empty())
            request.requestLine = line;
        else
            request.headers.push_back(line);
        from = end + 2;
    }

    FaultReply reply;
    std::string body;
    {
        std::lock_guard lock(m_mutex);
        const auto index = m_requests.size();
        // index is the count of earlier requests, so with a two-entry script the fourth request
        // takes entry min(3, 1) = 1; with no script a default FaultReply is used.
        if (!m_script.empty())
            reply = m_script[std::min(index, m_script.size() - 1)];
        // "GET /path HTTP/1.1"
        const auto pathFrom = request.requestLine.find(' ') + 1;
        // The path is the text between the first and the last space of the request line.
        const auto path = request.requestLine.substr(pathFrom, request.requestLine.rfind(' ') - pathFrom);
        const auto own = m_bodies.find(path);
        // Body precedence: the reply's own body, then the body set for this path, then the common
        // body.
        body = reply.body.value_or(own != m_bodies.end() ? own->second : m_body);
        m_requests.push_back(request);
    }

    int status = reply.status;
    std::string contentRange;
    const auto range = request.Header("Range");
    if (reply.honourRange && range.rfind("bytes=", 0) == 0 && (status == 0 || status == 206)) {
        const auto dash = range.find('-');
        const auto first = std::strtoull(range.c_str() + 6, nullptr, 10);
        auto last = dash + 1 < range.size() ? std::strtoull(range.c_str() + dash + 1, nullptr, 10) : body.size();
        if (first >= body.size() || first > last) {
            status = 416;
            contentRange = "Content-Range: bytes */" + std::to_string(body.size());
            body.clear();
        } else {
            last = std::min<unsigned long long>(last, body.size() - 1);
            contentRange = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/"
                + std::to_string(body.size());
            body = body.substr(first, last - first + 1);
            status = 206;
        }
    }
    // Status 0 in the reply means a plain 200 when no range was served.
    if (status == 0)
        status = 200;
    // A scripted Content-Range overrides the computed one, and an empty string removes the header
    // altogether.
    if (reply.contentRange)
        contentRange = reply.contentRange->empty() ? std::string() : "Content-Range: " + *reply.contentRange;

    // Delays the head in 10 ms steps, cut short when stop is set.
    if (reply.headerDelayMs > 0) {
        const auto until = Clock::now() + std::chrono::milliseconds(reply.headerDelayMs);
        while (!m_stop && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    answer += "Connection: close\r\n";
    if (!contentRange.empty())
        answer += contentRange + "\r\n";
    // With contentLength unset the true body length is sent; set but empty sends no
    // Content-Length; otherwise the scripted value is sent even if it disagrees with the body.
    if (!reply.contentLength)
        answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    else if (!reply.contentLength->empty())
        answer += "Content-Length: " + *reply.contentLength + "\r\n";
    for (const auto& header : reply.extraHeaders)
        answer += header + "\r\n";
    answer += "\r\n";
    if (!SendAll(fd, answer.data(), answer.size(), m_stop))
        return;

    // Sends at most closeAfter or stallAfter bytes of the body; the connection then closes when
    // Answer returns, cutting the body short.
    const auto limit = std::min({body.size(), reply.closeAfter, reply.stallAfter});
    if (!SendAll(fd, body.data(), limit, m_stop))
        return;
    // Stalls only when the stallAfter limit is what ended the send, draining whatever the client
    // sends for up to 20 s and ending early if the client closes or stop is set.
    if (reply.stallAfter != FaultReply::Never && limit == reply.stallAfter) {
        // Hold the connection without sending until the client gives up.
        char sink[256];
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (WaitFor(fd, false, until, m_stop)) {
            if (ReceiveOnSocket(fd, sink, sizeof sink) <= 0)
                break;
        }
    }
}

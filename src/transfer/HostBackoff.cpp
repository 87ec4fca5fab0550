/*
 * Keeps per-server request limits for one engine in a vector of Host records under one mutex.
 * Index turns a URL into a lasting index. The engine asks MayStart or OpensAt before each request
 * and calls Started when it sends one. It then reports Busy or Succeeded with the answer, which
 * halve or regrow the allowance and widen or narrow the spacing.
 */
#include "transfer/HostBackoff.h"

#include <algorithm>
#include <cctype>

namespace {

// The spacing after a first busy answer: enough that a lone client's
// requests do not come within the same few milliseconds, which a server
// that admits so many requests a second refuses. It doubles up to one
// request a second; an answer takes a tenth off it, and below a
// millisecond it is none.
constexpr double FirstSpacing = 0.05;
constexpr double LongestSpacing = 1.0;
constexpr double SpacingKeptOnAnswer = 0.9;
constexpr double ShortestSpacing = 0.001;

HostBackoff::Clock::time_point After(HostBackoff::Clock::time_point now, double seconds)
{
    using Clock = HostBackoff::Clock;
    // Negative seconds count as zero, so a hold never lies before now.
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

} // namespace

std::string ServerKeyOf(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return url;
    std::string scheme = url.substr(0, schemeEnd);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto from = schemeEnd + 3;
    const auto to = url.find_first_of("/?#", from);
    std::string authority = url.substr(from, to == std::string::npos ? std::string::npos : to - from);
    // Credentials name no other server.
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    std::transform(authority.begin(), authority.end(), authority.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    // A colon names a port only when it comes after any ']', so "[::1]" gets the default port.
    const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    if (!hasPort)
        authority += scheme == "https" ? ":443" : ":80";
    return scheme + "://" + authority;
}

HostBackoff::HostBackoff(int ceiling) : m_ceiling(std::max(1, ceiling)) {}

// The key is built before taking the lock, and the search is linear. Indices stay valid because
// entries are only appended; the accessors below take such an index without checking it.
std::size_t HostBackoff::Index(const std::string& url)
{
    const std::string key = ServerKeyOf(url);
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_hosts.size(); ++i) {
        if (m_hosts[i].key == key)
            return i;
    }
    Host host;
    host.key = key;
    host.allowance = m_ceiling;
    m_hosts.push_back(std::move(host));
    return m_hosts.size() - 1;
}

std::size_t HostBackoff::Count() const
{
    std::lock_guard lock(m_mutex);
    return m_hosts.size();
}

int HostBackoff::Allowance(std::size_t host) const
{
    std::lock_guard lock(m_mutex);
    return m_hosts[host].allowance;
}

HostBackoff::Clock::time_point HostBackoff::HeldUntil(std::size_t host) const
{
    std::lock_guard lock(m_mutex);
    return m_hosts[host].heldUntil;
}

double HostBackoff::Spacing(std::size_t host) const
{
    std::lock_guard lock(m_mutex);
    return m_hosts[host].spacing;
}

HostBackoff::Clock::time_point HostBackoff::OpensAtLocked(const Host& host) const
{
    // With no spacing only the hold counts. Otherwise the host opens at the later of the hold and
    // the last start plus the spacing.
    return host.spacing > 0 ? std::max(host.heldUntil, After(host.lastStart, host.spacing)) : host.heldUntil;
}

HostBackoff::Clock::time_point HostBackoff::OpensAt(std::size_t host) const
{
    std::lock_guard lock(m_mutex);
    return OpensAtLocked(m_hosts[host]);
}

bool HostBackoff::MayStart(std::size_t host, int running, Clock::time_point now) const
{
    std::lock_guard lock(m_mutex);
    const Host& h = m_hosts[host];
    return now >= OpensAtLocked(h) && running < h.allowance;
}

void HostBackoff::Started(std::size_t host, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    m_hosts[host].lastStart = now;
}

std::uint64_t HostBackoff::Cuts(std::size_t host) const
{
    std::lock_guard lock(m_mutex);
    return m_hosts[host].cuts;
}

void HostBackoff::Busy(std::size_t host, std::uint64_t sentCuts, Clock::time_point now, double wait, double floor)
{
    std::lock_guard lock(m_mutex);
    Host& h = m_hosts[host];
    // Only the first busy answer among requests sent since the last halving cuts the allowance;
    // later ones carry an older count.
    if (sentCuts == h.cuts) {
        h.allowance = std::max(1, h.allowance / 2);
        h.answered = 0;
        // The spacing runs 0, 0.05, 0.1, 0.2 and so on, capped at 1 second.
        h.spacing = std::clamp(h.spacing * 2, FirstSpacing, LongestSpacing);
        ++h.cuts;
        // max keeps a longer hold that is already set from being shortened.
        h.heldUntil = std::max(h.heldUntil, After(now, wait));
    } else {
        h.heldUntil = std::max(h.heldUntil, After(now, floor));
    }
}

void HostBackoff::Succeeded(std::size_t host)
{
    std::lock_guard lock(m_mutex);
    Host& h = m_hosts[host];
    // With allowance 2 below the ceiling, the second answer raises it to 3 and restarts the count.
    if (h.allowance < m_ceiling && ++h.answered >= h.allowance) {
        ++h.allowance;
        h.answered = 0;
    }
    // Starting from 0.05, about 38 answers take it below 0.001, where it drops to zero.
    h.spacing = h.spacing * SpacingKeptOnAnswer < ShortestSpacing ? 0 : h.spacing * SpacingKeptOnAnswer;
}

/*
 * Keeps a run's distinct sources in try order, and the servers limited to one range. The
 * constructor drops repeated bases, Next walks the order past the sources a file has tried, and
 * Failed sends a faulting source to the end.
 */
#include "run/SourceOrder.h"

#include <algorithm>

SourceOrder::SourceOrder(const std::vector<std::string>& bases)
{
    for (const std::string& base : bases) {
        // A repeat is dropped before it takes an index, so bases {A, B, A, C} become sources 0 A,
        // 1 B, 2 C.
        if (std::find(m_bases.begin(), m_bases.end(), base) != m_bases.end())
            continue;
        m_order.push_back(m_bases.size());
        m_bases.push_back(base);
    }
}

void SourceOrder::Tried::Add(std::size_t source)
{
    if (m_tried.size() <= source)
        m_tried.resize(source + 1, false);
    m_tried[source] = true;
}

std::size_t SourceOrder::Next(const Tried& tried) const
{
    for (const std::size_t source : m_order) {
        if (!tried.Has(source))
            return source;
    }
    return Count();
}

void SourceOrder::Failed(std::size_t source, TransferFault fault)
{
    if (fault == TransferFault::None || fault == TransferFault::Refused)
        return;
    const auto at = std::find(m_order.begin(), m_order.end(), source);
    if (at == m_order.end())
        return;
    // Moves only that source to the end and keeps the rest in order: order 0,1,2 with 0 failing
    // becomes 1,2,0.
    std::rotate(at, at + 1, m_order.end());
}

namespace {

// "scheme://host:port" of a URL, the part a server is known by.
std::string ServerOf(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return url.substr(0, path);
}

} // namespace

bool SourceOrder::SeveralRangesOf(const std::string& url) const
{
    return m_oneRangeServers.count(ServerOf(url)) == 0;
}

void SourceOrder::AskOneRangeOf(const std::string& url)
{
    m_oneRangeServers.insert(ServerOf(url));
}

/*
 * Keeps a set of byte ranges as a sorted vector of disjoint, non-touching [first, end) pairs,
 * which Add preserves by merging, and converts the set to and from a space-separated text form.
 * FromText accepts only what Text could have written, so the two round-trip.
 */
#include "planning/ByteRanges.h"

#include <algorithm>
#include <charconv>

ByteRanges ByteRanges::Prefix(std::uint64_t length)
{
    ByteRanges ranges;
    ranges.Add(0, length);
    return ranges;
}

void ByteRanges::Add(std::uint64_t first, std::uint64_t end)
{
    if (first >= end)
        return;
    // The first range that ends at or after first may touch or overlap.
    auto at = std::lower_bound(m_ranges.begin(), m_ranges.end(), first,
                               [](const Range& range, std::uint64_t value) { return range.end < value; });
    // Swallows every following range that starts at or before end, widening the new range over
    // them. Example: with [0,10) and [20,30), Add(10, 20) starts at [0,10), takes in both and
    // leaves [0,30).
    auto last = at;
    while (last != m_ranges.end() && last->first <= end) {
        first = std::min(first, last->first);
        end = std::max(end, last->end);
        ++last;
    }
    // The merged ranges are replaced by the one widened range in the same place, which keeps the
    // vector sorted.
    at = m_ranges.erase(at, last);
    m_ranges.insert(at, Range{first, end});
}

void ByteRanges::CutAt(std::uint64_t length)
{
    // Ranges wholly at or past length go; the last one left may straddle length and is shortened.
    // Example: [0,10) [20,30) cut at 25 gives [0,10) [20,25).
    while (!m_ranges.empty() && m_ranges.back().first >= length)
        m_ranges.pop_back();
    if (!m_ranges.empty())
        m_ranges.back().end = std::min(m_ranges.back().end, length);
}

std::uint64_t ByteRanges::ContiguousFromStart() const
{
    // Zero when no range starts at offset 0.
    return !m_ranges.empty() && m_ranges.front().first == 0 ? m_ranges.front().end : 0;
}

std::uint64_t ByteRanges::Total() const
{
    std::uint64_t total = 0;
    for (const Range& range : m_ranges)
        total += range.end - range.first;
    return total;
}

std::string ByteRanges::Text() const
{
    std::string text;
    for (const Range& range : m_ranges) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(range.first) + "-" + std::to_string(range.end);
    }
    return text;
}

namespace {

// A decimal number at the front of text, which it leaves; nothing when there
// is none or it does not fit.
std::optional<std::uint64_t> TakeNumber(std::string_view& text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports a number too big for 64 bits as an error, and nothing consumed means no
    // digits at the front.
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

} // namespace

std::optional<ByteRanges> ByteRanges::FromText(std::string_view text)
{
    ByteRanges ranges;
    while (!text.empty()) {
        // Every range after the first needs exactly one space before it.
        if (!ranges.m_ranges.empty()) {
            if (text.front() != ' ')
                return std::nullopt;
            text.remove_prefix(1);
        }
        const auto first = TakeNumber(text);
        if (!first || text.empty() || text.front() != '-')
            return std::nullopt;
        text.remove_prefix(1);
        const auto end = TakeNumber(text);
        // Written in order, apart and not empty: anything else was not
        // written by Text.
        if (!end || *first >= *end || (!ranges.m_ranges.empty() && *first <= ranges.m_ranges.back().end))
            return std::nullopt;
        ranges.m_ranges.push_back(Range{*first, *end});
    }
    return ranges;
}

/*
 * Parses Content-Length and Content-Range header values into numbers, and checks that a ranged
 * answer covers exactly what was asked. ReadNumber is the one digit reader under both parsers, so
 * every number either stays within INT64_MAX or the whole value is refused.
 */
#include "transfer/ContentHeaders.h"

#include <cstdint>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal digits from text[i] on; nothing when there are none or the value
// passes INT64_MAX. i ends after the digits.
std::optional<std::uint64_t> ReadNumber(std::string_view text, std::size_t& i)
{
    std::uint64_t value = 0;
    const std::size_t begin = i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Compares against (INT64_MAX - digit) / 10 instead of multiplying first, so the check
        // itself never overflows.
        if (value > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == begin)
        return std::nullopt;
    return value;
}

} // namespace

std::uint64_t ParseContentLength(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    // For example " +42abc" gives 42, while "abc" or a number past INT64_MAX gives 0.
    return ReadNumber(text, i).value_or(0);
}

std::optional<ContentRange> ParseContentRange(std::string_view text)
{
    constexpr std::string_view unit = "bytes";
    if (text.size() < unit.size())
        return std::nullopt;
    for (std::size_t k = 0; k < unit.size(); ++k) {
        const char c = text[k] >= 'A' && text[k] <= 'Z' ? static_cast<char>(text[k] - 'A' + 'a') : text[k];
        if (c != unit[k])
            return std::nullopt;
    }
    std::size_t i = unit.size();
    // At least one space must follow the unit; any further spaces are skipped.
    if (i >= text.size() || text[i] != ' ')
        return std::nullopt;
    while (i < text.size() && text[i] == ' ')
        ++i;

    ContentRange range;
    const auto first = ReadNumber(text, i);
    if (!first || i >= text.size() || text[i] != '-')
        return std::nullopt;
    ++i;
    const auto last = ReadNumber(text, i);
    if (!last || i >= text.size() || text[i] != '/')
        return std::nullopt;
    ++i;
    range.first = *first;
    range.last = *last;
    // With "bytes 0-499/1000" the result is first 0, last 499, total 1000. "500-499" is refused
    // here, and "0-1000/1000" is refused below, because last must fall inside the total.
    if (range.last < range.first)
        return std::nullopt;
    if (i < text.size() && text[i] == '*') {
        ++i;
    } else {
        const auto total = ReadNumber(text, i);
        if (!total || range.last >= *total)
            return std::nullopt;
        range.total = total;
    }
    if (i != text.size())
        return std::nullopt;
    return range;
}

bool RangeAnswersRequest(const std::optional<ContentRange>& range, std::uint64_t first,
                         std::optional<std::uint64_t> last, std::uint64_t size)
{
    if (!range || range->first != first)
        return false;
    // A size of 0 or a "*" total skips this comparison.
    if (size != 0 && range->total && *range->total != size)
        return false;
    if (last)
        return range->last == *last;
    const std::uint64_t total = range->total.value_or(size);
    // For an open request the range must end on the total's last byte, as in 100-999/1000. When
    // neither the total nor the size is known, any end passes.
    return total == 0 || range->last + 1 == total;
}

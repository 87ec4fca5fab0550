#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which bytes of a file are in: sorted, disjoint, non-adjacent ranges
// [first, end), merged as they are added. A value; any thread may use its
// own copy.
class ByteRanges {
public:
    struct Range {
        std::uint64_t first = 0;
        std::uint64_t end = 0; // one past the last byte
        bool operator==(const Range&) const = default;
    };

    ByteRanges() = default;
    // [0, length), or nothing when length is 0.
    static ByteRanges Prefix(std::uint64_t length);

    // Adds [first, end); an empty range adds nothing. Ranges that overlap or
    // touch become one.
    void Add(std::uint64_t first, std::uint64_t end);
    // Keeps only what lies below length (the file was cut to length).
    void CutAt(std::uint64_t length);
    void Clear() { m_ranges.clear(); }

    // Bytes in from offset 0 without a gap.
    std::uint64_t ContiguousFromStart() const;
    // Bytes in, all ranges together.
    std::uint64_t Total() const;
    // Whether the ranges are exactly [0, length) (nothing at all for 0).
    bool IsPrefixOf(std::uint64_t length) const { return *this == Prefix(length); }
    const std::vector<Range>& Ranges() const { return m_ranges; }

    // "first-end first-end ..." in order; "" for none.
    std::string Text() const;
    // The ranges Text wrote; nothing when text is not such a list (ranges
    // out of order, overlapping, touching or empty, numbers that do not
    // fit, other characters).
    static std::optional<ByteRanges> FromText(std::string_view text);

    bool operator==(const ByteRanges&) const = default;

private:
    std::vector<Range> m_ranges;
};

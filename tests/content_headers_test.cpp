/*
 * Table-driven tests for three header helpers: ParseContentLength and ParseContentRange, which
 * read raw header text, and RangeAnswersRequest, which checks a parsed range against the bytes
 * asked for. Each test fills an array of cases and checks every row with EXPECT_EQ, streaming the
 * row's text or name so a failure points at its row.
 */
#include "transfer/ContentHeaders.h"

#include <string>

#include <gtest/gtest.h>

// Leading blanks and one plus sign are skipped, then digits are read up to the first non-digit.
// Text with no digits, a minus sign, or a value above 9223372036854775807 (the largest signed
// 64-bit number) gives 0, so 0 also means unknown.
TEST(content_headers, content_length_reads_leading_digits_and_gives_0_for_unknown)
{
    struct Case {
        std::string text;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"5000", 5000},
        {"0", 0},
        {"  \t42", 42},
        {"+7", 7},
        {"5000abc", 5000},
        {"12 34", 12},
        {"", 0},
        {"x1", 0},
        {"-5", 0},
        {"+", 0},
        {"9223372036854775807", 9223372036854775807ull},
        {"9223372036854775808", 0},
        {"99999999999999999999999", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseContentLength(c.text), c.expected) << c.text;
}

// Only the form unit, space, start-end/total is accepted: the unit matches regardless of case,
// extra spaces after it are allowed, and a total of "*" becomes nullopt. Both ends need digits
// with no sign, start must not exceed end, and end must be below total, which is why 0-5000/5000
// fails. Trailing text or a total too large to hold also fails.
TEST(content_headers, content_range_accepts_only_a_satisfied_byte_range)
{
    struct Case {
        std::string text;
        std::optional<ContentRange> expected;
    };
    const Case cases[] = {
        {"bytes 0-4999/5000", ContentRange{0, 4999, 5000}},
        {"bytes 1000-4999/5000", ContentRange{1000, 4999, 5000}},
        {"BYTES 1-1/2", ContentRange{1, 1, 2}},
        {"bytes 0-0/*", ContentRange{0, 0, std::nullopt}},
        {"bytes  5-9/10", ContentRange{5, 9, 10}},
        {"bytes 0-9223372036854775806/9223372036854775807",
         ContentRange{0, 9223372036854775806ull, 9223372036854775807ull}},
        {"bytes */5000", std::nullopt},
        {"bytes 10-5/100", std::nullopt},
        {"bytes 0-5000/5000", std::nullopt},
        {"bytes 0-4999/5000 junk", std::nullopt},
        {"bytes 0-4999", std::nullopt},
        {"bytes 0-/5000", std::nullopt},
        {"bytes -4999/5000", std::nullopt},
        {"bytes=0-4999/5000", std::nullopt},
        {"items 0-4999/5000", std::nullopt},
        {"bytes", std::nullopt},
        {"", std::nullopt},
        {"bytes 0-1/99999999999999999999", std::nullopt},
        {"bytes +1-2/3", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseContentRange(c.text), c.expected) << c.text;
}

// For an open request, the range must start at first and reach the last byte of the known total,
// or of size when the total is unknown. With neither known, any end passes. A closed request needs
// first and last exactly. A known total must equal a nonzero size, and no range never answers.
TEST(range_answers_request, only_the_bytes_asked_for_up_to_their_end_and_of_the_file_asked_for)
{
    struct Case {
        const char* name;
        std::optional<ContentRange> range;
        std::uint64_t first;
        std::optional<std::uint64_t> last; // none: an open range
        std::uint64_t size;                // 0: unknown to the asker
        bool answers;
    };
    // Named so the two rows without a range read plainly.
    const std::optional<ContentRange> none;
    const Case cases[] = {
        {"open: to the end", ContentRange{1000, 4999, 5000}, 1000, std::nullopt, 5000, true},
        {"open: to the end, size unknown", ContentRange{1000, 4999, 5000}, 1000, std::nullopt, 0, true},
        {"open: total unknown, size known", ContentRange{1000, 4999, std::nullopt}, 1000, std::nullopt, 5000, true},
        {"open: nothing tells the end", ContentRange{1000, 1999, std::nullopt}, 1000, std::nullopt, 0, true},
        {"open: starts elsewhere", ContentRange{0, 4999, 5000}, 1000, std::nullopt, 5000, false},
        {"open: stops before the end", ContentRange{1000, 2999, 5000}, 1000, std::nullopt, 5000, false},
        {"open: stops before the end, size unknown", ContentRange{1000, 2999, 5000}, 1000, std::nullopt, 0, false},
        {"open: stops before the size", ContentRange{1000, 2999, std::nullopt}, 1000, std::nullopt, 5000, false},
        {"open: another total", ContentRange{1000, 8999, 9000}, 1000, std::nullopt, 5000, false},
        {"closed: exact", ContentRange{100, 199, 5000}, 100, 199, 5000, true},
        {"closed: exact, totals unknown", ContentRange{100, 199, std::nullopt}, 100, 199, 0, true},
        {"closed: exact, size unknown", ContentRange{100, 199, 5000}, 100, 199, 0, true},
        {"closed: shorter", ContentRange{100, 150, 5000}, 100, 199, 5000, false},
        {"closed: longer", ContentRange{100, 4999, 5000}, 100, 199, 5000, false},
        {"closed: starts elsewhere", ContentRange{0, 199, 5000}, 100, 199, 5000, false},
        {"closed: another total", ContentRange{100, 199, 6000}, 100, 199, 5000, false},
        {"no range", none, 0, std::nullopt, 5000, false},
        {"no range, closed", none, 0, 99, 5000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RangeAnswersRequest(c.range, c.first, c.last, c.size), c.answers) << c.name;
}

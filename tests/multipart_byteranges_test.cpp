/*
 * Drives MultipartByteranges, which takes a multipart/byteranges body in arbitrary pieces through
 * Add. It hands each part's bytes to a callback with their file offset and returns Bad once the
 * answer strays from the ranges asked. Complete tells whether the whole expected body arrived. The
 * helpers build the request's Range line and pull the boundary out of a Content-Type value.
 */
#include "transfer/MultipartByteranges.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

// Closed ranges include both ends: 2-4 is three bytes and 10-11 is two.
const std::vector<ClosedRange> kAsked = {{2, 4}, {10, 11}};

std::string Part(const std::string& range, const std::string& bytes)
{
    // Each part starts with CRLF before its delimiter, so parts join end to end and the closing
    // delimiter can follow the last data directly.
    return "\r\n--B0\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " + range + "\r\n\r\n" + bytes;
}

const std::string kGood = Part("2-4/20", "abc") + Part("10-11/20", "xy") + "\r\n--B0--\r\n";

struct Read {
    MultipartByteranges::Result result = MultipartByteranges::Result::More;
    bool complete = false;
    std::map<std::uint64_t, std::string> bytes; // by offset, pieces joined
};

// Feeds body in pieces of piece bytes.
Read Feed(const std::string& body, std::size_t piece, std::uint64_t total = 20)
{
    MultipartByteranges parser("B0", kAsked, total);
    Read read;
    // Set to all ones, which no callback offset here matches, so the first call opens a new entry.
    // Later pieces that continue the previous one are appended to it.
    std::uint64_t expected = ~std::uint64_t{0};
    std::uint64_t partStart = 0;
    // Feeding stops once Add returns something other than More, so nothing after Bad is offered.
    for (std::size_t at = 0; at < body.size() && read.result == MultipartByteranges::Result::More; at += piece) {
        read.result = parser.Add(body.data() + at, std::min(piece, body.size() - at),
                                 [&](std::uint64_t offset, const char* data, std::size_t size) {
                                     if (offset != expected)
                                         partStart = offset;
                                     read.bytes[partStart].append(data, size);
                                     expected = offset + size;
                                     return true;
                                 });
    }
    read.complete = parser.Complete();
    return read;
}

} // namespace

TEST(multipart_byteranges, range_line_and_boundary)
{
    EXPECT_EQ(MultiRangeLine(kAsked), "Range: bytes=2-4,10-11\r\n");
    EXPECT_EQ(ByterangesBoundary("multipart/byteranges; boundary=00000000001"), "00000000001");
    // The media type matches regardless of case, other parameters are skipped, and quotes are
    // removed from the boundary.
    EXPECT_EQ(ByterangesBoundary("Multipart/Byteranges;charset=x; boundary=\"a b\""), "a b");
    EXPECT_EQ(ByterangesBoundary("application/octet-stream"), std::nullopt);
    EXPECT_EQ(ByterangesBoundary("multipart/byteranges"), std::nullopt);
    // 71 characters is one over the 70-character limit for multipart boundaries.
    EXPECT_EQ(ByterangesBoundary("multipart/byteranges; boundary=" + std::string(71, 'x')), std::nullopt);
}

TEST(multipart_byteranges, parts_come_at_their_offsets_however_the_body_is_cut)
{
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, kGood.size()}) {
        const Read read = Feed(kGood, piece);
        // The result stays More even after the closing delimiter, and completeness is read from
        // Complete.
        EXPECT_EQ(read.result, MultipartByteranges::Result::More) << piece;
        EXPECT_TRUE(read.complete) << piece;
        EXPECT_EQ(read.bytes, (std::map<std::uint64_t, std::string>{{2, "abc"}, {10, "xy"}})) << piece;
    }
    // Bare line feeds and no preamble line end are read too.
    const Read bare = Feed("--B0\nContent-Range: bytes 2-4/20\n\nabc\n--B0\nContent-range: bytes 10-11/*\n\nxy\n--B0--", 3);
    // Also accepted are a lowercase header name and a total written as *.
    EXPECT_TRUE(bare.complete);
}

TEST(multipart_byteranges, an_answer_that_is_not_the_one_asked_for_is_refused)
{
    const struct {
        const char* name;
        std::string body;
        std::size_t taken; // bytes handed on before the fault
    } cases[] = {
        {"another range", Part("2-4/20", "abc") + Part("12-13/20", "xy") + "\r\n--B0--", 3},
        {"ranges in another order", Part("10-11/20", "xy") + Part("2-4/20", "abc") + "\r\n--B0--", 0},
        {"another file's total", Part("2-4/21", "abc") + Part("10-11/21", "xy") + "\r\n--B0--", 0},
        {"a part without its range", "\r\n--B0\r\nContent-Type: x\r\n\r\nabc", 0},
        {"a part longer than its range", Part("2-4/20", "abcd") + Part("10-11/20", "xy") + "\r\n--B0--", 3},
        {"a part too many", kGood.substr(0, kGood.size() - 4) + "\r\n" + Part("15-15/20", "z").substr(2), 5},
        {"closed before the last part", Part("2-4/20", "abc") + "\r\n--B0--", 3},
        {"endless headers", "\r\n--B0\r\n" + std::string(9000, 'h'), 0},
        {"no delimiter at all", std::string(9000, 'x'), 0},
    };
    // In the part-too-many case, the final "--\r\n" is cut from kGood so that a third part follows
    // the second.
    for (const auto& c : cases) {
        // taken is 3 when only the first part was good, 5 when both were, and 0 when the first
        // part already differs from the request.
        const Read read = Feed(c.body, 5);
        EXPECT_EQ(read.result, MultipartByteranges::Result::Bad) << c.name;
        EXPECT_FALSE(read.complete) << c.name;
        std::size_t taken = 0;
        for (const auto& [offset, bytes] : read.bytes)
            taken += bytes.size();
        EXPECT_EQ(taken, c.taken) << c.name;
    }
    // A body cut midway is not complete; what came stands.
    const Read cut = Feed(kGood.substr(0, kGood.size() - 15), 4);
    EXPECT_EQ(cut.result, MultipartByteranges::Result::More);
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(cut.bytes.at(2), "abc");
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A byte range asked for: first to last, both included.
struct ClosedRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const ClosedRange&) const = default;
};

// "Range: bytes=a-b,c-d,...\r\n" for several closed ranges.
std::string MultiRangeLine(const std::vector<ClosedRange>& ranges);

// The boundary of a "multipart/byteranges; boundary=..." Content-Type
// (quoted or not), or nothing for any other type.
std::optional<std::string> ByterangesBoundary(std::string_view contentType);

// Reads the body of a 206 multipart/byteranges answer as it arrives, in
// pieces of any size, and hands on each part's bytes with their offset in the
// file. Every part must be exactly the next range asked for, with the file's
// total when it is known: an answer proves itself, or nothing more of it is
// taken. Memory: one part's header lines at most. One job, one thread.
class MultipartByteranges {
public:
    // Takes part bytes at offset; false stops the reading.
    using Emit = std::function<bool(std::uint64_t offset, const char* data, std::size_t size)>;
    enum class Result : int {
        More = 0,    // all taken; more may come
        Stopped = 1, // emit said stop
        Bad = 2,     // not the answer asked for: nothing after the fault is taken
    };

    MultipartByteranges(std::string boundary, std::vector<ClosedRange> asked, std::uint64_t total);

    Result Add(const char* data, std::size_t size, const Emit& emit);
    // Every range came and the closing delimiter was read.
    bool Complete() const { return m_state == State::Done; }

    // Header lines of one part, and bytes before the first delimiter, at most.
    static constexpr std::size_t kMaxHeaderBytes = 8192;

private:
    enum class State : int { Preamble, AfterDelimiter, Headers, Body, Delimiter, Done, Bad };
    Result Step(const char*& data, std::size_t& size, const Emit& emit);
    bool PartHeaders();

    std::string m_delimiter; // "--" + boundary
    std::vector<ClosedRange> m_asked;
    std::uint64_t m_total;
    std::size_t m_next = 0;        // index of the part expected next
    std::uint64_t m_offset = 0;    // next byte of the current part
    std::uint64_t m_left = 0;      // bytes of the current part still to come
    std::string m_pending;         // bytes of a delimiter or header block read so far
    State m_state = State::Preamble;
};
